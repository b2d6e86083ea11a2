#pragma once
// Linked worktrees of an opened repository: list, add, remove, lock and unlock.
#include <string>
#include <vector>

#include "ipc/result.h"
#include "models/refs.h"

struct git_repository;

namespace sarovel::services {

// The main working tree first (named "main"), then each linked worktree. Opened from a linked
// worktree, the main entry is still the repository's own main working tree.
Result<std::vector<models::WorktreeInfo>> list_worktrees(git_repository* repo);

// The worktree name a path gives: its last component, or "worktree".
std::string worktree_name_for(const std::string& path);

// A new linked worktree at `path` (absolute, not yet there) with `branch` checked out; with
// `create_branch` the branch is made at HEAD first and must not exist, otherwise it must.
Result<models::WorktreeInfo> add_worktree(git_repository* repo, const std::string& path,
                                          const std::string& branch, bool create_branch);
// Prunes the worktree and deletes its folder. Without `force`, a locked worktree or one with
// uncommitted or untracked files is refused.
Status remove_worktree(git_repository* repo, const std::string& name, bool force);
Status lock_worktree(git_repository* repo, const std::string& name);
Status unlock_worktree(git_repository* repo, const std::string& name);

inline constexpr std::string_view kWorktreeLockedText =
    "Worktree is locked. Use force=true to force removal.";
inline constexpr std::string_view kWorktreeDirtyText =
    "Worktree has uncommitted or untracked changes. Use force=true to remove it with them.";

}  // namespace sarovel::services
