// Creating, switching, renaming and deleting branches, their upstreams, and comparing two.
#include <git2.h>

#include <chrono>
#include <memory>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "db/ids.h"
#include "services/branches/branch_list.h"
#include "services/branches/git_branches.h"
#include "services/history/graph_cache.h"
#include "services/remotes/git_network.h"
#include "services/remotes/remote_auth.h"
#include "services/remotes/remote_url.h"
#include "services/system_git/command_log.h"
#include "services/system_git/git_executable.h"

namespace {

using sarovel::Result;
using sarovel::Status;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::GitService;
using sarovel::services::RepoCache;
using sarovel::services::UndoService;
namespace ipc = sarovel::ipc;
namespace log = sarovel::command_log;
namespace cmd = sarovel::commands;
namespace svc = sarovel::services;
namespace gx = sarovel::git_executable;

using sarovel::commands::Logged;

// The synchronous frame: row, command-log entry, repository (writing as the row's profile), one
// piece of work.
template <class Work>
Outcome logged_run(Call& c, const std::string& repo_id, std::string label,
                   std::vector<std::string> args, Work work) {
  return cmd::with_logged_repo(c, repo_id, std::move(label), std::move(args), std::move(work));
}

Outcome ok_true() { return ipc::ok(true); }

// The side bar reads its list from the cache while no reference moves; an upstream change
// moves none, so the list is made again here at once.
void refresh_branch_cache(RepoCache& cache, const std::string& repo_id, GitService& repo) {
  uint64_t fingerprint = svc::compute_refs_fingerprint(repo.raw());
  auto list = svc::list_branches(repo.raw());
  if (!list) return;
  cache.store_branches(repo_id, fingerprint,
                       std::make_shared<const sarovel::models::BranchList>(std::move(*list)));
}

// A remote-tracking branch is our copy of the server's branch: deleting it removes only that
// reference. Nothing is sent to the server; the branch comes back with the next fetch while the
// server still has it. The console names what was done.
Outcome delete_remote_branch(Call& c, const std::string& repo_id, const std::string& name) {
  auto& db = c.state<Database>("db");
  auto row = cmd::lookup_repository(db, repo_id);
  if (!row) return ipc::fail(row.error());
  auto opened = GitService::open(row->path);
  if (!opened) {
    Logged entry{c,
                 log::log_command(&c.app(), "git", {"update-ref", "-d", "refs/remotes/" + name})};
    return entry.fail("Error opening repository: " + opened.error());
  }
  auto found = svc::find_remote_branch(opened->raw(), name);
  std::string ref = found ? found->ref_name : "refs/remotes/origin/" + name;
  Logged entry{c, log::log_command(&c.app(), "git", {"update-ref", "-d", ref})};
  if (!found) return entry.fail("Error deleting branch: " + found.error());
  auto s = svc::delete_reference(opened->raw(), found->ref_name);
  if (!s) return entry.fail("Error deleting branch: " + s.error());
  entry.success();
  return ok_true();
}

using sarovel::commands::read_on_pool;

void register_branch_manage(ipc::Registry& r) {
  r.sync("create_branch", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("branchName");
    return logged_run(c, repo_id, "git branch", {name}, [&](Logged& e, GitService& g, auto&) {
      auto s = svc::create_branch(g.raw(), name);
      if (!s) return e.fail("Error creating branch: " + s.error());
      e.success();
      return ok_true();
    });
  });
  r.sync("create_branch_from", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("branchName");
    auto source = c.arg<std::string>("sourceBranch");
    return logged_run(c, repo_id, "git checkout", {"-b", name, source},
                      [&](Logged& e, GitService& g, auto&) {
                        auto s = svc::create_branch_from(g.raw(), name, source);
                        if (!s) return e.fail("Error creating branch: " + s.error());
                        auto sw = svc::checkout_branch(g.raw(), name);
                        if (!sw) return e.fail("Error switching to new branch: " + sw.error());
                        e.success();
                        return ok_true();
                      });
  });
  r.sync("checkout_branch", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("branchName");
    return logged_run(c, repo_id, "git checkout", {name}, [&](Logged& e, GitService& g, auto&) {
      auto s = svc::checkout_branch(g.raw(), name);
      if (!s) return e.fail("Error checking out branch: " + s.error());
      e.success();
      return ok_true();
    });
  });
  r.sync("rename_branch", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto old_name = c.arg<std::string>("oldName");
    auto new_name = c.arg<std::string>("newName");
    return logged_run(c, repo_id, "git", {"branch", "-m", old_name, new_name},
                      [&](Logged& e, GitService& g, auto&) {
                        auto s = svc::rename_branch(g.raw(), old_name, new_name);
                        if (!s) return e.fail("Error renaming branch: " + s.error());
                        e.success();
                        return ok_true();
                      });
  });
  r.sync("delete_branch", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto& undo = c.state<UndoService>("undoService");
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("branchName");
    auto is_remote = c.arg<bool>("isRemote");
    if (is_remote) return delete_remote_branch(c, repo_id, name);
    return logged_run(c, repo_id, "git", {"branch", "-d", name},
                      [&](Logged& e, GitService& g, auto& row) {
                        auto commit = svc::local_branch_target(g.raw(), name);
                        auto s = svc::delete_local_branch(g.raw(), name);
                        if (!s) return e.fail("Error deleting branch: " + s.error());
                        e.success();
                        if (commit) {
                          svc::UndoEntry u;
                          u.id = svc::new_uuid_v4();
                          u.operation = "branch_delete";
                          u.description = "Deleted branch " + name;
                          u.timestamp = sarovel::db::now_seconds();
                          u.repo_id = repo_id;
                          u.repo_path = row.path;
                          u.undo_type = "branch_recreate";
                          u.undo_data = sarovel::json::Value::object();
                          u.undo_data["branch_name"] = name;
                          u.undo_data["commit_oid"] = *commit;
                          undo.push(std::move(u));
                        }
                        return ok_true();
                      });
  });
  r.sync("set_branch_upstream", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto cache = c.state_ptr<RepoCache>("cache");
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("branchName");
    auto remote = c.arg<std::string>("remoteName");
    return logged_run(c, repo_id, "git", {"branch", "--set-upstream-to", remote + "/" + name, name},
                      [&](Logged& e, GitService& g, auto&) {
                        auto s = svc::set_branch_upstream(g.raw(), name, remote);
                        if (!s) return e.fail("Error setting upstream: " + s.error());
                        e.success();
                        refresh_branch_cache(*cache, repo_id, g);
                        return ipc::ok();
                      });
  });
  r.async("get_branch_upstream", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("branchName");
    return read_on_pool<sarovel::models::UpstreamInfo>(
        c, repo_id, [name](GitService& g) { return svc::get_branch_upstream(g.raw(), name); },
        "Error getting upstream: ");
  });
  r.async("compare_branches", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto base = c.arg<std::string>("baseBranch");
    auto compare = c.arg<std::string>("compareBranch");
    return read_on_pool<sarovel::models::BranchComparison>(
        c, repo_id,
        [base, compare](GitService& g) { return svc::compare_branches(g.raw(), base, compare); },
        "Error comparing branches: ");
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_branch_manage)
