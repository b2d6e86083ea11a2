#pragma once
#include <git2.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ipc/result.h"
#include "services/history/commit_files.h"
#include "services/history/commit_index.h"
#include "services/history/graph_refs.h"
#include "services/history/topo_walk.h"

namespace sarovel::services::graph_plan {

// What every build from the commit index starts from: the labels, the walk over the rows'
// commits and the layout keys of the commits it meets.
struct GraphPlan {
  std::shared_ptr<const CommitIndex> index;
  std::unique_ptr<TopoTimeWalk> walk;
  graph_refs::Labels labels;
  commit_files::Replacements targets;  // the commit each replaced one is shown as
  // Layout keys numbered in order of appearance, so that the layout's tables stay as small
  // as the rows rather than the whole index.
  bool flat_keys = false;
  std::vector<uint32_t> key_table;
  std::unordered_map<uint32_t, uint32_t> key_map;
  uint32_t keys_given = 0;
  bool count_all = false;  // the walk has counted every reachable commit

  uint32_t key_of(uint32_t pos) {
    if (flat_keys) {
      uint32_t& k = key_table[pos];
      if (k == UINT32_MAX) k = keys_given++;
      return k;
    }
    auto [it, added] = key_map.emplace(pos, keys_given);
    if (added) ++keys_given;
    return it->second;
  }
  // The next row's commit, its key and its parents' keys; false at the end. `parent_ids`, when
  // given, receives the parents as the index holds them: as git reads them (grafts, a shallow
  // boundary, replacements and the commit-graph file applied), which is what the row shows.
  bool next(git_oid& id, uint32_t& key, std::vector<uint32_t>& parents, std::vector<RawOid>* parent_ids = nullptr) {
    uint32_t pos = walk->next();
    if (pos == CommitIndex::npos) return false;
    id = graph_refs::to_git(index->id(pos));
    key = key_of(pos);
    parents.clear();
    if (parent_ids) parent_ids->clear();
    for (uint32_t p : index->parents(pos)) {
      parents.push_back(key_of(p));
      if (parent_ids) parent_ids->push_back(index->id(p));
    }
    return true;
  }
};

// The plan, or null when the index cannot be built and libgit2's walk is to be used instead.
Result<std::unique_ptr<GraphPlan>> plan_graph(git_repository* repo, uint32_t max_commits);

}  // namespace sarovel::services::graph_plan
