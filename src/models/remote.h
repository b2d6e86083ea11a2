#pragma once
// Progress records of the remote operations, as the page receives them in events.
#include <cstdint>
#include <string>

#include "ipc/json.h"

namespace sarovel::models {

// "network-progress": one progress line of a fetch, pull or push run by the system git.
struct NetworkProgress {
  std::string repo_id;
  std::string operation;  // "fetch", "push" or "pull"
  std::string stage;      // "starting" or "downloading"
  uint64_t received_objects = 0;
  uint64_t total_objects = 0;
  float percent = 0;
};

// "clone-progress", and what one progress line of git reads as.
struct CloneProgress {
  std::string stage;
  uint64_t received_objects = 0;
  uint64_t total_objects = 0;
  uint64_t received_bytes = 0;
  float percent = 0;
};

}  // namespace sarovel::models

SAROVEL_RECORD_NAMED(sarovel::models::NetworkProgress, "NetworkProgress", SAROVEL_FIELD(repo_id),
                     SAROVEL_FIELD(operation), SAROVEL_FIELD(stage), SAROVEL_FIELD(received_objects),
                     SAROVEL_FIELD(total_objects), SAROVEL_FIELD(percent))
SAROVEL_RECORD_NAMED(sarovel::models::CloneProgress, "CloneProgress", SAROVEL_FIELD(stage),
                     SAROVEL_FIELD(received_objects), SAROVEL_FIELD(total_objects),
                     SAROVEL_FIELD(received_bytes), SAROVEL_FIELD(percent))
