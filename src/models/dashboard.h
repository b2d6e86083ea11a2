#pragma once
// One dashboard card: a repository's branch, change counts, upstream distance, operation in
// progress, last commit and health class.
#include <cstdint>
#include <optional>
#include <string>

#include "ipc/json.h"

namespace sarovel::models {

struct RepoStatusSummary {
  std::string repo_id;
  std::string repo_name;
  std::string repo_path;
  std::optional<std::string> current_branch;
  bool has_changes = false;
  uint32_t staged_count = 0;
  uint32_t unstaged_count = 0;
  uint32_t untracked_count = 0;
  uint32_t ahead = 0;
  uint32_t behind = 0;
  bool has_conflicts = false;
  uint32_t conflict_count = 0;
  bool is_merging = false;
  bool is_rebasing = false;
  std::optional<std::string> last_commit_message;
  std::optional<int64_t> last_commit_timestamp;
  std::string status_type = "unknown";
  bool accessible = false;
};

}  // namespace sarovel::models

SAROVEL_RECORD(sarovel::models::RepoStatusSummary, SAROVEL_FIELD(repo_id), SAROVEL_FIELD(repo_name),
               SAROVEL_FIELD(repo_path), SAROVEL_FIELD(current_branch), SAROVEL_FIELD(has_changes),
               SAROVEL_FIELD(staged_count), SAROVEL_FIELD(unstaged_count),
               SAROVEL_FIELD(untracked_count), SAROVEL_FIELD(ahead), SAROVEL_FIELD(behind),
               SAROVEL_FIELD(has_conflicts), SAROVEL_FIELD(conflict_count),
               SAROVEL_FIELD(is_merging), SAROVEL_FIELD(is_rebasing),
               SAROVEL_FIELD(last_commit_message), SAROVEL_FIELD(last_commit_timestamp),
               SAROVEL_FIELD(status_type), SAROVEL_FIELD(accessible))
