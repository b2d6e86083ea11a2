// Making, amending and fixing up commits; moving and reading HEAD.
#include <functional>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/ai/decompose_commits.h"
#include "services/system_git/command_log.h"
#include "services/system_git/commit_hooks.h"

namespace {

using sarovel::Result;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::models::Repository;
using sarovel::services::GitService;
using sarovel::services::UndoService;
namespace ipc = sarovel::ipc;
namespace log = sarovel::command_log;
namespace cmd = sarovel::commands;

bool blank(const std::string& s) {
  for (unsigned char ch : s)
    if (!(ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'))
      return false;
  return true;
}

std::string full_message(const std::string& message,
                         const std::optional<std::string>& description) {
  if (description && !blank(*description)) return message + "\n\n" + *description;
  return message;
}

std::string first_line(const std::string& text) {
  auto nl = text.find('\n');
  std::string line = nl == std::string::npos ? text : text.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string short_id(const std::string& id) { return cmd::cut_utf8(id, 7); }

using sarovel::commands::Logged;

// A commit from the index on HEAD, signed when the profile asks for it; `undo` describes the
// entry to record when there was a HEAD before.
Outcome commit_command(Call& c, const std::string& repo_id, const std::string& message,
                       const char* label, const char* error_lead,
                       const std::optional<std::string>& undo_description, bool amend) {
  auto& db = c.state<Database>("db");
  auto row = cmd::lookup_repository(db, repo_id);
  if (!row) return ipc::fail(row.error());
  auto key = cmd::find_signing_integration(db, row->profile_id);
  auto identity = cmd::get_profile_git_identity(db, row->profile_id);
  std::vector<std::string> args;
  if (amend) args.push_back("--amend");
  if (key) args.push_back("-S");
  args.push_back("-m");
  args.push_back(message);
  Logged entry{c, log::log_command(&c.app(), label, std::move(args))};
  auto svc = cmd::open_as_profile(db, *row);
  if (!svc) return entry.fail("Error opening repository: " + svc.error());
  // A commit split that a killed process left with its index written is finished first: this
  // commit would otherwise hold the split's files all over again, on the commit before it.
  if (auto split = sarovel::ai::settle_interrupted_split(svc->raw()); !split)
    return entry.fail(error_lead + split.error());
  std::optional<std::string> name, email;
  if (identity) name = identity->first, email = identity->second;
  std::optional<std::string> previous = amend ? std::nullopt : svc->read_previous_head();
  // The repository's commit hooks judge this commit as they judge git's own; a refusal changes
  // nothing, and a message a hook rewrote is the one committed.
  auto judged = sarovel::commit_hooks::before_commit(*svc, message, amend);
  if (!judged) return entry.fail(error_lead + judged.error());
  auto signer = cmd::default_commit_signer();
  auto made = amend ? svc->amend_commit(*judged, key, name, email, signer)
                    : svc->create_commit(*judged, key, name, email, signer);
  if (!made) return entry.fail(error_lead + made.error());
  entry.success();
  sarovel::commit_hooks::after_commit(*svc);
  if (undo_description && previous) {
    auto& undo = c.state<UndoService>("undoService");
    undo.push(
        cmd::reflog_undo_entry("commit", *undo_description, *previous, "mixed", repo_id, *row));
  }
  return ipc::ok(*made);
}

void register_commits(ipc::Registry& r) {
  r.sync("create_commit", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto message = c.arg<std::string>("message");
    auto description = c.opt<std::string>("description");
    c.state<UndoService>("undoService");
    auto full = full_message(message, description);
    return commit_command(c, repo_id, full, "git commit", "Error creating commit: ",
                          "Commit: " + cmd::cut_utf8(first_line(full), 50), false);
  });

  r.sync("amend_commit", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto message = c.arg<std::string>("message");
    auto description = c.opt<std::string>("description");
    return commit_command(c, repo_id, full_message(message, description), "git commit",
                          "Error amending commit: ", std::nullopt, true);
  });

  r.sync("create_fixup_commit", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto target = c.arg<std::string>("targetMessage");
    c.state<UndoService>("undoService");
    return commit_command(
        c, repo_id, "fixup! " + target, "git commit (fixup)",
        "Error creating fixup commit: ", "Fixup commit for: " + cmd::cut_utf8(target, 40), false);
  });

  r.sync("edit_commit_message", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto message = c.arg<std::string>("newMessage");
    auto& db = c.state<Database>("db");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    Logged entry{
        c, log::log_command(&c.app(), "git commit --amend", {"-m", cmd::cut_utf8(message, 50)})};
    auto svc = cmd::open_as_profile(db, *row);
    if (!svc) return entry.fail("Error opening repository: " + svc.error());
    if (auto split = sarovel::ai::settle_interrupted_split(svc->raw()); !split)
      return entry.fail("Error editing message: " + split.error());
    // The commit hooks judge a new message of the head commit as they judge every other commit;
    // a refusal changes nothing, and a message a hook rewrote is the one written.
    auto judged = sarovel::commit_hooks::before_reword(*svc, message);
    if (!judged) return entry.fail("Error editing message: " + judged.error());
    auto made = svc->edit_commit_message(*judged);
    if (!made) return entry.fail("Error editing message: " + made.error());
    entry.success();
    sarovel::commit_hooks::after_commit(*svc);
    return ipc::ok(*made);
  });

  r.sync("reset_to_commit", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto commit = c.arg<std::string>("commitOid");
    auto mode = c.arg<std::string>("mode");
    auto& undo = c.state<UndoService>("undoService");
    return cmd::with_logged_repo(
        c, repo_id, "git", {"reset", "--" + mode, short_id(commit)},
        [&](Logged& entry, sarovel::services::GitService& svc,
            const sarovel::models::Repository& row) -> Outcome {
          auto previous = svc.read_previous_head();
          auto s = svc.reset_to_commit(commit, mode);
          if (!s) return entry.fail("Error resetting: " + s.error());
          entry.success();
          if (previous) {
            // Undone in the mode it was made: a soft or mixed reset never left the work tree, so a
            // hard undo would throw away work that is only in the work tree.
            std::string undo_mode = mode == "soft" ? "soft" : mode == "hard" ? "hard" : "mixed";
            undo.push(cmd::reflog_undo_entry("reset", "Reset --" + mode + " to " + short_id(commit),
                                             *previous, undo_mode, repo_id, row));
          }
          return ipc::ok();
        });
  });

  r.sync("delete_head_commit", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto& undo = c.state<UndoService>("undoService");
    return cmd::with_logged_repo(c, repo_id, "git reset", {"--mixed", "HEAD~1"},
                                 [&](Logged& entry, sarovel::services::GitService& svc,
                                     const sarovel::models::Repository& row) -> Outcome {
                                   auto previous = svc.read_previous_head();
                                   auto s = svc.delete_head_commit();
                                   if (!s) return entry.fail("Error deleting commit: " + s.error());
                                   entry.success();
                                   // The deleted commit's changes are still in the work tree; a
                                   // mixed reset back keeps them.
                                   if (previous)
                                     undo.push(cmd::reflog_undo_entry(
                                         "delete_commit", "Deleted commit " + short_id(*previous),
                                         *previous, "mixed", repo_id, row));
                                   return ipc::ok();
                                 });
  });

  r.sync("get_commit_parent", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto commit = c.arg<std::string>("commitOid");
    auto& db = c.state<Database>("db");
    auto svc = cmd::open_repository(db, repo_id);
    if (!svc) return ipc::fail(svc.error());
    auto parent = svc->get_commit_parent(commit);
    if (!parent) return ipc::fail("Error getting parent: " + parent.error());
    return ipc::ok(*parent);
  });

  r.async("get_head_commit", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto& db = c.state<Database>("db");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    auto path = row->path;
    auto info = c.blocking([path]() -> Result<sarovel::models::HeadCommitInfo> {
      auto svc = GitService::open(path);
      if (!svc) return sarovel::err("Error opening repository: " + svc.error());
      auto head = svc->get_head_commit();
      if (!head) return sarovel::err("Error getting HEAD info: " + head.error());
      return head;
    });
    return ipc::reply(info);
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_commits)
