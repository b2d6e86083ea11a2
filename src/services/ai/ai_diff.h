#pragma once
// Patch text of repository state for the assistant's prompts, through libgit2. Each function
// stops printing once the text has passed `limit` bytes (the caller cuts it to the limit at a
// character boundary), so megabytes of changes never become megabytes of text.
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "ipc/result.h"

struct git_repository;

namespace sarovel::ai {

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Index against HEAD (against the empty tree without a HEAD commit).
Result<std::string> staged_diff_text(git_repository* repo, std::size_t limit = kNoLimit);

struct WorkingTreeDiff {
  std::string text;
  std::vector<std::string> files;  // every changed path once, staged ones first, in diff order
};
// The staged part, then the index against the work tree with untracked files; the file list is
// whole whatever the limit.
Result<WorkingTreeDiff> working_tree_diff_text(git_repository* repo, std::size_t limit = kNoLimit);

// A commit against its first parent (against nothing for a root commit).
Result<std::string> commit_diff_text(git_repository* repo, const std::string& oid,
                                     std::size_t limit = kNoLimit);
// Only the file headers of that diff, for the names of its files.
Result<std::string> commit_diff_headers(git_repository* repo, const std::string& oid);

}  // namespace sarovel::ai
