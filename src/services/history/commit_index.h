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
#include <thread>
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

  uint32_t size() const { return base_n_ + static_cast<uint32_t>(tail_.times.size()); }
  uint32_t find(const RawOid& id) const;
  const RawOid& id(uint32_t i) const { return i < base_n_ ? base_->ids[i] : tail_.ids[i - base_n_]; }
  int64_t time(uint32_t i) const { return i < base_n_ ? base_->times[i] : tail_.times[i - base_n_]; }
  // A generation number: greater than every parent's, and (as git's corrected commit date) near
  // the commit's own time, so that a walk bounded by it stays near the commits it has given out
  // even where a branch of few commits is new. Only meaningful when generations() holds.
  uint64_t generation(uint32_t i) const { return i < base_n_ ? base_->gens[i] : tail_.gens[i - base_n_]; }
  bool generations() const { return gens_valid_; }
  std::span<const uint32_t> parents(uint32_t i) const {
    const Columns& c = i < base_n_ ? *base_ : tail_;
    uint32_t j = i < base_n_ ? i : i - base_n_;
    return {c.parents.data() + c.parent_off[j], c.parents.data() + c.parent_off[j + 1]};
  }
  // Whether any commit came from a commit-graph file.
  bool from_commit_graph() const { return from_graph_; }
  // How many times the index's commits list each commit as a parent, and the commits that none
  // lists: with them a walk knows how many children a commit has among those it reaches
  // without walking down to the commit first. Only meaningful when children_counted() holds.
  uint32_t child_count(uint32_t i) const { return children_->counts[i]; }
  const std::vector<uint32_t>& childless() const { return children_->childless; }
  bool children_counted() const { return children_ && children_->counts.size() == size(); }

  // The repository's index, extended so that it holds every commit reachable from `tips`.
  // Fails when a reachable commit cannot be read.
  static Result<std::shared_ptr<const CommitIndex>> for_tips(git_repository* repo, const std::vector<RawOid>& tips);
  // When the repository has no index yet, starts reading its stored part (the commit-graph
  // file, or else the pack files) on another thread, so that this can overlap other work.
  // The thread touches no libgit2 handle; join it before for_tips. Not joinable when there
  // was nothing to do.
  static std::thread preload(git_repository* repo);
  // The repository's index as it is now, without reading anything; null when there is none.
  static std::shared_ptr<const CommitIndex> current(git_repository* repo);

  // Drops every cached index and pack map (tests and benchmarks that want a cold start).
  static void forget_all();
  // How many times a stored part was read so far (tests and benchmarks).
  static uint64_t stored_reads();

 private:
  friend struct CommitIndexBuilder;
  struct Columns {
    std::vector<RawOid> ids;
    std::vector<int64_t> times;
    std::vector<uint64_t> gens;
    std::vector<uint32_t> parent_off{0};
    std::vector<uint32_t> parents;
  };
  // The commits are a large shared base and a small tail of later additions, so that a new
  // snapshot after a few new commits copies only the tail.
  std::shared_ptr<const Columns> base_ = std::make_shared<const Columns>();
  uint32_t base_n_ = 0;
  Columns tail_;
  // Lookup: sorted runs of positions (shared between snapshots) plus a small overlay.
  std::vector<std::shared_ptr<const std::vector<uint32_t>>> sorted_runs_;
  std::unordered_map<RawOid, uint32_t, RawOidHash> overlay_;
  struct Children {
    std::vector<uint32_t> counts;
    std::vector<uint32_t> childless;
  };
  std::shared_ptr<const Children> children_;
  bool from_graph_ = false;
  bool gens_valid_ = true;
  std::string grafts_key_;
};

}  // namespace sarovel::services
