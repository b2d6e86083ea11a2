#pragma once
// The in-process reads of a history that git would otherwise give: commits newest first in the
// order of `git log` (by committer time, commits of one time in the order they were reached),
// from the commit index rather than libgit2's sorted walk, which reads the whole history before
// its first answer; and per-commit work spread over threads, each reading objects through its
// own repository handle with the lock-free pack reader in front.
#include <git2.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <queue>
#include <vector>

#include "ipc/result.h"
#include "services/history/commit_index.h"

namespace sarovel::services::history {

// git's walk over the index's positions, a few at a time: the newest queued commit next; of
// equal times, the one queued first.
class NewestFirstWalk {
 public:
  NewestFirstWalk(const CommitIndex& index, const std::vector<uint32_t>& tips);
  // Appends up to `n` more positions to `out`; fewer only when the walk is over.
  void next(std::size_t n, std::vector<uint32_t>& out);
  bool done() const { return queue_.empty(); }

 private:
  struct Queued {
    int64_t time;
    uint64_t order;
    uint32_t pos;
  };
  struct Later {
    bool operator()(const Queued& a, const Queued& b) const {
      return a.time != b.time ? a.time < b.time : a.order > b.order;
    }
  };
  void push(uint32_t pos);
  const CommitIndex& index_;
  std::priority_queue<Queued, std::vector<Queued>, Later> queue_;
  std::vector<bool> seen_;
  uint64_t order_ = 0;
};

// At most `limit` commits reachable from `tips` (duplicates count once). Fails when a
// reachable commit cannot be read.
Result<std::vector<git_oid>> newest_first(git_repository* repo, const std::vector<git_oid>& tips,
                                          std::size_t limit);

// HEAD's commit; none for an unborn or unreadable HEAD.
std::optional<git_oid> head_commit(git_repository* repo);

// Calls `work(handle, i)` for every i below `count`, on several threads when there are many;
// `handle` reads the same repository as `repo` (it is `repo` itself on this thread when no
// other could be opened). Each i is handled once; the caller keeps each answer at its i, so
// that it folds them in walk order afterwards. `heavy` work (a diff per commit, not a read)
// goes to other threads from a few commits on, a few at a time; with `renew_handles` each
// thread opens its handle anew every few hundred, so that what libgit2 caches of the objects
// it read does not grow with the count.
// Gives false when a part of the work could not be done (a worker threw): what that worker took
// is left undone, so the caller fails rather than answer with less.
bool for_each_commit_parallel(git_repository* repo, std::size_t count,
                              const std::function<void(git_repository*, std::size_t)>& work,
                              bool heavy = false, bool renew_handles = false);

// Walks the commits reachable from `tips` newest first, working on them in growing blocks
// over several threads, and hands each commit's answer to `take` in walk order until `take`
// says it has enough (returns false) or the history ends. `work` gives no answer for a commit
// that is passed over, or an error, which ends the walk when it is reached in walk order. The
// first block holds `first_block` commits (how many the caller expects to need).
// The same over the commits `ids`, in their order; `heavy` and `renew_handles` as for
// for_each_commit_parallel.
template <class T, class Work, class Take>
Result<void> walk_ids_in_order(git_repository* repo, const std::vector<git_oid>* ids,
                               std::size_t first_block, Work work, Take take, bool heavy = false,
                               bool renew_handles = false) {
  std::size_t block = std::max<std::size_t>(first_block, 64);
  for (std::size_t from = 0; from < ids->size();
       from += block, block = std::min<std::size_t>(block * 2, 8192)) {
    const std::size_t n = std::min(block, ids->size() - from);
    std::vector<std::optional<Result<std::optional<T>>>> answers(n);
    if (!for_each_commit_parallel(repo, n, [&](git_repository* handle, std::size_t i) {
          answers[i].emplace(work(handle, (*ids)[from + i]));
        }, heavy, renew_handles))
      return Err{"The history could not be read: a reading thread failed"};
    for (auto& a : answers) {
      if (!a) continue;
      if (!a->ok()) return a->take_error();
      auto value = std::move(*a).value();
      if (value && !take(std::move(*value))) return {};
    }
  }
  return {};
}

template <class T, class Work, class Take>
Result<void> walk_in_order(git_repository* repo, const std::vector<git_oid>& tips,
                           std::size_t first_block, Work work, Take take, bool heavy = false,
                           bool renew_handles = false) {
  auto ids = newest_first(repo, tips, static_cast<std::size_t>(-1));
  if (!ids.ok()) return ids.take_error();
  return walk_ids_in_order<T>(repo, &*ids, first_block, std::move(work), std::move(take), heavy,
                              renew_handles);
}

}  // namespace sarovel::services::history
