#include "services/branches/git_merge.h"

#include <git2.h>
#include <git2/sys/errors.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "services/branches/git_ops_internal.h"
#include "services/repository/git_service.h"

namespace sarovel::services {

using namespace ops;
using detail::git_err;

namespace {

constexpr std::string_view kMerge = "merge";
constexpr std::string_view kCommitMerge = "commit merge";
constexpr std::string_view kAbortMerge = "abort merge";

using AnnotatedCommit = Owned<git_annotated_commit, git_annotated_commit_free>;


// MERGE_MSG lives in the repository's own folder (for a linked work tree that is not
// <work tree>/.git, which is then a file).
std::string merge_msg_path(git_repository* repo) {
  return std::string(git_repository_path(repo)) + "MERGE_MSG";
}

std::string join_paths(const std::vector<std::string>& paths) {
  std::string out;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ", ";
    out += paths[i];
  }
  return out;
}

Result<bool> fast_forward(git_repository* repo, const std::string& name,
                          const git_oid* incoming_id) {
  git_commit* ic = nullptr;
  int rc = git_commit_lookup(&ic, repo, incoming_id);
  if (rc < 0) return local_error(rc, kMerge);
  Commit incoming(ic);
  auto head = head_commit(repo, kMerge);
  if (!head) return head.take_error();
  std::string display = head_display_name(repo);
  git_signature* s = nullptr;
  rc = git_signature_default(&s, repo);
  if (rc < 0) return local_error(rc, kMerge);
  Owned<git_signature, git_signature_free> sig(s);
  std::string message = "Merge branch '" + name + "' into " + display;
  git_tree* t = nullptr;
  rc = git_commit_tree(&t, ic);
  if (rc < 0) return local_error(rc, kMerge);
  Tree tree(t);
  git_tree* ht = nullptr;
  rc = git_commit_tree(&ht, head->get());
  if (rc < 0) return local_error(rc, kMerge);
  Tree head_tree(ht);

  // The work tree comes to the incoming tree first: local changes that would be overwritten
  // refuse the merge before any commit exists.
  std::vector<std::string> blocked;
  rc = safe_checkout(repo, reinterpret_cast<const git_object*>(t), &blocked);
  if (rc < 0) {
    if (rc == GIT_ECONFLICT && !blocked.empty())
      return sentence("Your local changes to these files would be overwritten by the merge: " +
                      join_paths(blocked) + ". Commit or stash them first.");
    return local_error(rc, kMerge);
  }
  const git_commit* parents[] = {head->get(), ic};
  git_oid made;
  rc = git_commit_create(&made, repo, "HEAD", sig.get(), sig.get(), nullptr, message.c_str(), t, 2,
                         parents);
  if (rc < 0) {
    Err e = local_error(rc, kMerge);
    // Nothing moved: the work tree goes back to the commit HEAD still names.
    (void)safe_checkout(repo, reinterpret_cast<const git_object*>(ht), nullptr, t);
    git_error_clear();
    return e;
  }
  return true;
}

std::vector<std::string> conflict_ours_paths(git_index* idx, int* rc_out) {
  std::vector<std::string> out;
  git_index_conflict_iterator* it = nullptr;
  int rc = git_index_conflict_iterator_new(&it, idx);
  if (rc < 0) {
    *rc_out = rc;
    return out;
  }
  const git_index_entry *anc, *ours, *theirs;
  while (git_index_conflict_next(&anc, &ours, &theirs, it) == 0)
    if (ours && ours->path) out.push_back(path_to_string(ours->path));
  git_index_conflict_iterator_free(it);
  git_error_clear();
  *rc_out = 0;
  return out;
}

}  // namespace

Result<bool> merge_branch(git_repository* repo, const std::string& name) {
  if (name.empty() || name.front() == '-') return sentence("Invalid branch or revision: " + name);
  git_object* obj = nullptr;
  git_reference* ref = nullptr;
  int rc = git_revparse_ext(&obj, &ref, repo, name.c_str());
  if (rc < 0) return local_error(rc, kMerge);
  Object object(obj);
  Reference reference(ref);
  git_object* peeled = nullptr;
  rc = git_object_peel(&peeled, obj, GIT_OBJECT_COMMIT);
  if (rc < 0) return local_error(rc, kMerge);
  Object commit_obj(peeled);
  const git_oid* id = git_object_id(peeled);

  git_annotated_commit* ac = nullptr;
  rc = git_annotated_commit_lookup(&ac, repo, id);
  if (rc < 0) return local_error(rc, kMerge);
  AnnotatedCommit annotated(ac);
  git_merge_analysis_t analysis;
  git_merge_preference_t preference;
  const git_annotated_commit* heads[] = {ac};
  rc = git_merge_analysis(&analysis, &preference, repo, heads, 1);
  if (rc < 0) return local_error(rc, kMerge);
  if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) return true;
  if (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) return fast_forward(repo, name, id);

  rc = git_merge(repo, heads, 1, nullptr, nullptr);
  if (rc < 0) return local_error(rc, kMerge);
  git_index* i = nullptr;
  rc = git_repository_index(&i, repo);
  if (rc < 0) return local_error(rc, kMerge);
  Index idx(i);
  if (!git_index_has_conflicts(i)) {
    auto made = commit_merge(repo, std::nullopt);
    if (!made) return made.take_error();
    return true;
  }
  if (git_repository_is_bare(repo) || !git_repository_workdir(repo)) return false;
  std::string display = head_display_name(repo);
  int iter_rc = 0;
  auto paths = conflict_ours_paths(i, &iter_rc);
  if (iter_rc < 0) return git_err(iter_rc);
  std::string lines;
  for (size_t k = 0; k < paths.size(); ++k) {
    if (k) lines += "\n";
    lines += "#\t" + paths[k];
  }
  std::string msg = "Merge branch '" + name + "' into " + display + "\n\n# Conflicts:\n" + lines;
  std::ofstream out(merge_msg_path(repo), std::ios::binary | std::ios::trunc);
  if (out) out << msg;
  return false;
}

Result<std::string> commit_merge(git_repository* repo, const std::optional<std::string>& message) {
  git_reference* mh = nullptr;
  int rc = git_reference_lookup(&mh, repo, "MERGE_HEAD");
  if (rc < 0) {
    git_error_clear();
    return sentence("No merge in progress");
  }
  Reference merge_head(mh);
  const git_oid* merge_id = git_reference_target(mh);
  if (!merge_id) return sentence("No merge in progress");
  git_commit* mc = nullptr;
  rc = git_commit_lookup(&mc, repo, merge_id);
  if (rc < 0) return local_error(rc, kCommitMerge);
  Commit their(mc);

  git_index* i = nullptr;
  rc = git_repository_index(&i, repo);
  if (rc < 0) return local_error(rc, kCommitMerge);
  Index idx(i);
  git_oid tree_id;
  rc = git_index_write_tree(&tree_id, i);
  if (rc < 0) return local_error(rc, kCommitMerge);
  git_tree* t = nullptr;
  rc = git_tree_lookup(&t, repo, &tree_id);
  if (rc < 0) return local_error(rc, kCommitMerge);
  Tree tree(t);
  git_signature* s = nullptr;
  rc = git_signature_default(&s, repo);
  if (rc < 0) return local_error(rc, kCommitMerge);
  Owned<git_signature, git_signature_free> sig(s);
  auto head = head_commit(repo, kCommitMerge);
  if (!head) return head.take_error();

  std::string text;
  if (message && !message->empty()) {
    text = *message;
  } else {
    std::ifstream in(merge_msg_path(repo), std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      std::string raw = ss.str();
      if (is_valid_utf8(raw)) {
        std::string kept;
        std::istringstream lines(raw);
        std::string line;
        bool first = true;
        while (std::getline(lines, line)) {
          if (!line.empty() && line[0] == '#') continue;
          if (!first) kept += "\n";
          kept += line;
          first = false;
        }
        auto ws = [](char ch) { return ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r'; };
        size_t b = 0, e = kept.size();
        while (b < e && ws(kept[b])) ++b;
        while (e > b && ws(kept[e - 1])) --e;
        text = kept.substr(b, e - b);
      }
    }
    if (text.empty()) text = "Merge into " + head_display_name(repo);
  }
  const git_commit* parents[] = {head->get(), mc};
  git_oid made;
  rc = git_commit_create(&made, repo, "HEAD", sig.get(), sig.get(), nullptr, text.c_str(), t, 2,
                         parents);
  if (rc < 0) return local_error(rc, kCommitMerge);
  rc = git_repository_state_cleanup(repo);
  if (rc < 0) return local_error(rc, kCommitMerge);
  return oid_hex(&made);
}

Status abort_merge(git_repository* repo) {
  auto head = head_commit(repo, kAbortMerge);
  if (!head) return head.take_error();
  git_tree* ht = nullptr;
  int rc = git_commit_tree(&ht, head->get());
  if (rc < 0) return local_error(rc, kAbortMerge);
  Tree head_tree(ht);
  git_index* i = nullptr;
  rc = git_repository_index(&i, repo);
  if (rc < 0) return local_error(rc, kAbortMerge);
  Index idx(i);

  // What the merge touched: every index entry that differs from HEAD and every conflict.
  std::set<std::string> touched;
  {
    git_index_conflict_iterator* it = nullptr;
    if (git_index_conflict_iterator_new(&it, i) == 0) {
      const git_index_entry *a, *o, *t;
      while (git_index_conflict_next(&a, &o, &t, it) == 0)
        for (auto* e : {a, o, t})
          if (e && e->path) touched.insert(e->path);
      git_index_conflict_iterator_free(it);
    }
    git_error_clear();
    git_diff* d = nullptr;
    git_diff_options dopts = GIT_DIFF_OPTIONS_INIT;
    rc = git_diff_tree_to_index(&d, repo, ht, i, &dopts);
    if (rc < 0) return local_error(rc, kAbortMerge);
    for (size_t k = 0; k < git_diff_num_deltas(d); ++k) {
      const git_diff_delta* delta = git_diff_get_delta(d, k);
      if (delta->old_file.path) touched.insert(delta->old_file.path);
      if (delta->new_file.path) touched.insert(delta->new_file.path);
    }
    git_diff_free(d);
  }

  std::vector<std::string> in_head, not_in_head;
  for (const auto& p : touched) {
    git_tree_entry* te = nullptr;
    if (git_tree_entry_bypath(&te, ht, p.c_str()) == 0) {
      git_tree_entry_free(te);
      in_head.push_back(p);
    } else {
      git_error_clear();
      not_in_head.push_back(p);
    }
  }
  for (const auto& p : touched) {
    rc = git_index_remove_bypath(i, p.c_str());
    if (rc < 0) return local_error(rc, kAbortMerge);
  }
  const char* wd = git_repository_workdir(repo);
  // Files the merge added: gone from the index and the work tree.
  if (wd)
    for (const auto& p : not_in_head) (void)::unlink((std::string(wd) + p).c_str());
  rc = git_index_write(i);
  if (rc < 0) return local_error(rc, kAbortMerge);
  if (!in_head.empty()) {
    std::vector<char*> specs;
    for (auto& p : in_head) specs.push_back(const_cast<char*>(p.c_str()));
    git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
    opts.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    opts.paths.strings = specs.data();
    opts.paths.count = specs.size();
    rc = git_checkout_tree(repo, reinterpret_cast<const git_object*>(ht), &opts);
    if (rc < 0) return local_error(rc, kAbortMerge);
  }
  rc = git_repository_state_cleanup(repo);
  if (rc < 0) return local_error(rc, kAbortMerge);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Preview

namespace {

Err fixed(std::string text) { return GitServiceError::other(std::move(text)); }

models::MergePrediction up_to_date(std::string base, const std::string& incoming) {
  models::MergePrediction p;
  p.base_branch = std::move(base);
  p.incoming_branch = incoming;
  p.is_up_to_date = true;
  return p;
}

std::string delta_path(const git_diff_delta* d) {
  if (d->new_file.path && d->new_file.path[0]) return path_to_string(d->new_file.path);
  if (d->old_file.path) return path_to_string(d->old_file.path);
  return {};
}

Result<std::unordered_set<std::string>> changed_paths(git_repository* repo, git_tree* a,
                                                      git_tree* b, const char* failure) {
  git_diff* d = nullptr;
  if (git_diff_tree_to_tree(&d, repo, a, b, nullptr) < 0) return fixed(failure);
  std::unordered_set<std::string> out;
  for (size_t k = 0; k < git_diff_num_deltas(d); ++k) {
    auto p = delta_path(git_diff_get_delta(d, k));
    if (!p.empty()) out.insert(std::move(p));
  }
  git_diff_free(d);
  return out;
}

}  // namespace

Result<models::MergePrediction> preview_merge(git_repository* repo, const std::string& incoming) {
  git_reference* h = nullptr;
  if (git_repository_head(&h, repo) < 0) return fixed("Could not resolve HEAD");
  Reference head(h);
  const char* shorthand = git_reference_shorthand(h);
  std::string base = shorthand && is_valid_utf8(shorthand) ? shorthand : "HEAD";
  git_object* ours_obj = nullptr;
  if (git_reference_peel(&ours_obj, h, GIT_OBJECT_COMMIT) < 0)
    return fixed("Could not get HEAD commit");
  Commit ours(reinterpret_cast<git_commit*>(ours_obj));
  git_reference* in = nullptr;
  if (git_reference_dwim(&in, repo, incoming.c_str()) < 0)
    return fixed("Could not resolve branch '" + incoming + "'");
  Reference in_ref(in);
  git_object* theirs_obj = nullptr;
  if (git_reference_peel(&theirs_obj, in, GIT_OBJECT_COMMIT) < 0)
    return fixed("Could not get incoming branch commit");
  Commit theirs(reinterpret_cast<git_commit*>(theirs_obj));
  const git_oid* ours_id = git_commit_id(ours.get());
  const git_oid* theirs_id = git_commit_id(theirs.get());
  if (git_oid_equal(ours_id, theirs_id)) return up_to_date(base, incoming);

  git_annotated_commit* ac = nullptr;
  if (git_annotated_commit_lookup(&ac, repo, theirs_id) < 0)
    return fixed("Could not create annotated commit");
  AnnotatedCommit annotated(ac);
  git_merge_analysis_t analysis;
  git_merge_preference_t preference;
  const git_annotated_commit* heads[] = {ac};
  if (git_merge_analysis(&analysis, &preference, repo, heads, 1) < 0)
    return fixed("Could not perform merge analysis");
  if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) return up_to_date(base, incoming);

  models::MergePrediction p;
  p.base_branch = base;
  p.incoming_branch = incoming;
  auto tree_of = [](git_commit* c, const char* failure) -> Result<Tree> {
    git_tree* t = nullptr;
    if (git_commit_tree(&t, c) < 0) return fixed(failure);
    return Tree(t);
  };

  if (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) {
    auto ot = tree_of(ours.get(), "Error getting HEAD tree");
    if (!ot) return ot.take_error();
    auto tt = tree_of(theirs.get(), "Error getting incoming tree");
    if (!tt) return tt.take_error();
    git_diff* d = nullptr;
    if (git_diff_tree_to_tree(&d, repo, ot->get(), tt->get(), nullptr) < 0)
      return fixed("Error computing diff");
    for (size_t k = 0; k < git_diff_num_deltas(d); ++k)
      p.files.push_back(
          {delta_path(git_diff_get_delta(d, k)), models::MergeFileOutcome::TheirsOnly});
    git_diff_free(d);
    std::sort(p.files.begin(), p.files.end(), [](auto& a, auto& b) { return a.path < b.path; });
    p.theirs_only_count = static_cast<uint32_t>(p.files.size());
    p.is_fast_forward = true;
    return p;
  }

  git_oid base_id;
  if (git_merge_base(&base_id, repo, ours_id, theirs_id) < 0)
    return fixed("Could not find common ancestor");
  git_commit* bc = nullptr;
  if (git_commit_lookup(&bc, repo, &base_id) < 0) return fixed("Could not find merge base commit");
  Commit base_commit(bc);
  auto at = tree_of(bc, "Error getting ancestor tree");
  if (!at) return at.take_error();
  auto ot = tree_of(ours.get(), "Error getting HEAD tree");
  if (!ot) return ot.take_error();
  auto tt = tree_of(theirs.get(), "Error getting incoming tree");
  if (!tt) return tt.take_error();
  git_index* mi = nullptr;
  if (git_merge_trees(&mi, repo, at->get(), ot->get(), tt->get(), nullptr) < 0)
    return fixed("Error performing in-memory merge");
  Index merged(mi);
  std::unordered_set<std::string> conflicts;
  if (git_index_has_conflicts(mi)) {
    git_index_conflict_iterator* it = nullptr;
    if (git_index_conflict_iterator_new(&it, mi) < 0) return fixed("Error reading conflicts");
    const git_index_entry *a, *o, *t;
    for (;;) {
      int rc = git_index_conflict_next(&a, &o, &t, it);
      if (rc == GIT_ITEROVER) break;
      if (rc < 0) break;
      const git_index_entry* e = o ? o : t ? t : a;
      if (e && e->path && e->path[0] && is_valid_utf8(e->path)) conflicts.insert(e->path);
    }
    git_index_conflict_iterator_free(it);
  }
  auto ours_set = changed_paths(repo, at->get(), ot->get(), "Error computing ours diff");
  if (!ours_set) return ours_set.take_error();
  auto theirs_set = changed_paths(repo, at->get(), tt->get(), "Error computing theirs diff");
  if (!theirs_set) return theirs_set.take_error();
  std::set<std::string> all(conflicts.begin(), conflicts.end());
  all.insert(ours_set->begin(), ours_set->end());
  all.insert(theirs_set->begin(), theirs_set->end());
  for (const auto& path : all) {
    models::MergeFileOutcome s;
    if (conflicts.count(path))
      s = models::MergeFileOutcome::Conflicting;
    else if (ours_set->count(path) && theirs_set->count(path))
      s = models::MergeFileOutcome::CleanMerge;
    else if (ours_set->count(path))
      s = models::MergeFileOutcome::OursOnly;
    else
      s = models::MergeFileOutcome::TheirsOnly;
    p.files.push_back({path, s});
  }
  std::stable_sort(p.files.begin(), p.files.end(), [](auto& a, auto& b) {
    return static_cast<int>(a.status) < static_cast<int>(b.status);
  });
  for (const auto& f : p.files) {
    switch (f.status) {
      case models::MergeFileOutcome::Conflicting:
        ++p.conflict_count;
        break;
      case models::MergeFileOutcome::CleanMerge:
        ++p.clean_merge_count;
        break;
      case models::MergeFileOutcome::OursOnly:
        ++p.ours_only_count;
        break;
      case models::MergeFileOutcome::TheirsOnly:
        ++p.theirs_only_count;
        break;
    }
  }
  p.has_conflicts = p.conflict_count > 0;
  git_error_clear();
  return p;
}

}  // namespace sarovel::services
