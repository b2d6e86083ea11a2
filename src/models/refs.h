#pragma once
// Records of the stash list, tags, the reflog and linked worktrees.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

struct StashInfo {
  uint64_t index = 0;
  std::string message;
  std::optional<std::string> branch_name;
  int64_t timestamp = 0;
  bool operator==(const StashInfo&) const = default;
};

struct TagInfo {
  std::string name;
  bool is_annotated = false;
  std::optional<std::string> message;
  std::optional<std::string> author;
  std::optional<std::string> email;
  int64_t timestamp = 0;
  std::string commit_oid;
  std::string short_oid;
  bool operator==(const TagInfo&) const = default;
};

struct TagList {
  std::vector<TagInfo> local;
  std::vector<TagInfo> remote;
};

struct ReflogEntry {
  uint64_t index = 0;
  std::string oid_new;
  std::string short_oid_new;
  std::string oid_old;
  std::string short_oid_old;
  std::string message;
  std::string summary;
  std::string author;
  std::string email;
  int64_t timestamp = 0;
};

struct WorktreeInfo {
  std::string name;
  std::string path;
  std::string head;
  bool is_main = false;
  bool locked = false;
  bool operator==(const WorktreeInfo&) const = default;
};

}  // namespace sarovel::models

SAROVEL_RECORD(sarovel::models::StashInfo, SAROVEL_FIELD(index), SAROVEL_FIELD(message),
               SAROVEL_FIELD(branch_name), SAROVEL_FIELD(timestamp))
SAROVEL_RECORD(sarovel::models::TagInfo, SAROVEL_FIELD(name), SAROVEL_FIELD(is_annotated),
               SAROVEL_FIELD(message), SAROVEL_FIELD(author), SAROVEL_FIELD(email),
               SAROVEL_FIELD(timestamp), SAROVEL_FIELD(commit_oid), SAROVEL_FIELD(short_oid))
SAROVEL_RECORD(sarovel::models::TagList, SAROVEL_FIELD(local), SAROVEL_FIELD(remote))
SAROVEL_RECORD(sarovel::models::ReflogEntry, SAROVEL_FIELD(index), SAROVEL_FIELD(oid_new),
               SAROVEL_FIELD(short_oid_new), SAROVEL_FIELD(oid_old), SAROVEL_FIELD(short_oid_old),
               SAROVEL_FIELD(message), SAROVEL_FIELD(summary), SAROVEL_FIELD(author),
               SAROVEL_FIELD(email), SAROVEL_FIELD(timestamp))
SAROVEL_RECORD(sarovel::models::WorktreeInfo, SAROVEL_FIELD(name), SAROVEL_FIELD(path),
               SAROVEL_FIELD(head), SAROVEL_FIELD(is_main), SAROVEL_FIELD(locked))
