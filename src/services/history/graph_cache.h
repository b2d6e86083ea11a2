#pragma once
// The repository cache under the managed-state key "cache": per repository id, the last
// branch list and, per row limit, the last commit graph, each reused only while the
// references fingerprint is the one it was stored under. Values are immutable and shared, so
// a hit hands out a pointer and never copies a value under the lock that all repositories share.
//
// A graph is kept as its JSON text: a third of the memory of its records, one block that goes
// back to the system as a whole when it is dropped, and a hit is sent as it is kept, without a
// copy. The graphs are bounded by count and by bytes, the least recently used going first, a
// graph of tens of megabytes (a long history read whole) is handed out but not kept, and a
// repository keeps the graphs of its two row limits used last: the page asks for longer graphs
// step by step as its list is scrolled down, and then only its latest step is
// asked again (and the first one, when the repository is shown anew). A graph that is being built
// is built once: callers that miss on the same repository, limit and fingerprint meanwhile wait for
// that build and share its result (or its error; a failed build is never kept).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "ipc/result.h"
#include "models/branches.h"

struct git_repository;

namespace sarovel::services {

// SipHash-1-3 with both keys 0.
uint64_t siphash13(std::string_view bytes);

// One 64-bit value over every reference with a direct target, HEAD and the stash reflog.
// Never fails: what cannot be read is left out.
uint64_t compute_refs_fingerprint(git_repository* repo);

// The references fingerprint with what else a history read takes its answer from and that can
// change while no reference moves: the shallow file and grafts (`git fetch --unshallow`, a new
// graft), the commit-graph files and the list of pack files (what the fast readers read), and,
// with `attributes`, the attributes files outside the history (the work tree's top
// `.gitattributes`, `info/attributes`, the user's). Replacement refs are references already.
uint64_t compute_history_fingerprint(git_repository* repo, bool attributes);

struct GraphCacheLimits {
  size_t max_graphs = 64;
  // The JSON of a whole 200,000-commit history is about 60 MB.
  size_t max_bytes = size_t(256) << 20;
  // A graph of this many rows and more is sent while it is made, where the transport can, and
  // kept only when its text turns out small enough after all.
  uint32_t stream_from_rows = 20000;
};

class RepoCache {
 public:
  // The largest graph text kept: a longer one is handed out but not kept.
  static constexpr size_t kLargestKept = size_t(16) << 20;

  // A graph's JSON text.
  using GraphPtr = std::shared_ptr<const std::string>;
  using BranchesPtr = std::shared_ptr<const models::BranchList>;
  using GraphBuild = std::function<Result<std::string>()>;

  RepoCache() : RepoCache(GraphCacheLimits{}) {}
  explicit RepoCache(GraphCacheLimits limits) : limits_(limits) {}

  // The stored graph for the key, or the result of the one build for it: this caller runs
  // `build` unless another caller is already running it, in which case this one waits for it.
  Result<GraphPtr> graph(const std::string& repo_id, uint32_t max_commits, uint64_t fingerprint,
                         const GraphBuild& build);

  GraphPtr lookup_graph(const std::string& repo_id, uint32_t max_commits,
                        uint64_t fingerprint) const;
  void store_graph(const std::string& repo_id, uint32_t max_commits, uint64_t fingerprint,
                   GraphPtr graph);
  BranchesPtr lookup_branches(const std::string& repo_id, uint64_t fingerprint) const;
  void store_branches(const std::string& repo_id, uint64_t fingerprint, BranchesPtr branches);

  // Drops everything kept for the repository; a build in flight for it is handed to its
  // waiters but not kept.
  void forget_repository(const std::string& repo_id);

  const GraphCacheLimits& limits() const { return limits_; }
  size_t graph_count() const;
  size_t graph_bytes() const;
  // Builds started through graph().
  uint64_t builds() const;
  // Callers waiting for a build in flight for the key.
  size_t waiting(const std::string& repo_id, uint32_t max_commits, uint64_t fingerprint) const;

 private:
  struct GraphKey {
    std::string repo_id;
    uint32_t max_commits;
  };
  using Lru = std::list<GraphKey>;  // most recently used first
  struct Slot {
    uint64_t fingerprint = 0;
    GraphPtr graph;
    size_t bytes = 0;
    Lru::iterator used;
    mutable uint64_t last_used = 0;  // `clock_` at the last store or hit
  };
  struct Entry {
    uint64_t branches_fingerprint = 0;
    BranchesPtr branches;
    std::map<uint32_t, Slot> graphs;
  };
  using FlightKey = std::tuple<std::string, uint32_t, uint64_t>;
  struct Flight {
    std::shared_future<Result<GraphPtr>> result;
    size_t waiting = 0;
  };

  // Both with mu_ held.
  void keep_locked(const std::string& repo_id, uint32_t max_commits, uint64_t fingerprint,
                   GraphPtr graph, size_t bytes);
  void drop_locked(Entry& entry, std::map<uint32_t, Slot>::iterator slot);

  static constexpr size_t kGraphsPerRepository = 2;
  const GraphCacheLimits limits_;
  mutable std::mutex mu_;
  mutable uint64_t clock_ = 0;
  // Set when an operation failed while holding the lock; from then on the cache answers
  // nothing and keeps nothing.
  mutable bool broken_ = false;
  std::unordered_map<std::string, Entry> entries_;
  mutable Lru lru_;
  size_t bytes_ = 0;
  uint64_t builds_ = 0;
  std::map<FlightKey, std::shared_ptr<Flight>> flights_;
};

}  // namespace sarovel::services
