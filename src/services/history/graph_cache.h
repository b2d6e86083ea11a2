#pragma once
// The repository cache under the managed-state key "cache": per repository id, the last
// branch list and, per row limit, the last commit graph, each reused only while the
// references fingerprint is the one it was stored under. Values are immutable and shared, so
// a hit hands out a pointer and never copies a graph under the lock that all repositories share.
// A repository keeps the graphs of its two row limits used last: the page asks for longer
// graphs step by step as its list is scrolled down, and then only its latest step is asked
// again (and the first one, when the repository is shown anew).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "models/branches.h"
#include "models/graph.h"

struct git_repository;

namespace sarovel::services {

// SipHash-1-3 with both keys 0.
uint64_t siphash13(std::string_view bytes);

// One 64-bit value over every reference with a direct target, HEAD and the stash reflog.
// Never fails: what cannot be read is left out.
uint64_t compute_refs_fingerprint(git_repository* repo);

class RepoCache {
 public:
  using GraphPtr = std::shared_ptr<const models::CommitGraph>;
  using BranchesPtr = std::shared_ptr<const models::BranchList>;

  GraphPtr lookup_graph(const std::string& repo_id, uint32_t max_commits, uint64_t fingerprint) const;
  void store_graph(const std::string& repo_id, uint32_t max_commits, uint64_t fingerprint, GraphPtr graph);
  BranchesPtr lookup_branches(const std::string& repo_id, uint64_t fingerprint) const;
  void store_branches(const std::string& repo_id, uint64_t fingerprint, BranchesPtr branches);

 private:
  struct Entry {
    uint64_t branches_fingerprint = 0;
    BranchesPtr branches;
    struct Graph {
      uint64_t fingerprint = 0;
      GraphPtr graph;
      mutable uint64_t used = 0;  // `clock_` at the last store or hit
    };
    std::map<uint32_t, Graph> graphs;
  };
  static constexpr size_t kGraphsPerRepository = 2;
  mutable std::mutex mu_;
  mutable uint64_t clock_ = 0;
  // Set when an operation failed while holding the lock; from then on the cache answers
  // nothing and keeps nothing.
  mutable bool broken_ = false;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace sarovel::services
