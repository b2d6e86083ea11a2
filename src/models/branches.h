#pragma once
// Records of the branch side bar.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

struct BranchInfo {
  std::string name;
  bool is_remote = false;
  bool is_head = false;
  std::optional<std::string> upstream;
  uint32_t ahead = 0;
  uint32_t behind = 0;
  bool operator==(const BranchInfo&) const = default;
};

struct BranchList {
  std::vector<BranchInfo> local;
  std::vector<BranchInfo> remote;
  std::optional<std::string> current;
  bool operator==(const BranchList&) const = default;
};

}  // namespace sarovel::models

SAROVEL_RECORD(sarovel::models::BranchInfo, SAROVEL_FIELD(name), SAROVEL_FIELD(is_remote), SAROVEL_FIELD(is_head),
               SAROVEL_FIELD(upstream), SAROVEL_FIELD(ahead), SAROVEL_FIELD(behind))
SAROVEL_RECORD(sarovel::models::BranchList, SAROVEL_FIELD(local), SAROVEL_FIELD(remote), SAROVEL_FIELD(current))
