#include "services/branches/git_merge.h"

#include <fnmatch.h>
#include <git2.h>
#include <git2/sys/errors.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/bounded_file.h"
#include "services/branches/checkout_record.h"
#include "services/branches/git_ops_internal.h"
#include "services/repository/git_identity.h"
#include "services/repository/git_service.h"
#include "services/repository/index_file.h"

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

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool local_branch_exists(git_repository* repo, const std::string& branch) {
  git_reference* ref = nullptr;
  if (git_reference_lookup(&ref, repo, ("refs/heads/" + branch).c_str()) < 0) {
    git_error_clear();
    return false;
  }
  git_reference_free(ref);
  return true;
}

// How git's merge names the revision it merges: what the name leads to as a reference
// ("branch", "tag", "remote-tracking branch"), a local branch's "early part" for <branch>~N and
// <branch>^, an annotated tag, else a plain commit. The name stays as the user wrote it.
std::string merged_what(git_repository* repo, const std::string& name, const git_object* object) {
  git_reference* found = nullptr;
  if (git_reference_dwim(&found, repo, name.c_str()) == 0) {
    Reference ref(found);
    std::string_view full = git_reference_name(found);
    if (starts_with(full, "refs/heads/")) return "branch '" + name + "'";
    if (starts_with(full, "refs/tags/")) return "tag '" + name + "'";
    if (starts_with(full, "refs/remotes/")) return "remote-tracking branch '" + name + "'";
  }
  git_error_clear();

  // <branch>^^ and <branch>~N (N > 0, or none) are the branch's early part; <branch>~0 is the
  // branch itself.
  size_t cut = 0;
  bool early = false;
  while (cut < name.size() && name[name.size() - 1 - cut] == '^') ++cut;
  if (cut) {
    early = true;
  } else if (auto tilde = name.rfind('~'); tilde != std::string::npos) {
    std::string_view digits = std::string_view(name).substr(tilde + 1);
    bool all_digits = digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (all_digits) {
      cut = name.size() - tilde;
      early = digits.empty() || digits.find_first_not_of('0') != std::string_view::npos;
    }
  }
  if (cut && cut < name.size()) {
    std::string branch = name.substr(0, name.size() - cut);
    if (local_branch_exists(repo, branch))
      return "branch '" + branch + "'" + (early ? " (early part)" : "");
  }
  if (git_object_type(object) == GIT_OBJECT_TAG) return "tag '" + name + "'";
  return "commit '" + name + "'";
}

// git leaves " into <branch>" out for the branches merge.suppressDest names (glob patterns; an
// empty value empties the list), and for main and master while the setting is absent.
bool destination_suppressed(git_repository* repo, const std::string& current) {
  std::vector<std::string> patterns;
  bool configured = false;
  git_config* cfg = nullptr;
  if (git_repository_config_snapshot(&cfg, repo) == 0) {
    Owned<git_config, git_config_free> snapshot(cfg);
    git_config_iterator* it = nullptr;
    if (git_config_multivar_iterator_new(&it, cfg, "merge.suppressDest", nullptr) == 0) {
      git_config_entry* entry = nullptr;
      while (git_config_next(&entry, it) == 0) {
        configured = true;
        if (!entry->value || !*entry->value)
          patterns.clear();
        else
          patterns.emplace_back(entry->value);
      }
      git_config_iterator_free(it);
    }
  }
  git_error_clear();
  if (!configured) patterns = {"main", "master"};
  for (const auto& p : patterns)
    if (fnmatch(p.c_str(), current.c_str(), FNM_PATHNAME) == 0) return true;
  return false;
}

// An annotated tag's own message, without a signature block, as git quotes it under the title.
std::string tag_body(const git_object* object) {
  if (git_object_type(object) != GIT_OBJECT_TAG) return {};
  const char* m = git_tag_message(reinterpret_cast<const git_tag*>(object));
  std::string body = m ? path_to_string(m) : "";
  for (const char* armour : {"-----BEGIN PGP SIGNATURE-----", "-----BEGIN PGP MESSAGE-----",
                             "-----BEGIN SSH SIGNATURE-----", "-----BEGIN SIGNED MESSAGE-----"}) {
    size_t at = starts_with(body, armour) ? 0 : body.find(std::string("\n") + armour);
    if (at != std::string::npos) body.erase(at == 0 ? 0 : at + 1);
  }
  if (!body.empty() && body.back() != '\n') body += '\n';
  return body;
}

// The message git's merge starts from: "Merge <what> '<name>'", " into <current branch>" unless
// that is suppressed, and an annotated tag's message below. Ends with a newline, as git's.
std::string merge_message(git_repository* repo, const std::string& name, const git_object* object) {
  std::string current = head_display_name(repo);
  std::string text = "Merge " + merged_what(repo, name, object);
  if (!destination_suppressed(repo, current)) text += " into " + current;
  text += "\n";
  if (auto body = tag_body(object); !body.empty()) text += "\n" + body;
  return text;
}

// git's default clean-up of a message the user edits: comment lines ("#" first) dropped,
// trailing white space cut from every line, runs of blank lines made one, blank lines at both
// ends dropped, every line ended by a newline.
std::string cleaned_message(std::string_view raw) {
  std::string out;
  bool pending_blank = false;
  size_t pos = 0;
  while (pos <= raw.size()) {
    size_t nl = raw.find('\n', pos);
    if (nl == std::string_view::npos) nl = raw.size();
    std::string_view line = raw.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.front() == '#') continue;
    size_t end = line.find_last_not_of(" \t\r\v\f");
    line = end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
    if (line.empty()) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += '\n';
    pending_blank = false;
    out.append(line);
    out += '\n';
  }
  return out;
}

bool write_merge_msg(git_repository* repo, const std::string& text) {
  return platform::write_file_whole(merge_msg_path(repo), text) == 0;
}

Result<bool> fast_forward(git_repository* repo, const std::string& message,
                          const git_signature* sig, const git_oid* incoming_id) {
  git_commit* ic = nullptr;
  int rc = git_commit_lookup(&ic, repo, incoming_id);
  if (rc < 0) return local_error(rc, kMerge);
  Commit incoming(ic);
  auto head = head_commit(repo, kMerge);
  if (!head) return head.take_error();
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
  auto record = RecordedCheckout::begin(repo, plan_merge_checkout(repo, incoming_id, message));
  if (!record) return record.take_error();
  rc = safe_checkout(repo, reinterpret_cast<const git_object*>(t), &blocked);
  if (rc == GIT_ECONFLICT) record->done();
  if (rc < 0) {
    if (rc == GIT_ECONFLICT && !blocked.empty())
      return sentence("Your local changes to these files would be overwritten by the merge: " +
                      join_paths(blocked) + ". Commit or stash them first.");
    return local_error(rc, kMerge);
  }
  const git_commit* parents[] = {head->get(), ic};
  git_oid made;
  rc = git_commit_create(&made, repo, "HEAD", sig, sig, nullptr, message.c_str(), t, 2, parents);
  if (rc < 0) {
    Err e = local_error(rc, kMerge);
    // Nothing moved: the work tree goes back to the commit HEAD still names.
    (void)safe_checkout(repo, reinterpret_cast<const git_object*>(ht), nullptr, t);
    git_error_clear();
    return e;
  }
  record->done();
  return true;
}

// Every conflicted path once, in index order, as git lists them in MERGE_MSG.
std::vector<std::string> conflicted_paths(git_index* idx, int* rc_out) {
  std::vector<std::string> out;
  git_index_conflict_iterator* it = nullptr;
  int rc = git_index_conflict_iterator_new(&it, idx);
  if (rc < 0) {
    *rc_out = rc;
    return out;
  }
  const git_index_entry *anc, *ours, *theirs;
  while (git_index_conflict_next(&anc, &ours, &theirs, it) == 0) {
    const git_index_entry* e = ours ? ours : theirs ? theirs : anc;
    if (e && e->path) out.push_back(path_to_string(e->path));
  }
  git_index_conflict_iterator_free(it);
  git_error_clear();
  *rc_out = 0;
  return out;
}

// The submodules HEAD has that the merge's result has at no stage: the merge takes them out of
// the index. libgit2's merge leaves their entries in the index (and so in the merge commit)
// where git removes them.
std::vector<std::string> submodules_the_merge_drops(git_repository* repo, git_commit* head,
                                                    git_commit* theirs) {
  std::vector<std::string> out;
  git_tree* ht = nullptr;
  if (git_commit_tree(&ht, head) < 0) {
    git_error_clear();
    return out;
  }
  Tree head_tree(ht);
  std::vector<std::string> submodules;
  (void)git_tree_walk(
      ht, GIT_TREEWALK_PRE,
      [](const char* root, const git_tree_entry* e, void* payload) -> int {
        if (git_tree_entry_filemode(e) == GIT_FILEMODE_COMMIT)
          static_cast<std::vector<std::string>*>(payload)->push_back(std::string(root) +
                                                                     git_tree_entry_name(e));
        return 0;
      },
      &submodules);
  git_error_clear();
  if (submodules.empty()) return out;
  git_index* merged_raw = nullptr;
  if (git_merge_commits(&merged_raw, repo, head, theirs, nullptr) < 0) {
    git_error_clear();
    return out;
  }
  Index merged(merged_raw);
  for (const auto& path : submodules) {
    bool present = false;
    for (int stage = 0; stage <= 3 && !present; ++stage)
      present = git_index_get_bypath(merged_raw, path.c_str(), stage) != nullptr;
    if (!present) out.push_back(path);
  }
  return out;
}

// The submodules the merge dropped leave the index as git's merge leaves it; their folders stay
// with their files and .git ("unable to rmdir"), and only an empty one goes.
int enter_dropped_submodules(git_repository* repo, const std::vector<std::string>& dropped) {
  if (dropped.empty()) return 0;
  git_index* raw = nullptr;
  int rc = git_repository_index(&raw, repo);
  if (rc < 0) return rc;
  Index index(raw);
  if ((rc = git_index_read(raw, 0)) < 0) return rc;
  bool changed = false;
  for (const auto& path : dropped) {
    const git_index_entry* e = git_index_get_bypath(raw, path.c_str(), 0);
    if (!e || e->mode != GIT_FILEMODE_COMMIT) continue;
    if ((rc = git_index_remove(raw, path.c_str(), 0)) < 0) return rc;
    changed = true;
  }
  if (changed && (rc = git_index_write(raw)) < 0) return rc;
  if (const char* wd = git_repository_workdir(repo))
    for (const auto& path : dropped)
      if (leads_inside(wd, path)) (void)::rmdir((std::string(wd) + path).c_str());
  return 0;
}

}  // namespace

int merge_into_head(git_repository* repo, const git_annotated_commit** heads, size_t count,
                    const git_merge_options* merge_opts,
                    const git_checkout_options* checkout_opts) {
  std::vector<std::string> dropped;
  git_reference* head_ref = nullptr;
  git_object* head_obj = nullptr;
  if (count == 1 && git_repository_head(&head_ref, repo) == 0 &&
      git_reference_peel(&head_obj, head_ref, GIT_OBJECT_COMMIT) == 0) {
    git_commit* theirs = nullptr;
    if (git_commit_lookup(&theirs, repo, git_annotated_commit_id(heads[0])) == 0) {
      dropped = submodules_the_merge_drops(repo, reinterpret_cast<git_commit*>(head_obj), theirs);
      git_commit_free(theirs);
    }
  }
  git_object_free(head_obj);
  git_reference_free(head_ref);
  git_error_clear();
  int rc = git_merge(repo, heads, count, merge_opts, checkout_opts);
  if (rc < 0) return rc;
  return enter_dropped_submodules(repo, dropped);
}

int fast_forward_checkout(git_repository* repo, const git_object* tree) {
  return safe_checkout(repo, tree, nullptr);
}

Result<bool> merge_branch(git_repository* repo, const std::string& name, const MergeJudge& judge,
                          const std::optional<std::string>& given) {
  if (name.empty() || name.front() == '-') return sentence("Invalid branch or revision: " + name);
  // Before the checkout: libgit2 would find the lock only after the work tree had changed.
  if (auto s = refuse_while_index_locked(repo); !s) return s.take_error();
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

  // Everything from here on writes a commit: without an identity nothing may move.
  auto sig = commit_signature(repo);
  if (!sig) return sig.take_error();
  std::string message = merge_message(repo, name, obj);
  std::string chosen = given ? cleaned_message(*given) : std::string();
  if (!chosen.empty()) message = chosen;
  if (judge) {
    // The commit the merge would make, built in memory: a merge that stops with conflicts makes
    // none, and is not judged.
    auto head = head_commit(repo, kMerge);
    if (!head) return head.take_error();
    git_commit* theirs_raw = nullptr;
    rc = git_commit_lookup(&theirs_raw, repo, id);
    if (rc < 0) return local_error(rc, kMerge);
    Commit theirs(theirs_raw);
    // The hooks see the message without its final newline, as git's message file holds it.
    auto ask = [&](git_index* merged) -> Status {
      std::string shown = message;
      while (!shown.empty() && shown.back() == '\n') shown.pop_back();
      auto judged = judge(shown, merged);
      if (!judged) return sentence(judged.error());
      if (*judged != shown) message = *judged + "\n";
      return {};
    };
    git_index* merged_raw = nullptr;
    if (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) {
      git_tree* t = nullptr;
      rc = git_commit_tree(&t, theirs_raw);
      if (rc < 0) return local_error(rc, kMerge);
      Tree theirs_tree(t);
      rc = git_index_new(&merged_raw);
      if (rc < 0) return local_error(rc, kMerge);
      Index merged(merged_raw);
      rc = git_index_read_tree(merged_raw, t);
      if (rc < 0) return local_error(rc, kMerge);
      auto judged = ask(merged_raw);
      if (!judged) return judged.take_error();
    } else {
      rc = git_merge_commits(&merged_raw, repo, head->get(), theirs_raw, nullptr);
      if (rc < 0) return local_error(rc, kMerge);
      Index merged(merged_raw);
      if (!git_index_has_conflicts(merged_raw)) {
        auto judged = ask(merged_raw);
        if (!judged) return judged.take_error();
      }
    }
  }
  if (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) return fast_forward(repo, message, sig->get(), id);

  // Conflict markers name the two sides as git's merge does: HEAD, and the name as given.
  git_checkout_options checkout = GIT_CHECKOUT_OPTIONS_INIT;
  checkout.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_ALLOW_CONFLICTS;
  checkout.our_label = "HEAD";
  checkout.their_label = name.c_str();
  arm_checkout_kill_point(checkout, "merge");
  rc = merge_into_head(repo, heads, 1, nullptr, &checkout);
  if (rc < 0) return local_error(rc, kMerge);
  git_index* i = nullptr;
  rc = git_repository_index(&i, repo);
  if (rc < 0) return local_error(rc, kMerge);
  Index idx(i);
  if (!git_index_has_conflicts(i)) {
    (void)write_merge_msg(repo, message);
    auto made = commit_merge(repo, std::nullopt);
    if (!made) return made.take_error();
    return true;
  }
  if (git_repository_is_bare(repo) || !git_repository_workdir(repo)) return false;
  int iter_rc = 0;
  auto paths = conflicted_paths(i, &iter_rc);
  if (iter_rc < 0) return git_err(iter_rc);
  message += "\n# Conflicts:\n";
  for (const auto& p : paths) message += "#\t" + p + "\n";
  (void)write_merge_msg(repo, message);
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
  // The index is read under git's lock, as every commit from it is.
  auto lock = IndexLock::take(repo);
  if (!lock) return lock.take_error();
  if (auto s = check_index_file(repo); !s) return s.take_error();
  // Refused without an identity before anything is written; the merge stays in progress.
  auto sig = commit_signature(repo);
  if (!sig) return sig.take_error();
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
  auto head = head_commit(repo, kCommitMerge);
  if (!head) return head.take_error();

  // The message is cleaned up as git cleans one the user edited: the page shows MERGE_MSG
  // with its "# Conflicts:" list and sends it back as it stands.
  std::string text = message ? cleaned_message(*message) : std::string();
  if (text.empty()) {
    auto raw = platform::read_bounded_file(merge_msg_path(repo));
    if (raw && is_valid_utf8(*raw)) text = cleaned_message(*raw);
  }
  if (text.empty()) text = "Merge into " + head_display_name(repo) + "\n";
  const git_commit* parents[] = {head->get(), mc};
  git_oid made;
  rc = git_commit_create(&made, repo, "HEAD", sig->get(), sig->get(), nullptr, text.c_str(), t, 2,
                         parents);
  if (rc < 0) return local_error(rc, kCommitMerge);
  rc = git_repository_state_cleanup(repo);
  if (rc < 0) return local_error(rc, kCommitMerge);
  return oid_hex(&made);
}

// The merge's files that reached the work tree but not the index (a process killed while the
// merge wrote them), back to HEAD's version.
Status restore_merge_writes(git_repository* repo, git_commit* head) {
  std::ifstream in(std::string(git_repository_path(repo)) + "MERGE_HEAD", std::ios::binary);
  std::string first;
  if (!in || !std::getline(in, first) || first.size() < GIT_OID_SHA1_HEXSIZE) return {};
  git_oid id;
  git_commit* theirs = nullptr;
  if (git_oid_fromstrn(&id, first.data(), GIT_OID_SHA1_HEXSIZE) != 0 ||
      git_commit_lookup(&theirs, repo, &id) != 0) {
    git_error_clear();
    return {};
  }
  Commit their_commit(theirs);
  git_index* result = nullptr;
  if (git_merge_commits(&result, repo, head, theirs, nullptr) != 0) {
    git_error_clear();
    return {};
  }
  Index merged(result);
  return restore_files_written_from(repo, head, result);
}

Status abort_merge(git_repository* repo) {
  auto head = head_commit(repo, kAbortMerge);
  if (!head) return head.take_error();
  if (auto s = restore_merge_writes(repo, head->get()); !s) return s;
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

  // A submodule HEAD has gets its entry back and its folder is left as it is: checked out by
  // force, libgit2 would empty the folder, its .git and the submodule's own work with it.
  std::vector<std::string> in_head, not_in_head;
  std::vector<std::pair<std::string, git_oid>> submodules;
  for (const auto& p : touched) {
    git_tree_entry* te = nullptr;
    if (git_tree_entry_bypath(&te, ht, p.c_str()) == 0) {
      if (git_tree_entry_filemode(te) == GIT_FILEMODE_COMMIT)
        submodules.emplace_back(p, *git_tree_entry_id(te));
      else
        in_head.push_back(p);
      git_tree_entry_free(te);
    } else {
      git_error_clear();
      not_in_head.push_back(p);
    }
  }
  for (const auto& p : touched) {
    rc = git_index_remove_bypath(i, p.c_str());
    if (rc < 0) return local_error(rc, kAbortMerge);
  }
  for (const auto& [path, oid] : submodules) {
    git_index_entry e{};
    e.path = path.c_str();
    e.mode = GIT_FILEMODE_COMMIT;
    e.id = oid;
    rc = git_index_add(i, &e);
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
