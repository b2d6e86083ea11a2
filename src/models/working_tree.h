#pragma once
// Records of the working-tree loop: status, and the HEAD commit shown by the commit editor.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

enum class FileStatus { Added, Modified, Deleted, Renamed, Untracked, Conflicted, Chmod };

struct FileStatusEntry {
  std::string path;
  std::string filename;
  FileStatus status = FileStatus::Modified;
  bool operator==(const FileStatusEntry&) const = default;
};

struct RepoOperationState {
  bool is_merging = false;
  bool is_rebasing = false;
  bool is_cherry_picking = false;
  bool is_reverting = false;
  std::optional<std::string> merge_head;
  std::optional<std::string> merge_message;
  std::vector<std::string> conflicted_files;
  bool operator==(const RepoOperationState&) const = default;
};

struct RepoStatus {
  bool has_changes = false;
  uint32_t staged_count = 0;
  uint32_t unstaged_count = 0;
  uint32_t untracked_count = 0;
  std::vector<FileStatusEntry> staged_files;
  std::vector<FileStatusEntry> unstaged_files;
  std::optional<RepoOperationState> merge_state;
  bool operator==(const RepoStatus&) const = default;
};

struct HeadCommitInfo {
  std::string oid;
  std::string message;
  std::optional<std::string> description;
  bool can_amend = true;
};

}  // namespace sarovel::models

SAROVEL_ENUM(sarovel::models::FileStatus, {sarovel::models::FileStatus::Added, "added"},
             {sarovel::models::FileStatus::Modified, "modified"}, {sarovel::models::FileStatus::Deleted, "deleted"},
             {sarovel::models::FileStatus::Renamed, "renamed"},
             {sarovel::models::FileStatus::Untracked, "untracked"},
             {sarovel::models::FileStatus::Conflicted, "conflicted"},
             {sarovel::models::FileStatus::Chmod, "chmod"})
SAROVEL_RECORD(sarovel::models::FileStatusEntry, SAROVEL_FIELD(path), SAROVEL_FIELD(filename), SAROVEL_FIELD(status))
SAROVEL_RECORD(sarovel::models::RepoOperationState, SAROVEL_FIELD(is_merging), SAROVEL_FIELD(is_rebasing),
               SAROVEL_FIELD(is_cherry_picking), SAROVEL_FIELD(is_reverting), SAROVEL_FIELD(merge_head),
               SAROVEL_FIELD(merge_message), SAROVEL_FIELD(conflicted_files))
SAROVEL_RECORD(sarovel::models::RepoStatus, SAROVEL_FIELD(has_changes), SAROVEL_FIELD(staged_count),
               SAROVEL_FIELD(unstaged_count), SAROVEL_FIELD(untracked_count), SAROVEL_FIELD(staged_files),
               SAROVEL_FIELD(unstaged_files), SAROVEL_FIELD(merge_state))
SAROVEL_RECORD(sarovel::models::HeadCommitInfo, SAROVEL_FIELD(oid), SAROVEL_FIELD(message),
               SAROVEL_FIELD(description), SAROVEL_FIELD(can_amend))
