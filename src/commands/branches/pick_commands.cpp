// Cherry-picking and reverting one commit, and continuing or aborting either.
#include <optional>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/branches/git_rebase.h"
#include "services/system_git/command_log.h"

namespace {

using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::UndoService;
namespace ipc = sarovel::ipc;
namespace log = sarovel::command_log;
namespace cmd = sarovel::commands;
namespace svc = sarovel::services;

using sarovel::commands::Logged;

struct Family {
  const char* name;  // "cherry-pick" / "revert"
  const char* label;
  const char* apply_error;
  const char* conflict_text;
  const char* continue_error;
  const char* abort_error;
  const char* undo_word;
};

const Family kPick{"cherry_pick",
                   "git cherry-pick",
                   "Error in cherry-pick: ",
                   "Cherry-pick with conflicts - requires manual resolution",
                   "Error continuing cherry-pick: ",
                   "Error aborting cherry-pick: ",
                   "Cherry-pick"};
const Family kRevert{"revert",
                     "git revert",
                     "Error reverting commit: ",
                     "Revert with conflicts - requires manual resolution",
                     "Error continuing revert: ",
                     "Error aborting revert: ",
                     "Revert"};

std::string operation_of(const Family& f) { return &f == &kPick ? "cherry_pick" : "revert"; }

// The answer of a pick or revert: true committed (with its undo entry), false stopped at
// conflicts, or the failure.
template <class Previous>
Outcome answer_applied(Call& c, UndoService& undo, const Family& f, Logged& entry,
                       sarovel::Result<bool>& done, const Previous& previous,
                       const std::string& undo_label, const std::string& repo_id,
                       const sarovel::models::Repository& row) {
  if (!done) return entry.fail(f.apply_error + done.error());
  if (!*done) {
    log::log_command_error(&c.app(), entry.id, f.conflict_text);
    return ipc::ok(false);
  }
  entry.success();
  if (previous)
    undo.push(cmd::reflog_undo_entry(operation_of(f), undo_label, *previous, "hard", repo_id, row));
  return ipc::ok(true);
}

Outcome apply(Call& c, const Family& f) {
  auto& undo = c.state<UndoService>("undoService");
  auto repo_id = c.arg<std::string>("repoId");
  auto oid = c.arg<std::string>("commitOid");
  return cmd::with_logged_repo(
      c, repo_id, f.label, {cmd::cut_utf8(oid, 7)},
      [&](Logged& entry, sarovel::services::GitService& repo,
          const sarovel::models::Repository& row) -> Outcome {
        auto previous = repo.read_previous_head();
        auto done =
            &f == &kPick ? svc::cherry_pick(repo.raw(), oid) : svc::revert_commit(repo.raw(), oid);
        return answer_applied(c, undo, f, entry, done, previous,
                              std::string(f.undo_word) + " " + oid.substr(0, 7), repo_id, row);
      });
}

Outcome resume(Call& c, const Family& f, std::optional<std::string> message) {
  auto& undo = c.state<UndoService>("undoService");
  auto repo_id = c.arg<std::string>("repoId");
  return cmd::with_logged_repo(
      c, repo_id, f.label, {"--continue"},
      [&](Logged& entry, sarovel::services::GitService& repo,
          const sarovel::models::Repository& row) -> Outcome {
        auto previous = repo.read_previous_head();
        auto made = &f == &kPick ? svc::continue_cherry_pick(repo.raw(), message)
                                 : svc::continue_revert(repo.raw(), message);
        if (!made) return entry.fail(f.continue_error + made.error());
        entry.success();
        if (previous)
          undo.push(cmd::reflog_undo_entry(operation_of(f),
                                           std::string(f.undo_word) + " " + made->substr(0, 7),
                                           *previous, "hard", repo_id, row));
        return ipc::ok(*made);
      });
}

Outcome give_up(Call& c, const Family& f) {
  auto repo_id = c.arg<std::string>("repoId");
  return cmd::with_logged_repo(c, repo_id, f.label, {"--abort"},
                               [&](Logged& entry, sarovel::services::GitService& repo,
                                   const sarovel::models::Repository&) -> Outcome {
                                 auto s = &f == &kPick ? svc::abort_cherry_pick(repo.raw())
                                                       : svc::abort_revert(repo.raw());
                                 if (!s) return entry.fail(f.abort_error + s.error());
                                 entry.success();
                                 return ipc::ok();
                               });
}

// The same commit picked (or reverted) once more after its change never reached the index. The
// console shows what that is in git's words: the stopped operation is dropped and the commit
// picked (or reverted) again, so the entry names that commit.
Outcome redo(Call& c, const Family& f) {
  auto& undo = c.state<UndoService>("undoService");
  auto repo_id = c.arg<std::string>("repoId");
  std::vector<std::string> args;
  if (auto opened = cmd::open_repository(c.state<sarovel::db::Database>("db"), repo_id))
    if (auto id = svc::pending_pick_commit(opened->raw(), &f == &kRevert))
      args.push_back(cmd::cut_utf8(*id, 7));
  return cmd::with_logged_repo(
      c, repo_id, f.label, args,
      [&](Logged& entry, sarovel::services::GitService& repo,
          const sarovel::models::Repository& row) -> Outcome {
        auto previous = repo.read_previous_head();
        auto done = &f == &kPick ? svc::redo_cherry_pick(repo.raw()) : svc::redo_revert(repo.raw());
        return answer_applied(c, undo, f, entry, done, previous,
                              std::string(f.undo_word) + " (redone)", repo_id, row);
      });
}

void register_picks(ipc::Registry& r) {
  r.sync("redo_cherry_pick", [](Call& c) -> Outcome { return redo(c, kPick); });
  r.sync("redo_revert", [](Call& c) -> Outcome { return redo(c, kRevert); });
  r.sync("cherry_pick", [](Call& c) -> Outcome { return apply(c, kPick); });
  r.sync("revert_commit", [](Call& c) -> Outcome { return apply(c, kRevert); });
  r.sync("continue_cherry_pick", [](Call& c) -> Outcome {
    auto message = c.opt<std::string>("message");
    return resume(c, kPick, message);
  });
  r.sync("continue_revert", [](Call& c) -> Outcome { return resume(c, kRevert, std::nullopt); });
  r.sync("abort_cherry_pick", [](Call& c) -> Outcome { return give_up(c, kPick); });
  r.sync("abort_revert", [](Call& c) -> Outcome { return give_up(c, kRevert); });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_picks)
