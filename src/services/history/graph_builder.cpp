#include "services/history/graph_builder.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "ipc/errors.h"
#include "services/history/commit_files.h"
#include "services/history/graph_lanes.h"
#include "services/history/graph_plan.h"
#include "services/history/graph_refs.h"
#include "services/history/graph_rows.h"
#include "services/history/worker_threads.h"
#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"

namespace sarovel::services {

using namespace graph_refs;
using namespace graph_rows;
using graph_plan::GraphPlan;
using graph_plan::plan_graph;

namespace {

// The rows, edges, stashes and counts once the row order is known. `next` gives the next
// commit id and its layout key and parent keys, or false at the end, and with
// `index_parents` the parents each row shows (else a row shows its object's).
// `failure` receives the first commit of a row that could not be read: a graph that closed up
// round it would draw its children onto the wrong parents, so the caller fails the build.
// A commit in `targets` is drawn with its replacement's message and author, as git shows it
// (its parents, the replacement's, are the index's).
template <class Next>
models::CommitGraph assemble(git_repository* repo, uint32_t max_commits, Labels& labels,
                             std::string& failure, Next&& next,
                             const commit_files::Replacements* targets = nullptr, bool index_parents = false) {
  models::CommitGraph g;
  // The stash rows name their parents' rows: note the rows of those parents on the way.
  std::vector<StashEntry> stash_entries = read_stashes(repo);
  std::unordered_map<RawOid, uint32_t, RawOidHash> stash_parent_rows;
  for (const auto& s : stash_entries)
    if (s.parent) stash_parent_rows.emplace(raw(&*s.parent), UINT32_MAX);

  LaneState lanes;
  std::vector<uint32_t> row_of_key;  // UINT32_MAX: no row
  std::vector<uint32_t> keys_of_row;
  std::vector<uint32_t> parent_keys_flat;
  std::vector<uint32_t> parent_keys_off{0};
  struct Item {
    uint32_t key;
    uint32_t parents_begin, parents_end;  // in `item_parents`
  };
  std::vector<git_oid> batch_ids, read_ids;
  std::vector<Item> batch;
  std::vector<uint32_t> item_parents;
  std::vector<RawOid> item_parent_ids, parent_ids;
  std::vector<uint32_t> item_parent_ids_off;
  std::vector<uint8_t> ok;
  git_oid id;
  uint32_t key;
  std::vector<uint32_t> parent_keys;
  bool exhausted = false;
  uint32_t row = 0;
  while (!exhausted && row < max_commits) {
    // Take as many items as rows are still open (a commit that cannot be read takes none,
    // so a short batch is followed by another), read them, then lay them out in order.
    size_t want = std::min<size_t>(max_commits - row, size_t(1) << 16);
    batch_ids.clear();
    batch.clear();
    item_parents.clear();
    item_parent_ids.clear();
    item_parent_ids_off.assign(1, 0);
    while (batch.size() < want) {
      if (!next(id, key, parent_keys, parent_ids)) {
        exhausted = true;
        break;
      }
      item_parent_ids.insert(item_parent_ids.end(), parent_ids.begin(), parent_ids.end());
      item_parent_ids_off.push_back(static_cast<uint32_t>(item_parent_ids.size()));
      batch_ids.push_back(id);
      uint32_t b = static_cast<uint32_t>(item_parents.size());
      item_parents.insert(item_parents.end(), parent_keys.begin(), parent_keys.end());
      batch.push_back(Item{key, b, static_cast<uint32_t>(item_parents.size())});
    }
    {
      std::vector<RawOid> rows(batch_ids.size());
      for (size_t i = 0; i < batch_ids.size(); ++i) rows[i] = raw(&batch_ids[i]);
      settle_rows(repo, labels, rows.data(), rows.size());
    }
    // Read straight into the rows; the few unreadable ones are closed up afterwards.
    size_t first = g.nodes.size();
    if (first + batch.size() > g.nodes.capacity())
      g.nodes.reserve(std::max(first + batch.size(), g.nodes.capacity() * 2));
    g.nodes.resize(first + batch.size());
    if (targets && !targets->empty()) {
      // A replaced commit's row is read from its replacement and keeps its own id.
      read_ids.resize(batch_ids.size());
      for (size_t i = 0; i < batch_ids.size(); ++i) read_ids[i] = to_git(object_of(targets, raw(&batch_ids[i])));
      fill_nodes(repo, read_ids, g.nodes.data() + first, ok);
      for (size_t i = 0; i < batch_ids.size(); ++i)
        if (ok[i] && std::memcmp(read_ids[i].id, batch_ids[i].id, 20) != 0) show_as(g.nodes[first + i], raw(&batch_ids[i]));
    } else {
      fill_nodes(repo, batch_ids, g.nodes.data() + first, ok);
    }
    size_t kept = first;
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!ok[i]) {
        if (failure.empty()) failure = "Cannot read commit " + oid_hex(&batch_ids[i]);
        continue;
      }
      models::GraphNode& n = g.nodes[kept];
      if (kept != first + i) n = std::move(g.nodes[first + i]);
      ++kept;
      const Item& it = batch[i];
      RawOid rid = raw(&batch_ids[i]);
      if (auto b = labels.branches->find(rid); b != labels.branches->end()) n.branches = b->second;
      if (auto t = labels.tags.find(rid); t != labels.tags.end()) n.tags = t->second;
      if (index_parents) {
        n.parents.clear();
        for (uint32_t k = item_parent_ids_off[i]; k < item_parent_ids_off[i + 1]; ++k) {
          git_oid o = to_git(item_parent_ids[k]);
          n.parents.push_back(oid_hex(&o));
        }
        n.is_merge = n.parents.size() >= 2;
      }
      std::span<const uint32_t> ps(item_parents.data() + it.parents_begin, it.parents_end - it.parents_begin);
      n.lane = lanes.place(it.key, ps);
      n.x = n.lane * 30.0 + 20.0;
      n.y = row * 50.0 + 30.0;
      if (it.key >= row_of_key.size()) row_of_key.resize(std::max<size_t>(it.key + 1, row_of_key.size() * 2), UINT32_MAX);
      if (row_of_key[it.key] == UINT32_MAX) row_of_key[it.key] = row;
      if (!stash_parent_rows.empty())
        if (auto sp = stash_parent_rows.find(rid); sp != stash_parent_rows.end() && sp->second == UINT32_MAX)
          sp->second = row;
      parent_keys_flat.insert(parent_keys_flat.end(), ps.begin(), ps.end());
      parent_keys_off.push_back(static_cast<uint32_t>(parent_keys_flat.size()));
      ++row;
    }
    g.nodes.resize(kept);
  }
  // One commit past the last row tells whether the history goes on.
  g.has_more = !exhausted && next(id, key, parent_keys, parent_ids);
  // Edges: counted per row first, so that long graphs can write them on several threads.
  const uint32_t rows = static_cast<uint32_t>(g.nodes.size());
  auto parent_row = [&](uint32_t k) {
    uint32_t pk = parent_keys_flat[k];
    return pk < row_of_key.size() ? row_of_key[pk] : UINT32_MAX;
  };
  std::vector<uint32_t> edge_off(rows + 1, 0);
  for (uint32_t r = 0; r < rows; ++r) {
    uint32_t n = 0;
    for (uint32_t k = parent_keys_off[r]; k < parent_keys_off[r + 1]; ++k) n += parent_row(k) != UINT32_MAX;
    edge_off[r + 1] = edge_off[r] + n;
  }
  g.edges.resize(edge_off[rows]);
  auto write_edges = [&](uint32_t from, uint32_t to) {
    for (uint32_t r = from; r < to; ++r) {
      uint32_t e = edge_off[r];
      const auto& child = g.nodes[r];
      for (uint32_t k = parent_keys_off[r]; k < parent_keys_off[r + 1]; ++k) {
        uint32_t pr = parent_row(k);
        if (pr == UINT32_MAX) continue;
        const auto& parent = g.nodes[pr];
        g.edges[e++] = models::GraphEdge{child.oid, parent.oid, child.lane, parent.lane,
                                         GRAPH_PALETTE[static_cast<size_t>(child.lane % 10)]};
      }
    }
  };
  if (rows < kParallelFrom) {
    write_edges(0, rows);
  } else {
    unsigned hw = std::thread::hardware_concurrency();
    uint32_t parts = static_cast<uint32_t>(std::min<size_t>({hw ? hw : 1, 8, rows / 1024}));
    if (!history::run_workers(parts, [&](size_t p) {
          write_edges(uint32_t(uint64_t(rows) * p / parts), uint32_t(uint64_t(rows) * (p + 1) / parts));
        }))
      if (failure.empty()) failure = "The graph could not be laid out: a worker failed";
  }
  g.stashes = stash_nodes(stash_entries, stash_parent_rows);
  g.lane_count = lanes.next_lane() + 1;
  g.total_commits = rows;
  return g;
}

}  // namespace

Result<models::CommitGraph> build_commit_graph_revwalk(git_repository* repo, uint32_t max_commits) {
  git_revwalk* walk = nullptr;
  int rc = git_revwalk_new(&walk, repo);
  if (rc < 0) return Err{git_error_text(rc)};
  std::unique_ptr<git_revwalk, void (*)(git_revwalk*)> guard(walk, git_revwalk_free);
  rc = git_revwalk_sorting(walk, GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
  if (rc < 0) return Err{git_error_text(rc)};
  std::vector<RawOid> tips = starting_points(repo);
  for (const auto& t : tips) {
    git_oid o = to_git(t);
    if (git_revwalk_push(walk, &o) < 0) git_error_clear();
  }
  if (auto head = detached_head(repo)) {
    git_oid h = to_git(*head);
    std::vector<git_oid> from;
    for (const auto& t : tips) from.push_back(to_git(t));
    int reached = from.empty() ? 0 : git_graph_reachable_from_any(repo, &h, from.data(), from.size());
    if (reached == 0 && git_revwalk_push(walk, &h) < 0) git_error_clear();
    git_error_clear();
  }
  Labels labels;
  Status st = read_labels(repo, labels);
  if (!st.ok()) return st.take_error();

  std::unordered_map<RawOid, uint32_t, RawOidHash> keys;
  auto key_of = [&](const git_oid* o) {
    auto [it, _] = keys.emplace(raw(o), static_cast<uint32_t>(keys.size()));
    return it->second;
  };
  std::string failure;
  auto g = assemble(repo, max_commits, labels, failure, [&](git_oid& id, uint32_t& key, std::vector<uint32_t>& parents,
                                                           std::vector<RawOid>&) {
    for (;;) {
      if (!failure.empty()) return false;
      int r = git_revwalk_next(&id, walk);
      if (r == GIT_ITEROVER) return false;
      if (r < 0) {
        // libgit2 prepares the whole walk on the first call and fails it as a whole.
        failure = git_error_text(r);
        return false;
      }
      git_commit* c = nullptr;
      if (int rc = git_commit_lookup(&c, repo, &id); rc < 0) {
        failure = "Cannot read commit " + oid_hex(&id) + ": " + git_error_text(rc);
        return false;
      }
      key = key_of(&id);
      parents.clear();
      for (unsigned i = 0; i < git_commit_parentcount(c); ++i) parents.push_back(key_of(git_commit_parent_id(c, i)));
      git_commit_free(c);
      return true;
    }
  });
  if (!failure.empty()) return Err{failure};
  return g;
}

namespace {

Result<models::CommitGraph> build_graph(git_repository* repo, uint32_t max_commits) {
  auto planned = plan_graph(repo, max_commits);
  if (!planned) return planned.take_error();
  std::unique_ptr<GraphPlan> plan = std::move(planned).value();
  if (!plan) return build_commit_graph_revwalk(repo, max_commits);
  std::string failure;
  auto g = assemble(
      repo, max_commits, plan->labels, failure,
      [&](git_oid& id, uint32_t& key, std::vector<uint32_t>& parents, std::vector<RawOid>& parent_ids) {
        return plan->next(id, key, parents, &parent_ids);
      },
      &plan->targets, true);
  if (!failure.empty()) return Err{failure};
  return g;
}

}  // namespace

Result<models::CommitGraph> build_commit_graph(git_repository* repo, uint32_t max_commits) {
  return build_graph(repo, max_commits);
}

}  // namespace sarovel::services
