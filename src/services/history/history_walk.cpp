#include "services/history/history_walk.h"
#include "services/history/worker_threads.h"

#include <git2/sys/errors.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <queue>
#include <string>
#include <thread>
#include <utility>

#include "services/history/commit_index.h"
#include "services/history/pack_reader.h"
#include "services/repository/git_service_internal.h"

namespace sarovel::services::history {

namespace {

RawOid raw_of(const git_oid& id) {
  RawOid r;
  std::memcpy(r.b.data(), id.id, 20);
  return r;
}

git_oid git_of(const RawOid& r) {
  git_oid o;
  std::memset(&o, 0, sizeof(o));
  std::memcpy(o.id, r.b.data(), 20);
  return o;
}

struct RepoFree {
  void operator()(git_repository* r) const { git_repository_free(r); }
};

// Below this many commits the thread of the call does all the work: opening a handle per
// thread costs more than it saves.
constexpr std::size_t kParallelFrom = 256;
constexpr std::size_t kBlock = 32;
// A diff per commit costs a few hundred microseconds: worth a handle from a few dozen on.
constexpr std::size_t kHeavyParallelFrom = 24;
constexpr std::size_t kHeavyBlock = 4;
constexpr std::size_t kRenewAfter = 256;

}  // namespace

Result<std::vector<git_oid>> newest_first(git_repository* repo, const std::vector<git_oid>& tips,
                                          std::size_t limit) {
  std::vector<git_oid> out;
  if (tips.empty() || limit == 0) return out;
  std::vector<RawOid> raw_tips;
  raw_tips.reserve(tips.size());
  for (const auto& t : tips) raw_tips.push_back(raw_of(t));
  auto made = CommitIndex::for_tips(repo, raw_tips);
  if (!made.ok()) return made.take_error();
  std::shared_ptr<const CommitIndex> index = std::move(made).value();
  std::vector<uint32_t> starts;
  for (const auto& t : raw_tips) starts.push_back(index->find(t));
  NewestFirstWalk walk(*index, starts);
  std::vector<uint32_t> positions;
  walk.next(limit, positions);
  out.reserve(positions.size());
  for (uint32_t pos : positions) out.push_back(git_of(index->id(pos)));
  return out;
}

NewestFirstWalk::NewestFirstWalk(const CommitIndex& index, const std::vector<uint32_t>& tips)
    : index_(index), seen_(index.size(), false) {
  for (uint32_t t : tips) push(t);
}

void NewestFirstWalk::push(uint32_t pos) {
  if (pos == CommitIndex::npos || seen_[pos]) return;
  seen_[pos] = true;
  queue_.push({index_.time(pos), order_++, pos});
}

void NewestFirstWalk::next(std::size_t n, std::vector<uint32_t>& out) {
  for (std::size_t k = 0; k < n && !queue_.empty(); ++k) {
    uint32_t pos = queue_.top().pos;
    queue_.pop();
    out.push_back(pos);
    for (uint32_t p : index_.parents(pos)) push(p);
  }
}

std::optional<git_oid> head_commit(git_repository* repo) {
  git_oid id;
  if (git_reference_name_to_id(&id, repo, "HEAD") < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return id;
}

bool for_each_commit_parallel(git_repository* repo, std::size_t count,
                              const std::function<void(git_repository*, std::size_t)>& work,
                              bool heavy, bool renew_handles) {
  if (count == 0) return true;
  auto packs = PackSet::cached(std::string(git_repository_commondir(repo)) + "objects/");
  const std::size_t block = heavy ? kHeavyBlock : kBlock;
  if (count < (heavy ? kHeavyParallelFrom : kParallelFrom)) {
    PackSet::attach(packs, repo);
    for (std::size_t i = 0; i < count; ++i) work(repo, i);
    return true;
  }
  unsigned hw = std::thread::hardware_concurrency();
  std::size_t workers = std::min<std::size_t>({hw ? hw : 1, 8, count / block});
  const std::string path = git_repository_path(repo);
  std::atomic<std::size_t> next{0};
  auto run = [&](bool main_thread) {
    git_repository* own = nullptr;
    if (git_repository_open_ext(&own, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
      own = nullptr;
      git_error_clear();
      if (!main_thread) return;  // the others share out the blocks
    }
    std::unique_ptr<git_repository, RepoFree> guard(own);
    git_repository* r = own ? own : repo;
    PackSet::attach(packs, r);
    std::size_t since_open = 0;
    for (;;) {
      std::size_t start = next.fetch_add(block);
      if (start >= count) break;
      std::size_t end = std::min(count, start + block);
      for (std::size_t i = start; i < end; ++i) work(r, i);
      // A handle keeps what its diffs read in its object cache: opened anew now and then, the
      // cache's memory serves the next commits instead of growing.
      since_open += end - start;
      if (renew_handles && own && since_open >= kRenewAfter) {
        git_repository* fresh = nullptr;
        if (git_repository_open_ext(&fresh, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0) {
          guard.reset(fresh);
          own = r = fresh;
          PackSet::attach(packs, own);
        }
        git_error_clear();
        since_open = 0;
      }
    }
    git_error_clear();
  };
  return run_workers(workers, [&](std::size_t w) { run(w == 0); });
}

}  // namespace sarovel::services::history
