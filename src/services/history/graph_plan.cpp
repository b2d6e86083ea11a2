#include "services/history/graph_plan.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <optional>
#include <string>
#include <thread>

#include "services/history/pack_reader.h"
#include "services/repository/git_service_internal.h"

namespace sarovel::services::graph_plan {

using namespace graph_refs;

Result<std::unique_ptr<GraphPlan>> plan_graph(git_repository* repo, uint32_t max_commits) {
  // A first build reads the stored index while the references are listed.
  std::thread preload = CommitIndex::preload(repo);
  // The tag objects are read later, and only those the rows need (see tag_labels).
  std::shared_ptr<const RefListing> listing;
  Status listed = shared_refs(repo, listing);
  if (preload.joinable()) preload.join();
  if (!listed.ok()) return listed.take_error();
  const RefListing& refs = *listing;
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
  plan->labels.branches = branch_labels(repo, listing);
  // A page of rows reads only the tags its rows may show; the whole history reads them all, so
  // that a peel line that lies cannot move a label between two of its batches.
  tag_labels(repo, listing, &index, plan->labels, max_commits < index.size());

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
  // The replacements' parents are the index's already; what the rows need is whom they show.
  std::string replace_key;
  commit_files::Grafts replaced;
  commit_files::add_replacements(repo, replaced, replace_key, &plan->targets);
  return plan;
}

}  // namespace sarovel::services::graph_plan
