/*
 * Turns the history reachable from a repository's branches, and from a detached HEAD, into rows,
 * lanes, edges, labels and stashes. Both builders gather starting points, read the labels and hand
 * `assemble` a callback that yields one commit at a time with integer keys for it and its parents;
 * `build_commit_graph` walks a `CommitIndex` and falls back to the libgit2 walker when no index
 * can be had. `assemble` gives each commit that loads the next row and asks `LaneState::place` for
 * its lane. `LaneState` carries what earlier rows left open, so one instance serves one graph and
 * expects children before their parents.
 */
#include "services/graph_builder.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ipc/errors.h"
#include "services/commit_index.h"
#include "services/git_service.h"

namespace sarovel::services {

// ---- lane layout ----

int32_t& LaneState::count(std::vector<int32_t>& v, int32_t lane) {
  // Counters grow on demand, so a lane never counted before reads as 0. The returned reference
  // lasts only until a later call makes the same vector grow.
  if (static_cast<size_t>(lane) >= v.size()) v.resize(static_cast<size_t>(lane) + 1, 0);
  return v[static_cast<size_t>(lane)];
}

// A lane is in use while a commit drawn on it still waits in `merging_` for a first parent that
// will be drawn on another lane.
bool LaneState::lane_in_use(int32_t lane) const {
  return static_cast<size_t>(lane) < merging_count_.size() && merging_count_[static_cast<size_t>(lane)] > 0;
}

// A lane must not be handed out again while a reservation or a waiting merge line still needs it,
// so `place` asks this before each `release`.
bool LaneState::held(int32_t lane) const {
  bool reserved = static_cast<size_t>(lane) < reserved_count_.size() && reserved_count_[static_cast<size_t>(lane)] > 0;
  return reserved || lane_in_use(lane);
}

// Puts the lane back in the pool without looking at its counters; the caller has to have checked
// `held` first.
void LaneState::release(int32_t lane) {
  if (static_cast<size_t>(lane) < active_.size()) active_[static_cast<size_t>(lane)] = 0;
  free_.insert(lane);
}

// Undoes `release`: the lane leaves `free_`, so the nearest-lane search in `allocate_lane` cannot
// pick it while it is drawn.
void LaneState::activate(int32_t lane) {
  if (static_cast<size_t>(lane) >= active_.size()) active_.resize(static_cast<size_t>(lane) + 1, 0);
  active_[static_cast<size_t>(lane)] = 1;
  free_.erase(lane);
}

// Callers first make sure that `key` has no reservation. A second one would overwrite the lane in
// the map while the old lane's counter stayed raised, and that lane would count as held from then
// on.
void LaneState::reserve(uint32_t key, int32_t lane) {
  reservations_[key] = lane;
  ++count(reserved_count_, lane);
}

// Picks a lane close to `preferred`, skipping lanes whose colour, lane % 10, equals `avoid_colour`
// when `avoid` is set. It only chooses: the lane is neither marked active nor taken out of
// `free_`, so the caller must call `activate` before allocating again or may get the same lane
// twice.
int32_t LaneState::allocate_lane(int32_t preferred, bool avoid, int32_t avoid_colour) {
  bool taken = static_cast<size_t>(preferred) < active_.size() && active_[static_cast<size_t>(preferred)];
  bool avoided = avoid && preferred % 10 == avoid_colour;
  if (!taken && !avoided) {
    // Keeps `next_lane_` above every lane handed out, so that the fallback below opens a lane not
    // used before.
    if (preferred >= next_lane_) next_lane_ = preferred + 1;
    return preferred;
  }
  bool colour_rule = avoid;  // taken with avoid, or of the avoided colour
  int64_t best = -1, best_dist = 0;
  // Finds the free lane nearest to `preferred`. With preferred 3 taken, colour 2 avoided, free
  // lanes 2 and 5 and `next_lane_` at 6, lane 2 is skipped and 5 is kept at distance 2; the new
  // lane 6 is at distance 3, so 5 is returned.
  for (int32_t lane : free_) {
    if (colour_rule && lane % 10 == avoid_colour) continue;
    int64_t d = std::llabs(int64_t(lane) - preferred);
    if (best < 0 || d < best_dist) {
      best = lane;
      best_dist = d;
    }
  }
  int32_t candidate = next_lane_;
  // Steps past the avoided colour, by one lane at most, since neighbouring lanes differ in lane %
  // 10.
  if (colour_rule)
    while (candidate % 10 == avoid_colour) ++candidate;
  // The comparison is strict, so on equal distance a freed lane is reused and the graph does not
  // widen.
  if (best < 0 || std::llabs(int64_t(candidate) - preferred) < best_dist) {
    next_lane_ = candidate + 1;
    return candidate;
  }
  return static_cast<int32_t>(best);
}

// Gives the commit its lane and books lanes for its parents. The order matters: lines ending here
// are closed first, then the commit takes its reserved lane or a new one, then its parents are
// booked, and only then may its own lane be freed, because a parent may have just reserved it.
int32_t LaneState::place(uint32_t key, std::span<const uint32_t> parents) {
  // Lanes of children that end here.
  if (auto m = merging_.find(key); m != merging_.end()) {
    // The list is moved out before the erase, which would destroy it.
    std::vector<int32_t> lanes = std::move(m->second);
    merging_.erase(m);
    // All counters drop before any lane is tested, as a lane listed twice would otherwise still
    // look held on its first test. This commit's own reservation is still counted here, so its
    // lane is not released by mistake.
    for (int32_t l : lanes) --count(merging_count_, l);
    for (int32_t l : lanes)
      if (!held(l)) release(l);
  }
  for (uint32_t p : parents) ++child_counts_[p];

  int32_t lane;
  if (auto r = reservations_.find(key); r != reservations_.end()) {
    // A child placed earlier booked this lane, so the commit continues that child's line or ends
    // the line of a merge.
    lane = r->second;
    --count(reserved_count_, lane);
    reservations_.erase(r);
  } else {
    // No child booked a lane, as for a branch tip. Its first parent's lane, whether drawn or only
    // reserved, sets the colour to avoid, so that the new line stands out from the one it joins.
    // With that parent reserved on lane 0, lane 0 is refused even if free; with `next_lane_` at 1
    // and no free lanes the tip gets lane 1.
    std::optional<int32_t> parent_lane;
    if (!parents.empty()) {
      if (auto c = commit_lanes_.find(parents[0]); c != commit_lanes_.end()) parent_lane = c->second;
      else if (auto pr = reservations_.find(parents[0]); pr != reservations_.end()) parent_lane = pr->second;
    }
    lane = parent_lane ? allocate_lane(0, true, *parent_lane % 10) : allocate_lane(0, false, 0);
  }
  activate(lane);
  commit_lanes_[key] = lane;

  if (!parents.empty()) {
    // The first parent already has a lane from another child, so this line runs beside it and ends
    // at the parent's row; `merging_` keeps the lane occupied until then. Otherwise the parent
    // inherits this lane and the line goes straight on.
    if (reservations_.count(parents[0])) {
      merging_[parents[0]].push_back(lane);
      ++count(merging_count_, lane);
    } else {
      reserve(parents[0], lane);
    }
  }
  // Further parents of a merge prefer the lanes just to the right: a merge on lane 2 asks for lane
  // 3 for its second parent, and for a colour other than its own. A parent with a reservation
  // keeps it.
  for (size_t i = 1; i < parents.size(); ++i) {
    if (reservations_.count(parents[i])) continue;
    int32_t n = allocate_lane(lane + static_cast<int32_t>(i), true, lane % 10);
    reserve(parents[i], n);
    // Activated inside the loop so that the next parent cannot be given the same lane.
    activate(n);
  }
  // The count was raised by the children placed before. For a root commit with a single child it
  // falls to 0 and, as nothing reserves the lane, the lane goes back to the pool; with a first
  // parent reserved on the same lane, `held` keeps it.
  if (auto c = child_counts_.find(key); c != child_counts_.end()) {
    if (--c->second <= 0) {
      child_counts_.erase(c);
      if (!held(lane)) release(lane);
    }
  }
  return lane;
}

// ---- the build ----

namespace {

// Branch and tag names grouped by the commit they label, so that `fill_node` finds a row's labels
// with one lookup each.
struct Labels {
  std::unordered_map<RawOid, std::vector<models::BranchRef>, RawOidHash> branches;
  std::unordered_map<RawOid, std::vector<models::TagRef>, RawOidHash> tags;
};

RawOid raw(const git_oid* id) {
  RawOid r;
  std::memcpy(r.b.data(), id->id, 20);
  return r;
}
git_oid to_git(const RawOid& r) {
  git_oid o;
  // Cleared first so that no byte of the struct beyond the 20 copied ones is left indeterminate.
  std::memset(&o, 0, sizeof(o));
  std::memcpy(o.id, r.b.data(), 20);
  return o;
}
std::string hex(const git_oid* id) {
  char buf[GIT_OID_MAX_HEXSIZE + 1];
  git_oid_tostr(buf, sizeof(buf), id);
  return std::string(buf);
}
// Text from git may be null or in another encoding; both give an empty string, so the models hold
// valid UTF-8 only.
std::string utf8_or_empty(const char* s) {
  if (!s || !is_valid_utf8(s)) return {};
  return s;
}

// Branch tips that name commits, in listing order; failures pass over the branch.
std::vector<RawOid> starting_points(git_repository* repo) {
  std::vector<RawOid> tips;
  git_branch_iterator* it = nullptr;
  if (git_branch_iterator_new(&it, repo, GIT_BRANCH_ALL) < 0) {
    git_error_clear();
    return tips;
  }
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) < 0) odb = nullptr;
  for (;;) {
    git_reference* ref = nullptr;
    git_branch_t type;
    int rc = git_branch_next(&ref, &type, it);
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) {
      git_error_clear();
      continue;
    }
    // Null for a symbolic reference such as a remote's HEAD, which is passed over; the branch it
    // names is listed in its own right.
    const git_oid* target = git_reference_target(ref);
    if (target && odb) {
      size_t len;
      git_object_t otype;
      // Reading the header is enough to learn the object type without parsing the commit.
      if (git_odb_read_header(&len, &otype, odb, target) == 0 && otype == GIT_OBJECT_COMMIT)
        tips.push_back(raw(target));
      else
        git_error_clear();
    }
    git_reference_free(ref);
  }
  git_odb_free(odb);
  git_branch_iterator_free(it);
  return tips;
}

// A detached HEAD whose commit no branch reaches: the extra starting point that gives the
// current commit a row.
std::optional<RawOid> detached_head(git_repository* repo) {
  // Reachability is not tested here: a commit is returned for any detached HEAD, and the callers
  // decide whether the branches already cover it. An error result also differs from 1 and counts
  // as not detached.
  if (git_repository_head_detached(repo) != 1) {
    git_error_clear();
    return std::nullopt;
  }
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::optional<RawOid> out;
  git_object* obj = nullptr;
  if (const git_oid* t = git_reference_target(head)) {
    if (git_object_lookup(&obj, repo, t, GIT_OBJECT_COMMIT) == 0) out = raw(t);
    else git_error_clear();
  }
  git_object_free(obj);
  git_reference_free(head);
  return out;
}

Status read_labels(git_repository* repo, Labels& labels) {
  // HEAD may be unreadable, for instance on an unborn branch. That is no failure: `head_id` stays
  // empty and no branch is marked as head.
  std::optional<git_oid> head_id;
  std::string head_short;
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) == 0) {
    if (const git_oid* t = git_reference_target(head)) head_id = *t;
    if (const char* s = git_reference_shorthand(head)) head_short = s;
    git_reference_free(head);
  } else {
    git_error_clear();
  }

  git_branch_iterator* it = nullptr;
  int rc = git_branch_iterator_new(&it, repo, GIT_BRANCH_ALL);
  // Unlike in `starting_points`, a failed branch listing ends the build with an error here.
  if (rc < 0) return Err{git_error_text(rc)};
  for (;;) {
    git_reference* ref = nullptr;
    git_branch_t type;
    rc = git_branch_next(&ref, &type, it);
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) {
      git_branch_iterator_free(it);
      return Err{git_error_text(rc)};
    }
    const char* name = nullptr;
    rc = git_branch_name(&name, ref);
    if (rc < 0) {
      git_reference_free(ref);
      git_branch_iterator_free(it);
      return Err{git_error_text(rc)};
    }
    const git_oid* target = git_reference_target(ref);
    if (target) {
      models::BranchRef b;
      b.name = utf8_or_empty(name);
      b.is_remote = type == GIT_BRANCH_REMOTE;
      // The id alone is not enough, since several branches can point at the same commit; the short
      // name picks out the one that is checked out. Remote branches are never marked.
      b.is_head = !b.is_remote && head_id && git_oid_equal(&*head_id, target) && head_short == b.name;
      labels.branches[raw(target)].push_back(std::move(b));
    }
    git_reference_free(ref);
  }
  git_branch_iterator_free(it);

  git_reference_iterator* rit = nullptr;
  rc = git_reference_iterator_new(&rit, repo);
  if (rc < 0) return Err{git_error_text(rc)};
  for (;;) {
    git_reference* ref = nullptr;
    rc = git_reference_next(&ref, rit);
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) {
      git_reference_iterator_free(rit);
      return Err{git_error_text(rc)};
    }
    // The view points into `ref`, so it must not be used after `git_reference_free` below. The
    // prefix "refs/tags/" is 10 characters long, which is what `substr(10)` cuts off.
    std::string_view name = git_reference_name(ref);
    if (name.size() >= 10 && name.starts_with("refs/tags/") && is_valid_utf8(name)) {
      git_reference* resolved = nullptr;
      if (git_reference_resolve(&resolved, ref) == 0) {
        if (const git_oid* target = git_reference_target(resolved)) {
          models::TagRef t;
          t.name = std::string(name.substr(10));
          git_tag* tag = nullptr;
          RawOid at = raw(target);
          // An annotated tag points at a tag object, so the label has to move to that object's
          // target to meet a commit row. For a lightweight tag the lookup fails and `at` stays the
          // reference's own target.
          if (git_tag_lookup(&tag, repo, target) == 0) {
            at = raw(git_tag_target_id(tag));
            t.is_annotated = true;
            git_tag_free(tag);
          } else {
            git_error_clear();
          }
          labels.tags[at].push_back(std::move(t));
        }
        git_reference_free(resolved);
      } else {
        git_error_clear();
      }
    }
    git_reference_free(ref);
  }
  git_reference_iterator_free(rit);
  return {};
}

// Fills everything of a node that comes from the commit object; gives false when it cannot
// be looked up (no row).
bool fill_node(git_repository* repo, const git_oid* id, models::GraphNode& n, const Labels& labels) {
  git_commit* c = nullptr;
  if (git_commit_lookup(&c, repo, id) < 0) {
    git_error_clear();
    return false;
  }
  n.oid = hex(id);
  n.short_oid = n.oid.substr(0, 7);
  n.message = utf8_or_empty(git_commit_summary(c));
  if (const char* body = git_commit_body(c); body && is_valid_utf8(body)) n.body = body;
  git_error_clear();
  if (const git_signature* a = git_commit_author(c)) {
    n.author = utf8_or_empty(a->name);
    n.email = utf8_or_empty(a->email);
  }
  // This is the committer's time, while the name and email above are the author's.
  n.timestamp = git_commit_time(c);
  unsigned count = git_commit_parentcount(c);
  n.parents.reserve(count);
  for (unsigned i = 0; i < count; ++i) n.parents.push_back(hex(git_commit_parent_id(c, i)));
  n.is_merge = count >= 2;
  RawOid key = raw(id);
  if (auto b = labels.branches.find(key); b != labels.branches.end()) n.branches = b->second;
  if (auto t = labels.tags.find(key); t != labels.tags.end()) n.tags = t->second;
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

// The rows, edges, stashes and counts once the row order is known. `next` gives the next
// commit id and its layout key and parent keys, or false at the end.
template <class Next>
models::CommitGraph assemble(git_repository* repo, uint32_t max_commits, const Labels& labels, Next&& next) {
  models::CommitGraph g;
  // Layout state for this one graph; it sees just the commits that get a row.
  LaneState lanes;
  std::unordered_map<uint32_t, uint32_t> row_index;
  std::unordered_map<RawOid, uint32_t, RawOidHash> row_of_oid;
  std::vector<std::vector<uint32_t>> parent_keys_by_row;
  git_oid id;
  uint32_t key;
  std::vector<uint32_t> parent_keys;
  uint32_t row = 0;
  // The limit is tested after `next`, so one commit past it may be fetched and dropped. A limit of
  // 0 gives no rows.
  while (next(id, key, parent_keys)) {
    if (row >= max_commits) break;
    models::GraphNode n;
    // Skipped before `place` and before `row` moves on, so rows stay without gaps and
    // `parent_keys_by_row` stays aligned with `g.nodes`.
    if (!fill_node(repo, &id, n, labels)) continue;
    n.lane = lanes.place(key, parent_keys);
    // Lane 2 in row 3 lands at x = 80 and y = 180.
    n.x = n.lane * 30.0 + 20.0;
    n.y = row * 50.0 + 30.0;
    row_index.emplace(key, row);
    row_of_oid.emplace(raw(&id), row);
    parent_keys_by_row.push_back(parent_keys);
    g.nodes.push_back(std::move(n));
    ++row;
  }
  // Edges need a second pass because a parent comes after its children and has no row or lane yet
  // when the child is placed.
  for (uint32_t r = 0; r < g.nodes.size(); ++r) {
    const auto& keys = parent_keys_by_row[r];
    for (size_t i = 0; i < keys.size(); ++i) {
      auto pr = row_index.find(keys[i]);
      // The parent has no row, for example because it lies beyond `max_commits`; the edge is left
      // out.
      if (pr == row_index.end()) continue;
      const auto& child = g.nodes[r];
      const auto& parent = g.nodes[pr->second];
      // The edge takes the child's colour: a child on lane 12 uses palette entry 2.
      g.edges.push_back(models::GraphEdge{child.oid, parent.oid, child.lane, parent.lane,
                                          GRAPH_PALETTE[static_cast<size_t>(child.lane % 10)]});
    }
  }
  git_reflog* reflog = nullptr;
  if (git_reflog_read(&reflog, repo, "refs/stash") == 0) {
    size_t count = git_reflog_entrycount(reflog);
    for (size_t i = 0; i < count; ++i) {
      const git_reflog_entry* e = git_reflog_entry_byindex(reflog, i);
      const git_oid* sid = git_reflog_entry_id_new(e);
      git_commit* c = nullptr;
      if (git_commit_lookup(&c, repo, sid) < 0) {
        git_error_clear();
        continue;
      }
      models::StashNode s;
      // The reflog position is the number in stash@{i}, so it is kept even when an earlier entry
      // was skipped and the list is shorter.
      s.index = i;
      s.oid = hex(sid);
      s.short_oid = s.oid.substr(0, 7);
      if (git_commit_parentcount(c) > 0) {
        const git_oid* p = git_commit_parent_id(c, 0);
        s.parent_oid = hex(p);
        // The first parent is the commit the stash was made on. Its row is set only if that commit
        // is in the graph; `parent_oid` is filled either way.
        if (auto r = row_of_oid.find(raw(p)); r != row_of_oid.end()) s.parent_index = r->second;
      }
      const char* msg = git_reflog_entry_message(e);
      s.message = msg ? path_to_string(msg) : "stash";
      s.timestamp = git_commit_time(c);
      g.stashes.push_back(std::move(s));
      git_commit_free(c);
    }
    git_reflog_free(reflog);
  } else {
    git_error_clear();
  }
  g.lane_count = lanes.next_lane() + 1;
  // Counts the rows built, not the commits in the repository.
  g.total_commits = static_cast<uint32_t>(g.nodes.size());
  return g;
}

}  // namespace

Result<models::CommitGraph> build_commit_graph_revwalk(git_repository* repo, uint32_t max_commits) {
  git_revwalk* walk = nullptr;
  int rc = git_revwalk_new(&walk, repo);
  if (rc < 0) return Err{git_error_text(rc)};
  // Frees the walker on each return below; the callback borrows it, and `assemble` finishes before
  // this function returns.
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
    // Pushed only when the test clearly says that no branch reaches HEAD; a negative result, an
    // error, leaves it out.
    if (reached == 0 && git_revwalk_push(walk, &h) < 0) git_error_clear();
    git_error_clear();
  }
  Labels labels;
  Status st = read_labels(repo, labels);
  if (!st.ok()) return st.take_error();

  std::unordered_map<RawOid, uint32_t, RawOidHash> keys;
  auto key_of = [&](const git_oid* o) {
    // Keys are numbered in order of first sight, so a parent met through its child keeps the same
    // key when its own turn comes. That is what lets `LaneState` match reservations to commits.
    auto [it, _] = keys.emplace(raw(o), static_cast<uint32_t>(keys.size()));
    return it->second;
  };
  return assemble(repo, max_commits, labels, [&](git_oid& id, uint32_t& key, std::vector<uint32_t>& parents) {
    for (;;) {
      int r = git_revwalk_next(&id, walk);
      if (r == GIT_ITEROVER) return false;
      if (r < 0) {
        // libgit2 prepares the whole walk on the first call and fails it as a whole.
        git_error_clear();
        return false;
      }
      git_commit* c = nullptr;
      if (git_commit_lookup(&c, repo, &id) < 0) {
        git_error_clear();
        continue;
      }
      key = key_of(&id);
      parents.clear();
      for (unsigned i = 0; i < git_commit_parentcount(c); ++i) parents.push_back(key_of(git_commit_parent_id(c, i)));
      git_commit_free(c);
      return true;
    }
  });
}

Result<models::CommitGraph> build_commit_graph(git_repository* repo, uint32_t max_commits) {
  std::vector<RawOid> tips = starting_points(repo);
  std::optional<RawOid> head = detached_head(repo);
  std::vector<RawOid> wanted = tips;
  if (head) wanted.push_back(*head);
  // HEAD is included so that the index can answer for it even if no branch leads there.
  auto index_r = CommitIndex::for_tips(repo, wanted);
  if (!index_r.ok()) {
    git_error_clear();
    return build_commit_graph_revwalk(repo, max_commits);
  }
  std::shared_ptr<const CommitIndex> index = std::move(index_r).value();

  std::vector<uint32_t> pushed;
  pushed.reserve(tips.size() + 1);
  for (const auto& t : tips) pushed.push_back(index->find(t));
  auto walk = std::make_unique<TopoTimeWalk>(*index, pushed);
  if (head) {
    uint32_t h = index->find(*head);
    // HEAD becomes an extra start only if the branches do not reach it. The walk is then built
    // anew, before any commit has been taken from it.
    if (!walk->reaches(h)) {
      pushed.push_back(h);
      walk = std::make_unique<TopoTimeWalk>(*index, pushed);
    }
  }
  Labels labels;
  Status st = read_labels(repo, labels);
  if (!st.ok()) return st.take_error();
  return assemble(repo, max_commits, labels, [&](git_oid& id, uint32_t& key, std::vector<uint32_t>& parents) {
    uint32_t pos = walk->next();
    if (pos == CommitIndex::npos) return false;
    id = to_git(index->id(pos));
    // The index position serves as the key. It differs from the keys of the fallback walk, but the
    // layout only needs keys that are unique within one build.
    key = pos;
    auto ps = index->parents(pos);
    parents.assign(ps.begin(), ps.end());
    return true;
  });
}

}  // namespace sarovel::services
