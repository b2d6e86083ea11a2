#pragma once
// Records of rebases: one step of a plan, a rebase in progress, and a commit offered for a plan.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

struct RebasePlanEntry {
  std::string action;
  std::string oid;
  std::string message;
  bool operator==(const RebasePlanEntry&) const = default;
};

struct RebaseState {
  bool is_interactive = false;
  uint32_t current_step = 0;
  uint32_t total_steps = 0;
  std::optional<std::string> current_commit;
  std::vector<RebasePlanEntry> done_entries;
  std::vector<RebasePlanEntry> remaining_entries;
  bool has_conflicts = false;
  std::optional<std::string> onto;
};

struct CommitBrief {
  std::string oid;
  std::string short_oid;
  std::string message;
  std::string author;
  int64_t timestamp = 0;
  // The whole message, for the rebase dialog to offer a reword or squash prefilled with it.
  std::string full_message;
  bool operator==(const CommitBrief&) const = default;
};

}  // namespace sarovel::models

SAROVEL_RECORD(sarovel::models::RebasePlanEntry, SAROVEL_FIELD(action), SAROVEL_FIELD(oid),
               SAROVEL_FIELD(message))
SAROVEL_RECORD(sarovel::models::RebaseState, SAROVEL_FIELD(is_interactive),
               SAROVEL_FIELD(current_step), SAROVEL_FIELD(total_steps),
               SAROVEL_FIELD(current_commit), SAROVEL_FIELD(done_entries),
               SAROVEL_FIELD(remaining_entries), SAROVEL_FIELD(has_conflicts), SAROVEL_FIELD(onto))
SAROVEL_RECORD(sarovel::models::CommitBrief, SAROVEL_FIELD(oid), SAROVEL_FIELD(short_oid),
               SAROVEL_FIELD(message), SAROVEL_FIELD(author), SAROVEL_FIELD(timestamp),
               SAROVEL_FIELD(full_message))
