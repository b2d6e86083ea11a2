// Linked worktrees: list, add, remove, lock and unlock.
#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/branches/git_worktrees.h"
#include "services/system_git/command_log.h"

namespace {

using sarovel::Status;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::GitService;
namespace ipc = sarovel::ipc;
namespace log = sarovel::command_log;
namespace cmd = sarovel::commands;
namespace svc = sarovel::services;
using cmd::Logged;

template <class Work>
Outcome worktree_run(Call& c, const std::string& repo_id, std::vector<std::string> words,
                     Work work) {
  return cmd::with_logged_repo(
      c, repo_id, "git worktree", std::move(words),
      [&](Logged& entry, GitService& opened, const sarovel::models::Repository&) {
        return work(entry, opened);
      });
}

void register_worktree_commands(ipc::Registry& r) {
  r.sync("list_worktrees", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto opened = cmd::open_repository(db, repo_id);
    if (!opened) return ipc::fail(opened.error());
    auto list = svc::list_worktrees(opened->raw());
    if (!list) return ipc::fail("Error listing worktrees: " + list.error());
    return ipc::ok(*list);
  });
  r.sync("add_worktree", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto path = c.arg<std::string>("path");
    auto branch = c.arg<std::string>("branch");
    auto create = c.arg<bool>("createBranch");
    std::vector<std::string> words = create ? std::vector<std::string>{"add", "-b", branch, path}
                                            : std::vector<std::string>{"add", path, branch};
    return worktree_run(c, repo_id, std::move(words), [&](Logged& e, GitService& g) {
      auto w = svc::add_worktree(g.raw(), path, branch, create);
      if (!w) return e.fail("Error adding worktree: " + w.error());
      e.success();
      return ipc::ok(*w);
    });
  });
  r.sync("remove_worktree", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("name");
    auto force = c.arg<bool>("force");
    std::vector<std::string> words = force ? std::vector<std::string>{"remove", "--force", name}
                                           : std::vector<std::string>{"remove", name};
    return worktree_run(c, repo_id, std::move(words), [&](Logged& e, GitService& g) {
      auto s = svc::remove_worktree(g.raw(), name, force);
      if (!s) return e.fail("Error removing worktree: " + s.error());
      e.success();
      return ipc::ok();
    });
  });
  r.sync("lock_worktree", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("name");
    return worktree_run(c, repo_id, {"lock", name}, [&](Logged& e, GitService& g) {
      auto s = svc::lock_worktree(g.raw(), name);
      if (!s) return e.fail("Error locking worktree: " + s.error());
      e.success();
      return ipc::ok();
    });
  });
  r.sync("unlock_worktree", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("name");
    return worktree_run(c, repo_id, {"unlock", name}, [&](Logged& e, GitService& g) {
      auto s = svc::unlock_worktree(g.raw(), name);
      if (!s) return e.fail("Error unlocking worktree: " + s.error());
      e.success();
      return ipc::ok();
    });
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_worktree_commands)
