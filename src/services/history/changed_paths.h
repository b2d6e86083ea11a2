#pragma once
// The changed-path Bloom filters that `git commit-graph write --changed-paths` stores beside
// each commit of the commit-graph file: which paths the commit changes against its first
// parent, with false positives and no false negatives. A history of one path reads them to pass
// over nearly every commit without reading its trees, as git's own walk does.
#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/history/commit_files.h"

namespace sarovel::services::history {

class ChangedPathFilters {
 public:
  // The repository's filters, asked about `path` (a path inside the tree, as git spells it);
  // none when its commit-graph file holds none, when git is told not to read the file or its
  // filters, or when grafts, a shallow history or replacement refs change what the commits'
  // first parents are.
  static std::optional<ChangedPathFilters> open(git_repository* repo, std::string_view path);
  // The same from the commit-graph layers read already, for a caller that found no grafts, no
  // shallow history and no replacement refs in force.
  static std::optional<ChangedPathFilters> from_layers(
      git_repository* repo, std::string_view path,
      const std::vector<commit_files::GraphLayer>& layers);

  // False only when the commit's filter says that it leaves the path as its first parent has
  // it (a root commit: that it does not hold it); true for a commit without a filter.
  bool maybe_changed(const git_oid& commit) const;
  // The same for a commit that is likely at `position` of the file's commits (its layers one
  // after another, as the commit index reads them), which spares the search when it is there.
  bool maybe_changed(const git_oid& commit, uint32_t position) const;

  // The first 32-bit murmur3 hash of `data` with `seed`, as git's filters of version 2 hash
  // paths (version 1 differs only for bytes from 0x80 up).
  static uint32_t murmur3(uint32_t seed, std::string_view data);

 private:
  struct Layer {
    commit_files::GraphLayer graph;
    uint32_t hashes = 0;  // how many bit positions a path sets; 0: this layer cannot tell
  };
  bool filter_says(const Layer& l, uint32_t pos) const;
  std::vector<Layer> layers_;
  // The hash pairs of the path and of each folder that holds it, the path first: git puts the
  // folders of every changed path into the filter too, so each must be there.
  std::vector<std::pair<uint32_t, uint32_t>> keys_;
};

}  // namespace sarovel::services::history
