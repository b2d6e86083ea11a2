#include "services/history/graph_builder.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "ipc/errors.h"
#include "ipc/json.h"
#include "ipc/joined_text.h"
#include "services/history/commit_index.h"
#include "services/history/commit_parse.h"
#include "services/history/graph_json.h"
#include "services/history/graph_lanes.h"
#include "services/history/graph_refs.h"
#include "services/history/pack_reader.h"
#include "services/history/commit_files.h"
#include "services/history/topo_walk.h"
#include "services/history/worker_threads.h"
#include "services/repository/git_service.h"

namespace sarovel::services {

using namespace graph_refs;

namespace {

// Fills everything of a node that comes from the commit object; gives false when it cannot
// be looked up (no row).
bool fill_node(git_repository* repo, const git_oid* id, models::GraphNode& n) {
  git_commit* c = nullptr;
  if (git_commit_lookup(&c, repo, id) < 0) {
    git_error_clear();
    return false;
  }
  n.oid = oid_hex(id);
  n.short_oid = n.oid.substr(0, 7);
  n.message = utf8_or_empty(git_commit_summary(c));
  if (const char* body = git_commit_body(c); body && is_valid_utf8(body)) n.body = body;
  git_error_clear();
  if (const git_signature* a = git_commit_author(c)) {
    n.author = utf8_or_empty(a->name);
    n.email = utf8_or_empty(a->email);
  }
  n.timestamp = git_commit_time(c);
  unsigned count = git_commit_parentcount(c);
  n.parents.reserve(count);
  for (unsigned i = 0; i < count; ++i) n.parents.push_back(oid_hex(git_commit_parent_id(c, i)));
  n.is_merge = count >= 2;
  // The signature header is what extracting the signature finds; it is not verified here.
  git_buf sig = GIT_BUF_INIT;
  if (git_commit_header_field(&sig, c, "gpgsig") == 0)
    n.signature = models::SignatureInfo{models::SignatureStatus::Unknown, std::nullopt, std::nullopt};
  else
    git_error_clear();
  git_buf_dispose(&sig);
  git_commit_free(c);
  return true;
}

struct RepoFree {
  void operator()(git_repository* r) const { git_repository_free(r); }
};

// Below this many commits one thread reads them all; above it each worker opens its own
// repository handle (libgit2 handles are not shared between threads) and reads a share.
constexpr size_t kParallelFrom = 4096;

// Fills the nodes of `ids` (their commit parts) into nodes[0..]; ok[i] tells whether commit i
// was readable.
void fill_nodes(git_repository* repo, const std::vector<git_oid>& ids, models::GraphNode* nodes,
                std::vector<uint8_t>& ok) {
  ok.assign(ids.size(), 0);
  if (ids.size() < kParallelFrom) {
    for (size_t i = 0; i < ids.size(); ++i) ok[i] = fill_node(repo, &ids[i], nodes[i]);
    return;
  }
  unsigned hw = std::thread::hardware_concurrency();
  size_t workers = std::min<size_t>({hw ? hw : 1, 8, ids.size() / 1024});
  // Every worker, this thread included, reads through its own handle with the pack files in
  // front (libgit2's own pack reading serializes the threads on one lock). Each opens and
  // frees its handle itself: both cost milliseconds with a large configuration or cache.
  std::shared_ptr<const PackSet> packs = PackSet::cached(std::string(git_repository_commondir(repo)) + "objects/");
  std::string path = git_repository_path(repo);
  // Interleaved blocks, so that every worker gets recent and old commits alike.
  constexpr size_t kBlock = 256;
  std::atomic<size_t> next_block{0};
  auto work = [&](bool main_thread) {
    git_repository* own = nullptr;
    if (git_repository_open_ext(&own, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
      own = nullptr;
      git_error_clear();
      if (!main_thread) return;  // the others share out the blocks
    }
    std::unique_ptr<git_repository, RepoFree> guard(own);
    if (own) PackSet::attach(packs, own);
    git_repository* r = own ? own : repo;
    for (;;) {
      size_t start = next_block.fetch_add(kBlock);
      if (start >= ids.size()) break;
      size_t end = std::min(ids.size(), start + kBlock);
      for (size_t i = start; i < end; ++i) ok[i] = fill_node(r, &ids[i], nodes[i]);
    }
    git_error_clear();
  };
  // a block a failed worker left unread stays unreadable, and fails the graph with its name
  history::run_workers(workers, [&](size_t w) { work(w == 0); });
}

}  // namespace

namespace {

// The stash rows, which name the rows of their parents.
struct StashEntry {
  size_t index;
  git_oid id;
  std::string message;
  int64_t time;
  std::optional<git_oid> parent;
};

std::vector<StashEntry> read_stashes(git_repository* repo) {
  std::vector<StashEntry> out;
  git_reflog* reflog = nullptr;
  if (read_kept_reflog(&reflog, repo, "refs/stash") != 0 || !reflog) {
    git_error_clear();
    return out;
  }
  size_t count = git_reflog_entrycount(reflog);
  for (size_t i = 0; i < count; ++i) {
    const git_reflog_entry* e = git_reflog_entry_byindex(reflog, i);
    const git_oid* sid = git_reflog_entry_id_new(e);
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, sid) < 0) {
      git_error_clear();
      continue;
    }
    StashEntry s{i, *sid, {}, git_commit_time(c), std::nullopt};
    if (git_commit_parentcount(c) > 0) s.parent = *git_commit_parent_id(c, 0);
    const char* msg = git_reflog_entry_message(e);
    s.message = msg ? path_to_string(msg) : "stash";
    out.push_back(std::move(s));
    git_commit_free(c);
  }
  git_reflog_free(reflog);
  return out;
}

// The stash rows as the graph gives them; `parent_rows` holds the row of each stash's parent
// (UINT32_MAX where the parent is not drawn). The entries' messages are moved out.
std::vector<models::StashNode> stash_nodes(std::vector<StashEntry>& entries,
                                           const std::unordered_map<RawOid, uint32_t, RawOidHash>& parent_rows) {
  std::vector<models::StashNode> out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    models::StashNode s;
    s.index = e.index;
    s.oid = oid_hex(&e.id);
    s.short_oid = s.oid.substr(0, 7);
    if (e.parent) {
      s.parent_oid = oid_hex(&*e.parent);
      if (auto r = parent_rows.find(raw(&*e.parent)); r != parent_rows.end() && r->second != UINT32_MAX)
        s.parent_index = r->second;
    }
    s.message = std::move(e.message);
    s.timestamp = e.time;
    out.push_back(std::move(s));
  }
  return out;
}

// The rows, edges, stashes and counts once the row order is known. `next` gives the next
// commit id and its layout key and parent keys, or false at the end.
// `failure` receives the first commit of a row that could not be read: a graph that closed up
// round it would draw its children onto the wrong parents, so the caller fails the build.
// A commit in `replaced` is drawn with its replacement's parents, as git shows it; the commit
// object itself still names its own.
template <class Next>
models::CommitGraph assemble(git_repository* repo, uint32_t max_commits, const Labels& labels,
                             std::string& failure, Next&& next,
                             const commit_files::Grafts* replaced = nullptr) {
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
  std::vector<git_oid> batch_ids;
  std::vector<Item> batch;
  std::vector<uint32_t> item_parents;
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
    while (batch.size() < want) {
      if (!next(id, key, parent_keys)) {
        exhausted = true;
        break;
      }
      batch_ids.push_back(id);
      uint32_t b = static_cast<uint32_t>(item_parents.size());
      item_parents.insert(item_parents.end(), parent_keys.begin(), parent_keys.end());
      batch.push_back(Item{key, b, static_cast<uint32_t>(item_parents.size())});
    }
    // Read straight into the rows; the few unreadable ones are closed up afterwards.
    size_t first = g.nodes.size();
    if (first + batch.size() > g.nodes.capacity())
      g.nodes.reserve(std::max(first + batch.size(), g.nodes.capacity() * 2));
    g.nodes.resize(first + batch.size());
    fill_nodes(repo, batch_ids, g.nodes.data() + first, ok);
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
      if (auto b = labels.branches.find(rid); b != labels.branches.end()) n.branches = b->second;
      if (auto t = labels.tags.find(rid); t != labels.tags.end()) n.tags = t->second;
      if (replaced && !replaced->empty())
        if (auto r = replaced->find(rid); r != replaced->end()) {
          n.parents.clear();
          for (const auto& p : r->second) {
            git_oid o = to_git(p);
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
  g.has_more = !exhausted && next(id, key, parent_keys);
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
  auto g = assemble(repo, max_commits, labels, failure, [&](git_oid& id, uint32_t& key, std::vector<uint32_t>& parents) {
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

// What every build from the commit index starts from: the labels, the walk over the rows'
// commits and the layout keys of the commits it meets.
struct GraphPlan {
  std::shared_ptr<const CommitIndex> index;
  std::unique_ptr<TopoTimeWalk> walk;
  Labels labels;
  commit_files::Grafts replaced;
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
  // The next row's commit, its key and its parents' keys; false at the end.
  bool next(git_oid& id, uint32_t& key, std::vector<uint32_t>& parents) {
    uint32_t pos = walk->next();
    if (pos == CommitIndex::npos) return false;
    id = to_git(index->id(pos));
    key = key_of(pos);
    parents.clear();
    for (uint32_t p : index->parents(pos)) parents.push_back(key_of(p));
    return true;
  }
};

// The plan, or null when the index cannot be built and libgit2's walk is to be used instead.
Result<std::unique_ptr<GraphPlan>> plan_graph(git_repository* repo, uint32_t max_commits) {
  // A first build reads the stored index while the references are listed.
  std::thread preload = CommitIndex::preload(repo);
  RefListing refs;
  Status listed = list_refs(repo, refs);
  if (preload.joinable()) preload.join();
  if (!listed.ok()) return listed.take_error();
  // Every object from here on (tags, then rows) through one map of the pack files: libgit2's
  // own reading maps them a second time, with its own resident pages.
  PackSet::attach(PackSet::cached(std::string(git_repository_commondir(repo)) + "objects/"), repo);

  // Starting points: branch targets that are commits. A target the index already holds is
  // one; only the others are checked in the object database.
  std::shared_ptr<const CommitIndex> known = CommitIndex::current(repo);
  git_odb* odb = nullptr;
  std::vector<RawOid> tips;
  tips.reserve(refs.branches.size());
  std::optional<RawOid> unreadable;  // the first branch target that is no object here
  for (const auto& b : refs.branches) {
    if (!b.target) continue;
    if (known && known->find(*b.target) != CommitIndex::npos) {
      tips.push_back(*b.target);
      continue;
    }
    if (!odb && git_repository_odb(&odb, repo) < 0) {
      git_error_clear();
      break;
    }
    git_oid o = to_git(*b.target);
    size_t len;
    git_object_t otype;
    int rc = git_odb_read_header(&len, &otype, odb, &o);
    if (rc == 0 && otype == GIT_OBJECT_COMMIT) tips.push_back(*b.target);
    else git_error_clear();
    if (rc < 0 && !unreadable) unreadable = *b.target;
  }
  git_odb_free(odb);
  known.reset();
  // Branches none of whose commits can be read (a pack that fails its checks) are no empty
  // history: git refuses them as bad objects.
  if (tips.empty() && unreadable && !detached_head(repo)) {
    const git_oid bad = to_git(*unreadable);
    return Err{"Cannot read commit " + oid_hex(&bad)};
  }

  std::optional<RawOid> head = detached_head(repo);
  std::vector<RawOid> wanted = tips;
  if (head) wanted.push_back(*head);
  auto index_r = CommitIndex::for_tips(repo, wanted);
  if (!index_r.ok()) {
    git_error_clear();
    // A damaged commit fails libgit2's walk too, only without its name.
    if (index_r.error().rfind("Cannot read commit ", 0) == 0) return index_r.take_error();
    return std::unique_ptr<GraphPlan>();
  }
  auto plan = std::make_unique<GraphPlan>();
  plan->index = std::move(index_r).value();
  const CommitIndex& index = *plan->index;

  // Branch labels (the HEAD branch by name and target), then tag labels.
  {
    std::optional<RawOid> head_id;
    std::string head_short;
    git_reference* head_ref = nullptr;
    if (git_repository_head(&head_ref, repo) == 0) {
      if (const git_oid* t = git_reference_target(head_ref)) head_id = raw(t);
      if (const char* s = git_reference_shorthand(head_ref)) head_short = s;
      git_reference_free(head_ref);
    } else {
      git_error_clear();
    }
    for (const auto& b : refs.branches) {
      if (!b.target) continue;
      models::BranchRef label;
      label.name = b.name;
      label.is_remote = b.is_remote;
      label.is_head = !b.is_remote && head_id && *head_id == *b.target && head_short == b.name;
      plan->labels.branches[*b.target].push_back(std::move(label));
    }
  }
  tag_labels(repo, refs, &index, plan->labels);

  std::vector<uint32_t> pushed;
  pushed.reserve(tips.size() + 1);
  for (const auto& t : tips) pushed.push_back(index.find(t));
  // The rows' commits come from the pack files through this handle too.
  PackSet::attach(PackSet::cached(std::string(git_repository_commondir(repo)) + "objects/"), repo);

  bool count_all = max_commits >= index.size();
  plan->count_all = count_all;
  plan->walk = std::make_unique<TopoTimeWalk>(index, pushed, count_all);
  if (head) {
    uint32_t h = index.find(*head);
    if (!plan->walk->reaches(h)) {
      pushed.push_back(h);
      plan->walk = std::make_unique<TopoTimeWalk>(index, pushed, count_all);
    }
  }
  plan->flat_keys = max_commits >= (1u << 16);
  if (plan->flat_keys) plan->key_table.assign(index.size(), UINT32_MAX);
  else plan->key_map.reserve(size_t(max_commits) * 2 + 16);
  std::string replace_key;
  commit_files::add_replacements(repo, plan->replaced, replace_key);
  return plan;
}

Result<models::CommitGraph> build_graph(git_repository* repo, uint32_t max_commits) {
  auto planned = plan_graph(repo, max_commits);
  if (!planned) return planned.take_error();
  std::unique_ptr<GraphPlan> plan = std::move(planned).value();
  if (!plan) return build_commit_graph_revwalk(repo, max_commits);
  std::string failure;
  auto g = assemble(repo, max_commits, plan->labels, failure, [&](git_oid& id, uint32_t& key, std::vector<uint32_t>& parents) {
    return plan->next(id, key, parents);
  }, &plan->replaced);
  if (!failure.empty()) return Err{failure};
  return g;
}


constexpr char kHexDigits[] = "0123456789abcdef";

void put_hex(std::string& out, const RawOid& id) {
  out.resize(40);
  for (size_t i = 0; i < 20; ++i) {
    out[2 * i] = kHexDigits[id.b[i] >> 4];
    out[2 * i + 1] = kHexDigits[id.b[i] & 15];
  }
}

// A reader's own buffers, kept from row to row so that a row costs no allocation once they
// have grown.
struct RowScratch {
  std::string object;
  std::string summary;
  CommitFields fields;
  models::GraphNode node;
  std::unique_ptr<git_repository, RepoFree> own;  // for what the plain reader leaves to libgit2
  bool open_failed = false;
};

// Fills a row's commit fields from the object's bytes as libgit2 would give them; false when
// the object is not a plain commit in the pack files.
bool fill_plain(const PackSet& packs, const RawOid& id, RowScratch& s) {
  int type = 0;
  if (!packs.read(id, s.object, type) || type != 1) return false;
  if (!parse_plain_commit(s.object, s.fields)) return false;
  models::GraphNode& n = s.node;
  put_hex(n.oid, id);
  n.short_oid.assign(n.oid, 0, 7);
  commit_summary(s.fields.message, s.summary);
  if (is_valid_utf8(s.summary)) n.message.assign(s.summary);
  else n.message.clear();
  std::string_view body;
  if (commit_body(s.fields.message, body) && is_valid_utf8(body)) {
    if (!n.body) n.body.emplace();
    n.body->assign(body);
  } else {
    n.body.reset();
  }
  if (is_valid_utf8(s.fields.author_name)) n.author.assign(s.fields.author_name);
  else n.author.clear();
  if (is_valid_utf8(s.fields.author_email)) n.email.assign(s.fields.author_email);
  else n.email.clear();
  n.timestamp = s.fields.committer_time;
  n.parents.resize(s.fields.parents.size());
  for (size_t i = 0; i < s.fields.parents.size(); ++i) n.parents[i].assign(s.fields.parents[i]);
  n.is_merge = n.parents.size() >= 2;
  if (s.fields.signed_header)
    n.signature = models::SignatureInfo{models::SignatureStatus::Unknown, std::nullopt, std::nullopt};
  else
    n.signature.reset();
  return true;
}

// The graph's text from the commit index, a batch of rows at a time: the rows are placed in
// their lanes in order, then read and written by several threads, each a block of rows; the
// blocks are the pieces given out. What is kept from row to row is a row's id and lane and its
// parents' layout keys, for the edges written after the last row.
class IndexGraphText final : public CommitGraphText {
 public:
  IndexGraphText(git_repository* repo, uint32_t max_commits, std::unique_ptr<GraphPlan> plan)
      : repo_(repo), max_commits_(max_commits), plan_(std::move(plan)) {
    stashes_ = read_stashes(repo_);
    for (const auto& s : stashes_)
      if (s.parent) stash_parent_rows_.emplace(raw(&*s.parent), UINT32_MAX);
    objects_ = std::string(git_repository_commondir(repo_)) + "objects/";
    packs_ = PackSet::cached(objects_);
    // Shallow histories and grafts change a commit's parents in libgit2's reading.
    std::error_code ec;
    plain_ = git_repository_is_shallow(repo_) == 0 &&
             !std::filesystem::exists(std::string(git_repository_commondir(repo_)) + "info/grafts", ec);
    git_error_clear();
    rows_expected_ = std::min<uint32_t>(max_commits_, plan_->index->size());
  }

  uint32_t rows_expected() const override { return rows_expected_; }
  const std::string& error() const override { return failure_; }

  bool next(std::string& out) override {
    out.clear();
    for (;;) {
      if (!failure_.empty()) return false;
      if (!ready_.empty()) {
        out.swap(ready_.front());
        ready_.pop_front();
        return true;
      }
      switch (phase_) {
        case Phase::Rows:
          if (!lay_out_batch()) write_edges();
          break;
        case Phase::Tail:
          write_tail();
          break;
        case Phase::Done:
          return false;
      }
    }
  }

  // Lays out the first batch, so that what fails there fails before anything is sent. When the
  // rows go on to the end of the history, a commit missing further down fails here too: the
  // rest of the rows are laid out without their text, so that the commit named is the one that
  // the whole text names.
  bool start() {
    ready_.push_back(R"({"nodes":[)");
    if (plan_->count_all && rows_expected_ > kBatch && some_commit_missing()) {
      while (failure_.empty() && lay_out_batch()) ready_.clear();
      if (failure_.empty()) failure_ = "Cannot read commit " + missing_;
      return false;
    }
    if (!lay_out_batch()) write_edges();
    return failure_.empty();
  }

 private:
  enum class Phase { Rows, Tail, Done };
  static constexpr size_t kBatch = size_t(1) << 12;
  // Rows read before the pack files' pages are first given back, and between two releases.
  static constexpr uint32_t kDropPagesFrom = uint32_t(1) << 15;
  static constexpr uint32_t kDropPagesEvery = uint32_t(1) << 14;
  static constexpr size_t kBlock = 256;

  // Runs `work(block, scratch)` for blocks [0, count), on several threads when there are many.
  template <class Work>
  void in_blocks(size_t count, size_t items, Work&& work) {
    if (count == 0) return;
    unsigned hw = std::thread::hardware_concurrency();
    size_t workers = items < kParallelFrom ? 1 : std::max<size_t>(1, std::min<size_t>({hw ? hw : 1, 8, count}));
    if (scratch_.size() < workers) scratch_.resize(workers);
    std::atomic<size_t> next_block{0};
    auto run = [&](size_t w) {
      for (;;) {
        size_t b = next_block.fetch_add(1);
        if (b >= count) break;
        work(b, scratch_[w]);
      }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    try {
      for (size_t w = 1; w < workers; ++w) threads.emplace_back(run, w);
    } catch (const std::system_error&) {
      // fewer threads share the blocks
    }
    run(0);
    for (auto& t : threads) t.join();
  }

  // Whether a commit that the walk reaches is in none of the object stores (asked before the
  // walk's first step, while it tells what it reaches). Cheap next to
  // reading the commits: a lookup in the pack indexes, and only for the others a question to
  // libgit2.
  bool some_commit_missing() {
    const CommitIndex& index = *plan_->index;
    git_odb* odb = nullptr;
    bool missing = false;
    for (uint32_t pos = 0; pos < index.size() && !missing; ++pos) {
      if (!plan_->walk->reaches(pos)) continue;
      const RawOid& id = index.id(pos);
      if (packs_ && packs_->has(id)) continue;
      if (!odb && git_repository_odb(&odb, repo_) < 0) {
        git_error_clear();
        break;
      }
      git_oid o = to_git(id);
      if (!git_odb_exists(odb, &o)) {
        missing = true;
        missing_ = oid_hex(&o);
      }
    }
    git_odb_free(odb);
    git_error_clear();
    return missing;
  }

  // The row's commit into the scratch node: the plain reader first, libgit2 for the rest (on
  // the caller's handle when one thread reads the batch, else on a handle of the reader's own).
  bool read_row(const RawOid& id, RowScratch& s, bool alone) {
    if (plain_ && packs_ && fill_plain(*packs_, id, s)) return true;
    git_repository* r = repo_;
    if (!alone) {
      if (!s.own && !s.open_failed) {
        git_repository* own = nullptr;
        if (git_repository_open_ext(&own, git_repository_path(repo_), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
          git_error_clear();
          s.open_failed = true;
        } else {
          s.own.reset(own);
          if (packs_) PackSet::attach(packs_, own);
        }
      }
      if (!s.own) return false;
      r = s.own.get();
    }
    git_oid o = to_git(id);
    s.node = models::GraphNode{};
    return fill_node(r, &o, s.node);
  }

  // The next batch of rows into `ready_`; false when there were no more rows.
  bool lay_out_batch() {
    if (exhausted_ || row_ >= max_commits_) return false;
    const size_t want = std::min<size_t>(max_commits_ - row_, kBatch);
    const uint32_t first = row_;
    git_oid id;
    uint32_t key;
    while (row_ - first < want) {
      if (!plan_->next(id, key, parent_keys_)) {
        exhausted_ = true;
        break;
      }
      RawOid rid = raw(&id);
      int32_t lane = lanes_.place(key, parent_keys_);
      if (key >= row_of_key_.size()) row_of_key_.resize(std::max<size_t>(key + 1, row_of_key_.size() * 2), UINT32_MAX);
      if (row_of_key_[key] == UINT32_MAX) row_of_key_[key] = row_;
      if (!stash_parent_rows_.empty())
        if (auto sp = stash_parent_rows_.find(rid); sp != stash_parent_rows_.end() && sp->second == UINT32_MAX)
          sp->second = row_;
      parent_keys_flat_.insert(parent_keys_flat_.end(), parent_keys_.begin(), parent_keys_.end());
      parent_keys_off_.push_back(static_cast<uint32_t>(parent_keys_flat_.size()));
      ids_.push_back(rid);
      lanes_of_rows_.push_back(lane);
      ++row_;
    }
    const size_t rows = row_ - first;
    if (rows == 0) return false;
    const size_t blocks = (rows + kBlock - 1) / kBlock;
    std::vector<std::string> text(blocks);
    std::vector<uint32_t> unreadable(blocks, UINT32_MAX);
    in_blocks(blocks, rows, [&](size_t b, RowScratch& s) {
      const uint32_t from = first + uint32_t(b * kBlock);
      const uint32_t to = std::min<uint32_t>(first + uint32_t(rows), from + uint32_t(kBlock));
      std::string& out = text[b];
      out.reserve(kBlock * 1024);
      const bool alone = rows < kParallelFrom;
      for (uint32_t r = from; r < to; ++r) {
        const RawOid& rid = ids_[r];
        if (!read_row(rid, s, alone)) {
          unreadable[b] = r;
          return;
        }
        models::GraphNode& n = s.node;
        if (auto br = plan_->labels.branches.find(rid); br != plan_->labels.branches.end()) n.branches = br->second;
        else n.branches.clear();
        if (auto t = plan_->labels.tags.find(rid); t != plan_->labels.tags.end()) n.tags = t->second;
        else n.tags.clear();
        if (!plan_->replaced.empty())
          if (auto rp = plan_->replaced.find(rid); rp != plan_->replaced.end()) {
            n.parents.resize(rp->second.size());
            for (size_t i = 0; i < rp->second.size(); ++i) put_hex(n.parents[i], rp->second[i]);
            n.is_merge = n.parents.size() >= 2;
          }
        n.lane = lanes_of_rows_[r];
        n.x = n.lane * 30.0 + 20.0;
        n.y = r * 50.0 + 30.0;
        if (r) out.push_back(',');
        json::put(out, n);
      }
    });
    for (size_t b = 0; b < blocks; ++b)
      if (unreadable[b] != UINT32_MAX) {
        git_oid o = to_git(ids_[unreadable[b]]);
        failure_ = "Cannot read commit " + oid_hex(&o);
        return false;
      }
    // The readers' own handles go with the batch: libgit2 keeps every commit it read in them.
    for (auto& s : scratch_) {
      s.own.reset();
      s.open_failed = false;
    }
    for (auto& t : text) ready_.push_back(std::move(t));
    // A long history's reading would otherwise leave most of its pack files resident until the
    // process goes quiet; the pages come back from the page cache when they are read again. The
    // pages are every reader's, so shorter graphs, which many readers ask for, leave them be.
    if (packs_ && plain_ && row_ >= kDropPagesFrom && row_ - dropped_at_ >= kDropPagesEvery) {
      packs_->drop_pages();
      dropped_at_ = row_;
    }
    return true;
  }

  uint32_t parent_row(uint32_t k) const {
    uint32_t pk = parent_keys_flat_[k];
    return pk < row_of_key_.size() ? row_of_key_[pk] : UINT32_MAX;
  }

  void write_edges() {
    if (!failure_.empty()) return;
    // One commit past the last row tells whether the history goes on.
    git_oid id;
    uint32_t key;
    has_more_ = !exhausted_ && plan_->next(id, key, parent_keys_);
    const uint32_t rows = row_;
    const size_t blocks = (rows + kBlock * 4 - 1) / (kBlock * 4);
    std::vector<std::string> text(blocks);
    std::vector<uint8_t> any(blocks, 0);
    in_blocks(blocks, rows, [&](size_t b, RowScratch&) {
      const uint32_t from = uint32_t(b * kBlock * 4);
      const uint32_t to = std::min<uint32_t>(rows, from + uint32_t(kBlock * 4));
      std::string& out = text[b];
      models::GraphEdge e;
      e.from_oid.reserve(40);
      e.to_oid.reserve(40);
      for (uint32_t r = from; r < to; ++r)
        for (uint32_t k = parent_keys_off_[r]; k < parent_keys_off_[r + 1]; ++k) {
          uint32_t pr = parent_row(k);
          if (pr == UINT32_MAX) continue;
          put_hex(e.from_oid, ids_[r]);
          put_hex(e.to_oid, ids_[pr]);
          e.from_lane = lanes_of_rows_[r];
          e.to_lane = lanes_of_rows_[pr];
          e.color = GRAPH_PALETTE[static_cast<size_t>(e.from_lane % 10)];
          out.push_back(',');
          json::put(out, e);
          any[b] = 1;
        }
    });
    // Every edge was written after a comma: the first one loses it.
    bool first = true;
    std::string head = R"(],"edges":[)";
    for (size_t b = 0; b < blocks; ++b) {
      if (!any[b]) continue;
      if (first) {
        text[b].erase(0, 1);
        text[b].insert(0, head);
        first = false;
      }
      ready_.push_back(std::move(text[b]));
    }
    if (first) ready_.push_back(std::move(head));
    phase_ = Phase::Tail;
  }

  void write_tail() {
    models::CommitGraph g;
    g.stashes = stash_nodes(stashes_, stash_parent_rows_);
    g.lane_count = lanes_.next_lane() + 1;
    g.total_commits = row_;
    g.has_more = has_more_;
    std::string all = json::to_json(g);
    // The record writes its two lists first (checked where this text is started).
    constexpr std::string_view kHead = R"({"nodes":[],"edges":[])";
    ready_.push_back("]" + all.substr(kHead.size()));
    phase_ = Phase::Done;
    // What the rows needed goes now, before the last piece is sent.
    std::vector<RawOid>().swap(ids_);
    std::vector<int32_t>().swap(lanes_of_rows_);
    std::vector<uint32_t>().swap(parent_keys_flat_);
    std::vector<uint32_t>().swap(parent_keys_off_);
    std::vector<uint32_t>().swap(row_of_key_);
    scratch_.clear();
  }

  git_repository* repo_;
  uint32_t max_commits_;
  std::unique_ptr<GraphPlan> plan_;
  std::vector<StashEntry> stashes_;
  std::unordered_map<RawOid, uint32_t, RawOidHash> stash_parent_rows_;
  std::string objects_;
  std::shared_ptr<const PackSet> packs_;
  bool plain_ = true;
  uint32_t rows_expected_ = 0;
  uint32_t dropped_at_ = 0;
  std::string missing_;

  Phase phase_ = Phase::Rows;
  std::deque<std::string> ready_;
  std::string failure_;
  LaneState lanes_;
  uint32_t row_ = 0;
  bool exhausted_ = false;
  bool has_more_ = false;
  std::vector<uint32_t> parent_keys_;
  std::vector<uint32_t> row_of_key_;  // UINT32_MAX: no row
  std::vector<uint32_t> parent_keys_flat_;
  std::vector<uint32_t> parent_keys_off_{0};
  std::vector<RawOid> ids_;
  std::vector<int32_t> lanes_of_rows_;
  std::vector<RowScratch> scratch_;
};

// A text already whole (libgit2's walk builds records), given out as one piece.
class WholeGraphText final : public CommitGraphText {
 public:
  WholeGraphText(std::string text, uint32_t rows) : text_(std::move(text)), rows_(rows) {}
  bool next(std::string& out) override {
    out.clear();
    if (given_) return false;
    given_ = true;
    out.swap(text_);
    return true;
  }
  const std::string& error() const override { return failure_; }
  uint32_t rows_expected() const override { return rows_; }

 private:
  std::string text_;
  uint32_t rows_;
  bool given_ = false;
  std::string failure_;
};

}  // namespace

Result<models::CommitGraph> build_commit_graph(git_repository* repo, uint32_t max_commits) {
  return build_graph(repo, max_commits);
}

Result<std::unique_ptr<CommitGraphText>> start_commit_graph_json(git_repository* repo, uint32_t max_commits) {
  // The text is written as the record writes it, its two lists first; should the record ever
  // lead with other fields, the graph is written from its records instead.
  constexpr std::string_view kHead = R"({"nodes":[],"edges":[])";
  static const bool lists_lead = std::string_view(json::to_json(models::CommitGraph{})).starts_with(kHead);
  std::unique_ptr<GraphPlan> plan;
  if (lists_lead) {
    auto planned = plan_graph(repo, max_commits);
    if (!planned) return planned.take_error();
    plan = std::move(planned).value();
  }
  if (!plan) {
    // libgit2's walk fills the records themselves.
    auto built = lists_lead ? build_commit_graph_revwalk(repo, max_commits) : build_commit_graph(repo, max_commits);
    if (!built) return built.take_error();
    uint32_t rows = static_cast<uint32_t>(built->nodes.size());
    return std::unique_ptr<CommitGraphText>(std::make_unique<WholeGraphText>(graph_to_json_releasing(std::move(built).value()), rows));
  }
  auto text = std::make_unique<IndexGraphText>(repo, max_commits, std::move(plan));
  if (!text->start()) return Err{text->error()};
  return std::unique_ptr<CommitGraphText>(std::move(text));
}

Result<std::string> build_commit_graph_json(git_repository* repo, uint32_t max_commits) {
  auto started = start_commit_graph_json(repo, max_commits);
  if (!started) return started.take_error();
  return ipc::join_chunks(**started);
}

}  // namespace sarovel::services
