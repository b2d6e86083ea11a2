#pragma once
// One line of the console: a Git operation shown as an equivalent git command line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

enum class RunStatus { Running, Success, Error };

struct CommandLogEntry {
  uint64_t id = 0;
  int64_t timestamp = 0;  // milliseconds since the Unix epoch
  std::string command;
  std::vector<std::string> args;
  RunStatus status = RunStatus::Running;
  std::optional<uint64_t> duration_ms;
  std::optional<std::string> error;
  bool operator==(const CommandLogEntry&) const = default;
};

}  // namespace sarovel::models

SAROVEL_ENUM(sarovel::models::RunStatus, {sarovel::models::RunStatus::Running, "running"},
             {sarovel::models::RunStatus::Success, "success"},
             {sarovel::models::RunStatus::Error, "error"})
SAROVEL_RECORD(sarovel::models::CommandLogEntry, SAROVEL_FIELD(id), SAROVEL_FIELD(timestamp),
               SAROVEL_FIELD(command), SAROVEL_FIELD(args), SAROVEL_FIELD(status),
               SAROVEL_FIELD(duration_ms), SAROVEL_FIELD(error))
