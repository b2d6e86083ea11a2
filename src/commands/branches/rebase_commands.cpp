// Rebasing the current branch (in process, interactively through the system git, and by
// autosquash), continuing, aborting and reporting a rebase, and the plan of an interactive one.
#include <git2.h>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "models/rebase.h"
#include "services/branches/git_rebase.h"
#include "services/system_git/command_log.h"
#include "services/system_git/git_executable.h"

namespace {

using sarovel::Result;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::models::RebasePlanEntry;
using sarovel::services::GitService;
using sarovel::services::UndoService;
namespace ipc = sarovel::ipc;
namespace log = sarovel::command_log;
namespace cmd = sarovel::commands;
namespace svc = sarovel::services;
namespace gx = sarovel::git_executable;

using sarovel::commands::Logged;

// The profile's identity as the committer of what the system git writes, so that its commits
// carry the same name as those made in process; none without a complete profile identity.
svc::GitEnv identity_env(Database& db, const sarovel::models::Repository& row) {
  auto id = cmd::profile_identity(db, row.profile_id);
  if (!id || !svc::is_complete(*id)) return {};
  return {{"GIT_COMMITTER_NAME", id->name}, {"GIT_COMMITTER_EMAIL", id->email}};
}

void register_rebase(ipc::Registry& r) {
  r.sync("rebase_branch", [](Call& c) -> Outcome {
    auto& undo = c.state<UndoService>("undoService");
    auto repo_id = c.arg<std::string>("repoId");
    auto onto = c.arg<std::string>("ontoBranch");
    return cmd::with_logged_repo(
        c, repo_id, "git", {"rebase", onto},
        [&](Logged& entry, sarovel::services::GitService& repo,
            const sarovel::models::Repository& row) -> Outcome {
          auto previous = repo.read_previous_head();
          auto done = svc::rebase_branch(repo.raw(), onto);
          if (!done) return entry.fail("Error rebasing: " + done.error());
          if (*done)
            entry.success();
          else
            log::log_command_error(&c.app(), entry.id,
                                   "Rebase with conflicts - requires manual resolution");
          if (previous)
            undo.push(cmd::reflog_undo_entry("rebase", "Rebase onto " + onto, *previous, "hard",
                                             repo_id, row));
          return ipc::ok(*done);
        });
  });
  r.sync("continue_rebase", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    return cmd::with_logged_repo(
        c, repo_id, "git", {"rebase", "--continue"},
        [&](Logged& entry, sarovel::services::GitService& repo,
            const sarovel::models::Repository& row) -> Outcome {
          auto done =
              svc::continue_rebase(repo.raw(), gx::cached_system_git_path(), identity_env(db, row));
          if (!done) return entry.fail("Error continuing rebase: " + done.error());
          if (*done)
            entry.success();
          else
            log::log_command_error(&c.app(), entry.id, "Rebase continues with conflicts");
          return ipc::ok(*done);
        });
  });
  r.sync("abort_rebase", [](Call& c) -> Outcome {
    return cmd::with_logged_repo_as_is(
        c, c.arg<std::string>("repoId"), "git", {"rebase", "--abort"},
        [&](Logged& entry, GitService& repo, const sarovel::models::Repository& row) {
          auto s = svc::abort_rebase(repo.raw(), gx::cached_system_git_path(),
                                     identity_env(c.state<Database>("db"), row));
          if (!s) return entry.fail("Error aborting rebase: " + s.error());
          entry.success();
          return ipc::ok();
        });
  });
  r.sync("get_rebase_state", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto repo = cmd::open_repository(db, repo_id);
    if (!repo) return ipc::fail(repo.error());
    auto s = svc::rebase_state(repo->raw());
    if (!s) return ipc::fail(s.error());
    return ipc::ok(*s);
  });
  r.sync("get_rebase_commits", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto onto = c.arg<std::string>("ontoBranch");
    auto repo = cmd::open_repository(db, repo_id);
    if (!repo) return ipc::fail(repo.error());
    auto list = svc::rebase_commits(repo->raw(), onto);
    if (!list) return ipc::fail(list.error());
    return ipc::ok(*list);
  });
  r.sync("predict_rebase_conflicts", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto onto = c.arg<std::string>("ontoBranch");
    auto oids = c.arg<std::vector<std::string>>("planOids");
    // An opening of its own: the prediction adds an in-memory object database to it.
    auto repo = cmd::open_repository(db, repo_id);
    if (!repo) return ipc::fail(repo.error());
    auto p = svc::predict_rebase_conflicts(repo->raw(), onto, oids);
    if (!p) return ipc::fail(p.error());
    return ipc::ok(*p);
  });
  r.async("start_interactive_rebase", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto& undo = c.state<UndoService>("undoService");
    auto repo_id = c.arg<std::string>("repoId");
    auto onto = c.arg<std::string>("onto");
    auto plan = c.arg<std::vector<RebasePlanEntry>>("plan");
    // Git never gets an editor it could wait on: reword and squash steps take the plan's
    // messages where they say something new. A message that is only the commit's summary (what
    // a plan entry carries for orientation) keeps git's own message, the whole one of a reword
    // and git's combined one of a squash. "useMessages" true (the squash planner's plans, whose
    // group messages are meant as written) takes every message as the new one; false takes none.
    auto use = c.opt<bool>("useMessages");
    auto mode = !use ? svc::PlanMessages::Changed
                     : (*use ? svc::PlanMessages::All : svc::PlanMessages::None);
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    auto git = gx::cached_system_git_path();
    if (!git) return ipc::fail("System git is required for interactive rebase");
    if (auto blank = svc::plan_messages(plan, nullptr, mode); !blank)
      return ipc::fail(blank.error());
    struct Prepared {
      std::string onto_id, todo, work_dir, git_dir;
      std::optional<std::string> previous;
      std::map<std::string, std::string> messages;
    };
    // The plan is checked before anything runs: a refusal starts no git and logs nothing.
    auto prep = c.blocking([path = row->path, onto, plan, mode]() -> Result<Prepared> {
      auto repo = GitService::open(path);
      if (!repo) return sarovel::err("Error opening repository: " + repo.error());
      if (auto s = svc::refuse_while_busy(repo->raw()); !s) return s.take_error();
      auto id = svc::resolve_commit_id(repo->raw(), onto);
      if (!id) return id.take_error();
      auto todo = svc::checked_todo(repo->raw(), *id, plan);
      if (!todo) return todo.take_error();
      auto messages = svc::plan_messages(plan, repo->raw(), mode);
      if (!messages) return messages.take_error();
      const char* wd = git_repository_workdir(repo->raw());
      if (!wd) return sarovel::err("The repository has no working tree");
      return Prepared{*id,
                      *todo,
                      wd,
                      git_repository_path(repo->raw()),
                      repo->read_previous_head(),
                      std::move(*messages)};
    });
    if (!prep) return ipc::fail(prep.error());
    Logged entry{c, log::log_command(&c.app(), "git", {"rebase", "-i", onto})};
    auto ran = c.blocking([git = *git, p = *prep, env = identity_env(db, *row)]() -> Result<bool> {
      return svc::run_interactive_rebase(git, p.work_dir, p.git_dir, p.onto_id, p.todo, env,
                                         p.messages);
    });
    if (!ran) return entry.fail(ran.error());
    if (*ran)
      entry.success();
    else
      log::log_command_error(&c.app(), entry.id,
                             "Interactive rebase paused - conflicts or edit step");
    if (prep->previous)
      undo.push(cmd::reflog_undo_entry("rebase", "Interactive rebase onto " + onto, *prep->previous,
                                       "hard", repo_id, *row));
    return ipc::ok(*ran);
  });
  r.sync("autosquash_rebase", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto& undo = c.state<UndoService>("undoService");
    auto repo_id = c.arg<std::string>("repoId");
    auto target = c.arg<std::string>("targetCommitOid");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    Logged entry{c, log::log_command(&c.app(), "git rebase --autosquash",
                                     {"rebase", "-i", "--autosquash", target})};
    auto git = gx::cached_system_git_path();
    if (!git) return entry.fail("Git not found");
    auto repo = GitService::open(row->path);
    if (!repo) return entry.fail("Error opening repository: " + repo.error());
    auto previous = repo->read_previous_head();
    auto done = svc::autosquash_rebase(*git, repo->raw(), target, identity_env(db, *row));
    if (!done) return entry.fail(done.error());
    if (*done)
      entry.success();
    else
      log::log_command_error(&c.app(), entry.id,
                             "Autosquash rebase paused - conflicts or edit step");
    if (previous)
      undo.push(cmd::reflog_undo_entry("rebase", "Autosquash onto " + target.substr(0, 7),
                                       *previous, "hard", repo_id, *row));
    return ipc::ok(*done);
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_rebase)
