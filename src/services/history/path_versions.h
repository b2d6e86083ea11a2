#pragma once
// Which version of one path each commit holds, read straight from the pack files: the entry's
// id and mode, found by reading the commit's root tree and the folders down the path. Every
// folder is content-addressed, so one read answers for every commit that holds the same folder;
// a history of one file then costs about one small root-tree read per commit, where a tree diff
// per commit (libgit2's or git's) reads both sides and builds their entries.
#include <git2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/history/commit_files.h"
#include "services/history/commit_index.h"

namespace sarovel::services {
class PackSet;
}

namespace sarovel::services::history {

struct PathVersion {
  enum State : uint8_t {
    kUnknown = 0,  // a tree on the way could not be read here, or not as a tree: libgit2 tells
    kAbsent,       // the tree does not hold the path (or a part of it is not a folder)
    kPresent,
  };
  State state = kUnknown;
  uint32_t mode = 0;
  RawOid id{};
  // Whether the two certainly hold the same entry (both present with one id and mode).
  bool same_as(const PathVersion& o) const {
    return state == kPresent && o.state == kPresent && mode == o.mode && id == o.id;
  }
};

// Reads objects for the resolvers, shared by a walk's threads: the pack set first, then
// `fallback` (loose objects and what else libgit2 reaches), which is called under a lock. Both
// give the raw object and its type.
class SharedObjects {
 public:
  using Fallback = std::function<bool(const RawOid&, std::string&, int&)>;
  SharedObjects(std::shared_ptr<const PackSet> packs, Fallback fallback);
  bool read(const RawOid& id, std::string& data, int& type) const;

 private:
  std::shared_ptr<const PackSet> packs_;
  Fallback fallback_;
  mutable std::mutex lock_;
};

// What each folder on the path (below the root) answered, by the folder's id and depth, shared
// by the threads of one walk: a folder is read once, however many commits and threads meet it.
class PathMemo {
 public:
  explicit PathMemo(std::size_t depths) {
    for (auto& s : shards_) s.maps.resize(depths);
  }
  std::optional<PathVersion> find(std::size_t depth, const RawOid& folder) const;
  void keep(std::size_t depth, const RawOid& folder, const PathVersion& v);

 private:
  static constexpr std::size_t kShards = 32;
  struct Shard {
    mutable std::mutex lock;
    std::vector<std::unordered_map<RawOid, PathVersion, RawOidHash>> maps;  // per depth
  };
  static std::size_t shard_of(std::size_t depth, const RawOid& folder) {
    return (RawOidHash()(folder) ^ depth) % kShards;
  }
  Shard shards_[kShards];
};

// One thread's reader of the path's entry in a commit's tree.
class PathResolver {
 public:
  // `parts`: the path's parts, none empty.
  PathResolver(const std::vector<std::string>* parts, const SharedObjects* source, PathMemo* shared)
      : parts_(parts), source_(source), shared_(shared), own_(parts->size()) {}
  PathVersion in_tree(const RawOid& root);
  // The same with the root tree's raw object at hand.
  PathVersion in_root(std::string_view root);

 private:
  const std::vector<std::string>* parts_;
  const SharedObjects* source_;
  PathMemo* shared_;
  // this thread's copy of what it met, asked first: most commits hold a folder met just before
  std::vector<std::unordered_map<RawOid, PathVersion, RawOidHash>> own_;
  std::string buf_;
};

// The path's parts when it is spelled plainly (no empty, leading or trailing part); none
// otherwise, for such a path is left to libgit2's own lookup.
std::optional<std::vector<std::string>> plain_path_parts(std::string_view path);

// The root trees of the index's commits: from the commit-graph file's `layers` where the
// index's positions are the file's own (an index read from it), else from the commit object.
class RootTrees {
 public:
  RootTrees(std::vector<commit_files::GraphLayer> layers, std::shared_ptr<const CommitIndex> index,
            const SharedObjects* source);
  // False when the commit cannot be read here.
  bool tree_of(uint32_t pos, RawOid& tree) const;

 private:
  std::vector<commit_files::GraphLayer> layers_;
  std::vector<uint32_t> starts_;  // each layer's first position
  uint32_t graph_total_ = 0;
  std::shared_ptr<const CommitIndex> index_;
  const SharedObjects* source_;
};

}  // namespace sarovel::services::history
