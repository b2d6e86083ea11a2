// Cherry-pick and revert of one commit, with their continue and abort.
#include <git2.h>
#include <git2/sys/errors.h>
#include <git2/sys/odb_backend.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/bounded_file.h"
#include "services/branches/checkout_record.h"
#include "services/branches/git_merge.h"
#include "services/branches/git_ops_internal.h"
#include "services/branches/git_rebase.h"
#include "services/repository/git_identity.h"
#include "services/repository/git_service.h"
#include "services/repository/index_file.h"

namespace sarovel::services {

using namespace ops;
namespace fs = std::filesystem;

namespace {

enum class Kind { Pick, Revert };

struct Names {
  std::string_view op, cont, abort, head_file, none, fallback;
};

const Names& names(Kind k) {
  static const Names pick{"cherry-pick",      "continue cherry-pick",       "abort cherry-pick",
                          "CHERRY_PICK_HEAD", "No cherry-pick in progress", "Cherry-picked commit"};
  static const Names revert{"revert",      "continue revert",       "abort revert",
                            "REVERT_HEAD", "No revert in progress", "Revert commit"};
  return k == Kind::Pick ? pick : revert;
}

bool is_full_hex(std::string_view s) {
  if (s.size() != 40) return false;
  for (char ch : s)
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F')))
      return false;
  return true;
}

std::string revert_message(const git_commit* c, std::string_view id) {
  std::string summary = utf8_or_empty(git_commit_summary(const_cast<git_commit*>(c)));
  return "Revert \"" + summary + "\"\n\nThis reverts commit " + std::string(id.substr(0, 7)) + ".";
}

std::string pick_message(const git_commit* c, const Names& n) {
  const char* m = git_commit_message(c);
  if (m && *m && is_valid_utf8(m)) return m;
  return std::string(n.fallback);
}

// The commit CHERRY_PICK_HEAD or REVERT_HEAD names, when it does.
Commit operation_commit(git_repository* repo, const Names& n) {
  auto read =
      platform::read_bounded_file(fs::path(git_repository_path(repo)) / std::string(n.head_file),
                                  {platform::kSmallFileBound, std::nullopt});
  if (!read) return Commit();
  std::string t = std::move(read).value();
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  git_oid id;
  git_commit* c = nullptr;
  if (!is_full_hex(t) || git_oid_fromstr(&id, t.c_str()) < 0 ||
      git_commit_lookup(&c, repo, &id) < 0) {
    git_error_clear();
    return Commit();
  }
  return Commit(c);
}

bool state_file_exists(git_repository* repo, const Names& n) {
  std::error_code ec;
  return fs::exists(fs::path(git_repository_path(repo)) / std::string(n.head_file), ec);
}

// The index holds something HEAD does not: a pick would commit it along with the pick.
Result<bool> index_differs_from_head(git_repository* repo, git_commit* head, std::string_view op) {
  git_tree* t = nullptr;
  int rc = git_commit_tree(&t, head);
  if (rc < 0) return local_error(rc, op);
  Tree tree(t);
  git_index* i = nullptr;
  if ((rc = git_repository_index(&i, repo)) < 0) return local_error(rc, op);
  Index idx(i);
  git_diff* d = nullptr;
  if ((rc = git_diff_tree_to_index(&d, repo, t, i, nullptr)) < 0) return local_error(rc, op);
  bool differs = git_diff_num_deltas(d) > 0;
  git_diff_free(d);
  return differs;
}

// Writes the index as a commit on HEAD and ends the operation.
Result<std::string> commit_index(git_repository* repo, const git_signature* author,
                                 const git_signature* committer, const std::string& message,
                                 std::string_view op, bool refuse_empty) {
  git_index* i = nullptr;
  int rc = git_repository_index(&i, repo);
  if (rc < 0) return local_error(rc, op);
  Index idx(i);
  git_oid tree_id;
  if ((rc = git_index_write_tree(&tree_id, i)) < 0) return local_error(rc, op);
  git_tree* t = nullptr;
  if ((rc = git_tree_lookup(&t, repo, &tree_id)) < 0) return local_error(rc, op);
  Tree tree(t);
  auto head = head_commit(repo, op);
  if (!head) return head.take_error();
  if (refuse_empty && git_oid_equal(git_commit_tree_id(head->get()), &tree_id)) {
    (void)git_repository_state_cleanup(repo);
    git_error_clear();
    return sentence("The commit's change is already on this branch: nothing to commit");
  }
  const git_commit* parents[] = {head->get()};
  git_oid made;
  rc = git_commit_create(&made, repo, "HEAD", author, committer, nullptr, message.c_str(), t, 1,
                         parents);
  if (rc < 0) return local_error(rc, op);
  if ((rc = git_repository_state_cleanup(repo)) < 0) return local_error(rc, op);
  return oid_hex(&made);
}

Result<bool> apply_one(git_repository* repo, const std::string& commit_id, Kind kind) {
  const Names& n = names(kind);
  if (!is_full_hex(commit_id)) return sentence("'" + commit_id + "' is not a full commit id");
  if (auto s = refuse_while_busy(repo); !s) return s.take_error();
  if (auto s = refuse_while_index_locked(repo); !s) return s.take_error();
  git_oid id;
  git_oid_fromstr(&id, commit_id.c_str());
  git_commit* c = nullptr;
  int rc = git_commit_lookup(&c, repo, &id);
  if (rc < 0) return local_error(rc, n.op);
  Commit commit(c);
  auto head = head_commit(repo, n.op);
  if (!head) return head.take_error();
  auto staged = index_differs_from_head(repo, head->get(), n.op);
  if (!staged) return staged.take_error();
  if (*staged)
    return sentence("You have staged changes: commit or unstage them before the " +
                    std::string(n.op));
  // Asked for before anything changes, so a missing identity leaves everything as it was.
  auto sig = commit_signature(repo);
  if (!sig) return sig.take_error();
  if (kind == Kind::Pick) {
    git_cherrypick_options opts = GIT_CHERRYPICK_OPTIONS_INIT;
    arm_checkout_kill_point(opts.checkout_opts, "cherry-pick");
    rc = git_cherrypick(repo, c, &opts);
  } else {
    git_revert_options opts = GIT_REVERT_OPTIONS_INIT;
    arm_checkout_kill_point(opts.checkout_opts, "revert");
    rc = git_revert(repo, c, &opts);
  }
  if (rc < 0) return local_error(rc, n.op);
  git_index* i = nullptr;
  if ((rc = git_repository_index(&i, repo)) < 0) return local_error(rc, n.op);
  bool conflicts = git_index_has_conflicts(i) != 0;
  git_index_free(i);
  if (conflicts) return false;
  // A cherry-pick keeps the picked commit's authorship, as git's does; a revert is the
  // user's own change.
  const git_signature* author = kind == Kind::Pick ? git_commit_author(c) : sig->get();
  std::string message =
      kind == Kind::Pick ? pick_message(c, n) : revert_message(c, std::string_view(commit_id));
  auto made = commit_index(repo, author, sig->get(), message, n.op, true);
  if (!made) return made.take_error();
  return true;
}

Result<std::string> continue_one(git_repository* repo, const std::optional<std::string>& message,
                                 Kind kind) {
  const Names& n = names(kind);
  if (!state_file_exists(repo, n)) return sentence(std::string(n.none));
  auto lock = IndexLock::take(repo);
  if (!lock) return lock.take_error();
  if (auto s = check_index_file(repo); !s) return s.take_error();
  git_index* i = nullptr;
  int rc = git_repository_index(&i, repo);
  if (rc < 0) return local_error(rc, n.cont);
  bool conflicts = git_index_has_conflicts(i) != 0;
  git_index_free(i);
  if (conflicts)
    return sentence("Resolve every conflict (and stage the result) before continuing the " +
                    std::string(n.op));
  auto head = head_commit(repo, n.cont);
  if (!head) return head.take_error();
  auto staged = index_differs_from_head(repo, head->get(), n.cont);
  if (!staged) return staged.take_error();
  // As git: a continue with nothing staged would commit nothing under the picked title. After
  // a process killed mid-pick the change is in no index at all, only partly in the work tree.
  if (!*staged)
    return sentence("The " + std::string(n.op) +
                    "'s change is not in the index (nothing added to commit): redo the " +
                    std::string(n.op) + " or skip it");
  auto sig = commit_signature(repo);
  if (!sig) return sig.take_error();
  Commit original = operation_commit(repo, n);
  std::string text;
  if (message && !message->empty())
    text = *message;
  else if (original && kind == Kind::Pick)
    text = pick_message(original.get(), n);
  else if (original)
    text = revert_message(original.get(), oid_hex(git_commit_id(original.get())));
  else
    text = std::string(n.fallback);
  const git_signature* author =
      kind == Kind::Pick && original ? git_commit_author(original.get()) : sig->get();
  return commit_index(repo, author, sig->get(), text, n.cont, false);
}

// Files of the operation that reached the work tree but not the index (a process killed while
// the pick wrote them) go back to HEAD's version.
Status restore_written_files(git_repository* repo, const Names& n, Kind kind) {
  Commit op = operation_commit(repo, n);
  if (!op) return {};
  auto head = head_commit(repo, n.abort);
  if (!head) return head.take_error();
  git_index* merged_raw = nullptr;
  int rc = kind == Kind::Pick
               ? git_cherrypick_commit(&merged_raw, repo, op.get(), head->get(), 0, nullptr)
               : git_revert_commit(&merged_raw, repo, op.get(), head->get(), 0, nullptr);
  if (rc < 0) {
    // No result to compare with (a merge commit, a damaged object): nothing is touched.
    git_error_clear();
    return {};
  }
  Index merged(merged_raw);
  return restore_files_written_from(repo, head->get(), merged_raw);
}

Status abort_one(git_repository* repo, Kind kind) {
  const Names& n = names(kind);
  if (!state_file_exists(repo, n)) return sentence(std::string(n.none));
  if (auto s = refuse_while_index_locked(repo); !s) return s.take_error();
  if (auto s = restore_written_files(repo, n, kind); !s) return s;
  // Only what the operation put in the index and the work tree goes back, as a merge's abort.
  return abort_merge(repo);
}

// The operation once more from the start, for one whose change never reached the index.
Result<bool> redo_one(git_repository* repo, Kind kind) {
  const Names& n = names(kind);
  if (!state_file_exists(repo, n)) return sentence(std::string(n.none));
  Commit op = operation_commit(repo, n);
  if (!op)
    return sentence(std::string(n.head_file) + " names no commit: skip the " + std::string(n.op));
  const std::string id = oid_hex(git_commit_id(op.get()));
  if (auto s = abort_one(repo, kind); !s) return s.take_error();
  return apply_one(repo, id, kind);
}

}  // namespace

Result<bool> cherry_pick(git_repository* repo, const std::string& commit_id) {
  return apply_one(repo, commit_id, Kind::Pick);
}
Result<bool> revert_commit(git_repository* repo, const std::string& commit_id) {
  return apply_one(repo, commit_id, Kind::Revert);
}
Result<std::string> continue_cherry_pick(git_repository* repo,
                                         const std::optional<std::string>& message) {
  return continue_one(repo, message, Kind::Pick);
}
Result<std::string> continue_revert(git_repository* repo,
                                    const std::optional<std::string>& message) {
  return continue_one(repo, message, Kind::Revert);
}
Status abort_cherry_pick(git_repository* repo) { return abort_one(repo, Kind::Pick); }
Result<bool> redo_cherry_pick(git_repository* repo) { return redo_one(repo, Kind::Pick); }
Result<bool> redo_revert(git_repository* repo) { return redo_one(repo, Kind::Revert); }
std::optional<std::string> pending_pick_commit(git_repository* repo, bool revert) {
  const Names& n = names(revert ? Kind::Revert : Kind::Pick);
  if (!state_file_exists(repo, n)) return std::nullopt;
  Commit op = operation_commit(repo, n);
  if (!op) return std::nullopt;
  return oid_hex(git_commit_id(op.get()));
}
Status abort_revert(git_repository* repo) { return abort_one(repo, Kind::Revert); }

}  // namespace sarovel::services
