#pragma once
// What a run of a custom action gave (the action's own record is a store row, models/store.h).
#include <string>

#include "ipc/json.h"
#include "models/store.h"

namespace sarovel::models {

struct CommandOutput {
  bool success = false;
  std::string stdout_text;
  std::string stderr_text;
  bool operator==(const CommandOutput&) const = default;
};

}  // namespace sarovel::models

SAROVEL_RECORD(sarovel::models::CommandOutput, SAROVEL_FIELD(success),
               SAROVEL_FIELD_AS(stdout_text, "stdout"), SAROVEL_FIELD_AS(stderr_text, "stderr"))
