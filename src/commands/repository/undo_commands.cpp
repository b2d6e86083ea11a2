// The undo history: list it, clear it, and reverse its entries.
#include <git2.h>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/branches/git_rebase.h"
#include "services/system_git/command_log.h"
#include "services/system_git/git_executable.h"

namespace {

using sarovel::Result;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::GitService;
using sarovel::services::UndoEntry;
using sarovel::services::UndoService;
namespace ipc = sarovel::ipc;
namespace log = sarovel::command_log;
namespace cmd = sarovel::commands;
namespace gx = sarovel::git_executable;

// Lists, clears and reverses the recorded operations of a repository. An undo command fetches an
// entry without removing it, apply_undo_entry picks the reversal from its undo_type, and
// undo_and_remove drops the entry once that succeeded. The reversal either recreates a deleted
// branch or resets the checked-out one, through the system git when a path to it is cached and
// through GitService or libgit2 otherwise. Details of an entry live in its JSON undo_data, which
// is read by text_member.
std::optional<std::string> text_member(const sarovel::json::Value& data, const char* key) {
  // Data that is no object, an absent key and a member that is not a string all give nullopt, so
  // callers cannot tell these cases apart and report each as missing.
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Accepts exactly 40 hex digits in either case. A shortened id such as "abc1234" or an expression
// such as "HEAD~1" is refused, and so is anything that starts with a dash.
bool is_full_hex_id(const std::string& s) {
  if (s.size() != 40) return false;
  for (char ch : s)
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F')))
      return false;
  return true;
}

// Puts a deleted branch back at the commit it pointed to. Both members are needed, and a missing
// one returns before a log entry is opened.
Result<std::string> recreate_branch(ipc::AppHandle& app, const UndoEntry& e) {
  auto name = text_member(e.undo_data, "branch_name");
  if (!name) return sarovel::err("Missing branch_name in undo data");
  auto oid = text_member(e.undo_data, "commit_oid");
  if (!oid) return sarovel::err("Missing commit_oid in undo data");
  // The id is cut to 7 for the log only; the full one is used below. From here on an entry is
  // open, so every exit must go through `fail` or reach log_command_success, or the entry would
  // stay without an outcome.
  auto id = log::log_command(&app, "git branch (undo delete)", {*name, cmd::cut_utf8(*oid, 7)});
  auto fail = [&](std::string message) -> Result<std::string> {
    log::log_command_error(&app, id, message);
    return sarovel::err(std::move(message));
  };
  if (auto git = gx::cached_system_git_path()) {
    // The stored values come from our own records; still, neither may pass for an option.
    if (name->empty() || name->front() == '-' || !is_full_hex_id(*oid))
      return fail("Error recreating branch: invalid branch name or commit id in undo data");
    auto run = gx::run_git(*git, {"branch", *name, *oid}, e.repo_path);
    if (!run) return fail("Error recreating branch: " + run.error());
  } else {
    auto svc = GitService::open(e.repo_path);
    if (!svc) return fail("Error opening repository: " + svc.error());
    git_oid target;
    if (git_oid_fromstrn(&target, oid->c_str(), oid->size()) < 0)
      return fail("Invalid commit OID: " + std::string(git_error_last()->message));
    git_commit* commit = nullptr;
    if (git_commit_lookup(&commit, svc->raw(), &target) < 0)
      return fail("Commit not found: " + std::string(git_error_last()->message));
    git_reference* ref = nullptr;
    // The last argument is the force flag. With 0, a branch that already has this name makes the
    // call fail instead of being moved, just as plain `git branch` does.
    int rc = git_branch_create(&ref, svc->raw(), name->c_str(), commit, 0);
    // Freed before rc is looked at, so that success and failure both release the commit. The
    // reference exists only on success and is freed after the check.
    git_commit_free(commit);
    if (rc < 0) return fail("Error recreating branch: " + std::string(git_error_last()->message));
    git_reference_free(ref);
  }
  log::log_command_success(&app, id);
  return "Undone: " + e.description;
}

// Turns a full reference name into words for messages: "refs/heads/main" becomes "branch main",
// "HEAD" becomes "a detached HEAD", and any other name is shown unchanged.
std::string shown_branch(const std::string& full) {
  if (full == "HEAD") return "a detached HEAD";
  constexpr std::string_view heads = "refs/heads/";
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The prefix has 11 characters, so substr(11) leaves the short name.
  if (full.rfind(heads, 0) == 0) return "branch " + full.substr(heads.size());
  return full;
}

// Undoing a rebase that still runs is giving it up: its abort puts the branch back.
Result<std::string> abort_running_rebase(ipc::AppHandle& app, const UndoEntry& e,
                                         git_repository* repo) {
  auto id = log::log_command(&app, "git", {"rebase", "--abort"});
  auto s = sarovel::services::abort_rebase(repo, gx::cached_system_git_path());
  if (!s) {
    std::string message = "Error aborting rebase: " + s.error();
    log::log_command_error(&app, id, message);
    return sarovel::err(std::move(message));
  }
  log::log_command_success(&app, id);
  return "Undone: " + e.description;
}

// `who` is the repository's profile: the reset's reference-log entries carry it, as every other
// write of the program does.
Result<std::string> reset_back(ipc::AppHandle& app, const UndoEntry& e,
                               const std::optional<sarovel::services::GitIdentity>& who) {
  // All refusals down to the clean-tree check return before log_command, so an undo that was
  // turned down there leaves no "git reset (undo)" entry in the log.
  auto target = text_member(e.undo_data, "previous_head");
  if (!target) return sarovel::err("Missing previous_head in undo data");
  // An absent mode counts as "hard" and so has to pass the clean-tree check below, while a mode
  // with any other text than "soft" or "hard" becomes "mixed".
  std::string mode = text_member(e.undo_data, "reset_mode").value_or("hard");
  if (mode != "soft" && mode != "hard") mode = "mixed";

  // A reset moves whichever branch is checked out: the entry's own branch must be, and must
  // still end where the operation left it, or the undo would throw away other work.
  if (auto branch = text_member(e.undo_data, "branch")) {
    // Entries that carry no "branch" member skip this whole block, the rebase and tip checks
    // included.
    auto svc = GitService::open(e.repo_path);
    if (!svc) return sarovel::err("Error opening repository: " + svc.error());
    git_repository* repo = svc->raw();
    // A running rebase is aborted only if the entry is itself a rebase of that same branch. For
    // any other entry the undo is refused, since a reset would cut into the unfinished rebase.
    if (auto rebasing = sarovel::services::rebasing_branch(repo)) {
      if (e.operation == "rebase" && *rebasing == *branch)
        return abort_running_rebase(app, e, repo);
      return sarovel::err("Cannot undo \"" + e.description +
                          "\": a rebase is in progress. Continue or abort it first.");
    }
    // Reached when rebasing_branch named no branch. The layout can still show a rebase in
    // progress, and that refuses the undo as well.
    if (sarovel::services::rebase_layout(repo) != sarovel::services::RebaseLayout::None)
      return sarovel::err("Cannot undo \"" + e.description +
                          "\": a rebase is in progress. Continue or abort it first.");
    // With no branch checked out the name becomes "HEAD", so an entry recorded with "HEAD" as its
    // branch still matches in that state.
    auto current = sarovel::services::checked_out_branch(repo).value_or("HEAD");
    if (current != *branch)
      return sarovel::err("Cannot undo \"" + e.description + "\": it was made on " +
                          shown_branch(*branch) + ", but " + shown_branch(current) +
                          " is checked out. Check out " + shown_branch(*branch) + " first.");
    // The tip is compared only if the entry recorded one. A head that cannot be read counts as
    // moved, and the message then says "nothing", which at seven letters survives the cut to 7.
    if (auto tip = text_member(e.undo_data, "expected_tip")) {
      auto now = svc->read_previous_head();
      if (!now || *now != *tip)
        return sarovel::err("Cannot undo \"" + e.description + "\": " + shown_branch(*branch) +
                            " has moved since (it now ends at " +
                            cmd::cut_utf8(now.value_or("nothing"), 7) + ", not " +
                            cmd::cut_utf8(*tip, 7) + ").");
    }
  }

  // A hard reset throws away whatever the work tree holds; it runs only on a clean tree.
  if (mode == "hard") {
    auto svc = GitService::open(e.repo_path);
    if (!svc) return sarovel::err("Error opening repository: " + svc.error());
    // The question depends on the target commit as well as the work tree. Failing to get an answer
    // stops the undo too, so the reset never goes ahead on a guess.
    auto dirty = svc->has_work_a_hard_reset_would_lose(*target);
    if (!dirty) return sarovel::err("Error undoing via reset: " + dirty.error());
    if (*dirty)
      return sarovel::err(
          "Cannot undo: the working tree has uncommitted changes that this undo (a hard reset) "
          "would discard. "
          "Commit or stash them first.");
  }

  std::string flag = "--" + mode;
  auto id = log::log_command(&app, "git reset (undo)", {flag, cmd::cut_utf8(*target, 7)});
  auto fail = [&](std::string message) -> Result<std::string> {
    log::log_command_error(&app, id, message);
    return sarovel::err(std::move(message));
  };
  if (auto git = gx::cached_system_git_path()) {
    // The id becomes an argument of `git reset`, where other text could be read as an option, a
    // path or another revision.
    if (!is_full_hex_id(*target))
      return fail("Error undoing via reset: invalid commit id in undo data");
    // The list stays empty unless the profile has a complete identity; git then takes the
    // committer from its own settings. Git writes the committer, not the author, into
    // reference-log entries.
    gx::EnvList env;
    if (who && sarovel::services::is_complete(*who))
      env = {{"GIT_COMMITTER_NAME", who->name}, {"GIT_COMMITTER_EMAIL", who->email}};
    auto run = gx::run_git_with_env(*git, {"reset", flag, *target}, e.repo_path, env);
    if (!run) return fail("Error undoing via reset: " + run.error());
  } else {
    auto svc = GitService::open(e.repo_path);
    if (!svc) return fail("Error opening repository: " + svc.error());
    // Must come before the reset and act on the same open repository, because the reset writes the
    // reference log under the identity in force at that moment.
    sarovel::services::adopt_identity(svc->raw(), who);
    auto s = svc->reset_to_commit(*target, mode);
    if (!s) return fail("Error undoing via reset: " + s.error());
  }
  log::log_command_success(&app, id);
  return "Undone: " + e.description;
}

// The repository row is looked up first for every type, so an entry whose repository cannot be
// found fails even if it is a "noop".
Result<std::string> apply_undo_entry(ipc::AppHandle& app, Database& db, const UndoEntry& e) {
  auto row = cmd::lookup_repository(db, e.repo_id);
  if (!row) return row.take_error();
  // This is a successful result carrying a message, not an error. undo_and_remove therefore
  // removes the entry, and the next undo_last_operation can get to the one before it.
  if (e.undo_type == "noop")
    return "Operation '" + e.operation + "' cannot be undone automatically";
  if (e.undo_type == "branch_recreate") return recreate_branch(app, e);
  if (e.undo_type == "reflog")
    return reset_back(app, e, cmd::profile_identity(db, row->profile_id));
  return sarovel::err("Unknown undo type: " + e.undo_type);
}

// The entry leaves the history only once its reversal has succeeded, so a refused or failed
// undo can be tried again.
Outcome undo_and_remove(Call& c, UndoService& undo, Database& db, const UndoEntry& e) {
  auto r = apply_undo_entry(c.app(), db, e);
  if (!r) return ipc::fail(r.error());
  (void)undo.take(e.repo_id, e.id);
  return ipc::ok(*r);
}

void register_undo(ipc::Registry& r) {
  r.sync("get_undo_history", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    return ipc::ok(c.state<UndoService>("undoService").history(repo_id));
  });
  r.sync("clear_undo_history", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    c.state<UndoService>("undoService").clear(repo_id);
    return ipc::ok();
  });
  r.sync("undo_last_operation", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto& undo = c.state<UndoService>("undoService");
    auto& db = c.state<Database>("db");
    // Only looks at the entry; undo_and_remove takes it out by its id after the reversal has
    // worked.
    auto e = undo.peek_latest(repo_id);
    if (!e) return ipc::fail("Nothing to undo");
    return undo_and_remove(c, undo, db, *e);
  });
  r.sync("undo_specific", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto entry_id = c.arg<std::string>("entryId");
    auto& undo = c.state<UndoService>("undoService");
    auto& db = c.state<Database>("db");
    // The entry need not be the latest. For a reset with a recorded branch and tip, the checks in
    // reset_back refuse it if later work has moved that branch.
    auto e = undo.find(repo_id, entry_id);
    if (!e) return ipc::fail("Undo entry not found");
    return undo_and_remove(c, undo, db, *e);
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_undo)
