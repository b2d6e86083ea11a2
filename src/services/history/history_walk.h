#pragma once
// The in-process reads of a history that git would otherwise give: commits newest first in the
// order of `git log` (by committer time, commits of one time in the order they were reached),
// from the commit index rather than libgit2's sorted walk, which reads the whole history before
// its first answer; and per-commit work spread over threads, each reading objects through its
// own repository handle with the lock-free pack reader in front.
#include <git2.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "ipc/result.h"

namespace sarovel::services::history {

// At most `limit` commits reachable from `tips` (duplicates count once). Fails when a
// reachable commit cannot be read.
Result<std::vector<git_oid>> newest_first(git_repository* repo, const std::vector<git_oid>& tips,
                                          std::size_t limit);

// HEAD's commit; none for an unborn or unreadable HEAD.
std::optional<git_oid> head_commit(git_repository* repo);

// Calls `work(handle, i)` for every i below `count`, on several threads when there are many;
// `handle` reads the same repository as `repo` (it is `repo` itself on this thread when no
// other could be opened). Each i is handled once; the caller keeps each answer at its i, so
// that it folds them in walk order afterwards.
void for_each_commit_parallel(git_repository* repo, std::size_t count,
                              const std::function<void(git_repository*, std::size_t)>& work);

}  // namespace sarovel::services::history
