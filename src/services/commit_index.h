#pragma once
// A compact, immutable index of a repository's commits (ids, parent positions, committer
// times) that the history view walks instead of libgit2's sorted revision walk, which parses
// the whole reachable history before it answers its first commit. The index is read from the
// commit-graph file (one file or a chain, any chunk version) when there is one, completed from
// the object database, and extended from new tips only; one snapshot per repository is shared
// by all readers.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ipc/result.h"

struct git_repository;

namespace sarovel::services {

struct RawOid {
  std::array<unsigned char, 20> b{};
  bool operator==(const RawOid&) const = default;
  auto operator<=>(const RawOid&) const = default;
};

struct RawOidHash {
  size_t operator()(const RawOid& o) const noexcept {
    size_t h;
    static_assert(sizeof(h) <= 20);
    __builtin_memcpy(&h, o.b.data(), sizeof(h));
    return h;
  }
};

class CommitIndex {
 public:
  static constexpr uint32_t npos = UINT32_MAX;

  uint32_t size() const { return static_cast<uint32_t>(times_.size()); }
  uint32_t find(const RawOid& id) const;
  const RawOid& id(uint32_t i) const { return ids_[i]; }
  int64_t time(uint32_t i) const { return times_[i]; }
  std::span<const uint32_t> parents(uint32_t i) const {
    return {parents_.data() + parent_off_[i], parents_.data() + parent_off_[i + 1]};
  }
  // Whether any commit came from a commit-graph file.
  bool from_commit_graph() const { return from_graph_; }

  // The repository's index, extended so that it holds every commit reachable from `tips`.
  // Fails when a reachable commit cannot be read.
  static Result<std::shared_ptr<const CommitIndex>> for_tips(git_repository* repo, const std::vector<RawOid>& tips);

  // Drops every cached index (tests and benchmarks that want a cold start).
  static void forget_all();

 private:
  friend struct CommitIndexBuilder;
  std::vector<RawOid> ids_;
  std::vector<int64_t> times_;
  std::vector<uint32_t> parent_off_{0};
  std::vector<uint32_t> parents_;
  // Lookup: sorted runs of positions (shared between snapshots) plus a small overlay.
  std::vector<std::shared_ptr<const std::vector<uint32_t>>> sorted_runs_;
  std::unordered_map<RawOid, uint32_t, RawOidHash> overlay_;
  bool from_graph_ = false;
  std::string grafts_key_;
};

// Commit order of libgit2's walk sorted topologically and by time (sort value 3), over the
// commits reachable from `pushed` (in push order). Gives positions one at a time so that a
// row limit costs only the rows it takes after the counting pass.
class TopoTimeWalk {
 public:
  TopoTimeWalk(const CommitIndex& index, const std::vector<uint32_t>& pushed);
  uint32_t next();  // CommitIndex::npos when exhausted
  // Whether the commit is reachable from the pushed ones (before the first next()).
  bool reaches(uint32_t pos) const { return pos < in_degree_.size() && in_degree_[pos] > 0; }

 private:
  bool less_than(uint32_t a, uint32_t b) const;  // libgit2's time comparison > 0
  void heap_up(size_t el);
  void heap_down(size_t el);
  const CommitIndex& index_;
  std::vector<int32_t> in_degree_;
  std::vector<uint32_t> heap_;
};

}  // namespace sarovel::services
