// Submodules of a repository: list with their state, add, initialise, update one or all, sync
// their URLs and de-initialise one. Listing and initialising run in process; the rest runs the
// system git, with every value from the page checked first and placed after "--".
#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/remotes/page_values.h"
#include "services/remotes/submodules.h"
#include "services/system_git/command_log.h"
#include "services/system_git/git_executable.h"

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
namespace gx = sarovel::git_executable;

struct GitStep {
  const char* label;
  const char* no_git;
  const char* lead;
};

// Row, entry, the checks of the page's values, the system git, one run. On success the entry
// is closed as done and `row_path` holds the work tree.
Outcome run_submodule_git(Call& c, const std::string& repo_id, const GitStep& step,
                          std::vector<std::string> log_args, const std::vector<Status>& checks,
                          const gx::Args& args, std::string* row_path = nullptr) {
  auto& db = c.state<Database>("db");
  auto row = cmd::lookup_repository(db, repo_id);
  if (!row) return ipc::fail(row.error());
  cmd::Logged entry{c, log::log_command(&c.app(), step.label, std::move(log_args))};
  for (const auto& check : checks)
    if (!check) return entry.fail(step.lead + check.error());
  auto git = gx::cached_system_git_path();
  if (!git) return entry.fail(step.no_git);
  auto ran = gx::run_git(*git, args, row->path);
  if (!ran) return entry.fail(step.lead + ran.error());
  entry.success();
  if (row_path) *row_path = row->path;
  return ipc::ok();
}

void register_submodules(ipc::Registry& r) {
  r.sync("list_submodules", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto row = cmd::lookup_repository(db, c.arg<std::string>("repoId"));
    if (!row) return ipc::fail(row.error());
    auto repo = GitService::open(row->path);
    if (!repo) return ipc::fail("Error opening repository: " + repo.error());
    auto listed = svc::list_submodules(repo->raw());
    if (!listed) return ipc::fail("Error listing submodules: " + listed.error());
    return ipc::ok(*listed);
  });

  r.sync("add_submodule", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto url = c.arg<std::string>("url");
    auto path = c.arg<std::string>("path");
    // The clone is made at the path before git looks at it: judged on disk too.
    auto row = cmd::lookup_repository(c.state<Database>("db"), repo_id);
    Status on_disk = row ? svc::check_inner_folder(row->path, path) : Status{};
    std::string work_tree;
    auto ran =
        run_submodule_git(c, repo_id,
                          {"git submodule add", "System git not found. Cannot add submodule.",
                           "Error adding submodule: "},
                          {url, path},
                          {svc::refuse_option_like("Submodule URL", url),
                           svc::refuse_line_break("Submodule URL", url),
                           svc::check_inner_path("Submodule path", path), on_disk},
                          {"submodule", "add", "--", url, path}, &work_tree);
    if (work_tree.empty()) return ran;
    auto repo = GitService::open(work_tree);
    if (!repo) return ipc::fail("Error opening repository: " + repo.error());
    auto info = svc::added_submodule_info(repo->raw(), path);
    if (!info) return ipc::fail("Submodule added but could not read its info: " + info.error());
    return ipc::ok(*info);
  });

  r.sync("init_submodule", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("name");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    cmd::Logged entry{c, log::log_command(&c.app(), "git submodule init", {name})};
    auto repo = GitService::open(row->path);
    if (!repo) return entry.fail("Error opening repository: " + repo.error());
    if (auto named = svc::refuse_option_like("Submodule name", name); !named)
      return entry.fail("Error initializing submodule: " + named.error());
    auto done = svc::init_submodule(repo->raw(), name);
    if (!done) return entry.fail(done.error());
    entry.success();
    return ipc::ok();
  });

  r.sync("update_submodule", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("name");
    bool init = c.arg<bool>("init");
    gx::Args args{"submodule", "update"};
    if (init) args.emplace_back("--init");
    args.insert(args.end(), {"--", name});
    return run_submodule_git(
        c, repo_id,
        {"git submodule update", "System git not found. Cannot update submodule.",
         "Error updating submodule: "},
        {name}, {svc::refuse_option_like("Submodule name", name)}, args);
  });

  r.sync("update_all_submodules", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    bool init = c.arg<bool>("init");
    gx::Args args{"submodule", "update", "--recursive"};
    if (init) args.emplace_back("--init");
    return run_submodule_git(
        c, repo_id,
        {"git submodule update --recursive", "System git not found. Cannot update submodules.",
         "Error updating submodules: "},
        {}, {}, args);
  });

  r.sync("sync_submodules", [](Call& c) -> Outcome {
    return run_submodule_git(c, c.arg<std::string>("repoId"),
                             {"git submodule sync", "System git not found. Cannot sync submodules.",
                              "Error syncing submodules: "},
                             {}, {}, {"submodule", "sync", "--recursive"});
  });

  // Without "-f": git refuses to throw away a submodule's local changes and says why.
  r.sync("deinit_submodule", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("name");
    return run_submodule_git(
        c, repo_id,
        {"git submodule deinit", "System git not found. Cannot deinitialize submodule.",
         "Error deinitializing submodule: "},
        {name}, {svc::refuse_option_like("Submodule name", name)},
        {"submodule", "deinit", "--", name});
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_submodules)
