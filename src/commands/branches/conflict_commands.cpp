// The conflict editor: read, write and resolve conflicted files, and rerere.
#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/branches/conflicts.h"
#include "services/repository/path_guard.h"
#include "services/system_git/command_log.h"

namespace {

using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::GitService;
namespace ipc = sarovel::ipc;
namespace log = sarovel::command_log;
namespace cmd = sarovel::commands;
namespace svc = sarovel::services;

template <class Work>
Outcome with_repo(Call& c, const std::string& repo_id, Work work) {
  auto repo = cmd::open_repository(c.state<Database>("db"), repo_id);
  if (!repo) return ipc::fail(repo.error());
  return work(*repo);
}

void register_conflicts(ipc::Registry& r) {
  r.sync("get_conflict_content", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto path = c.arg<std::string>("filePath");
    return with_repo(c, repo_id, [&](GitService& g) {
      if (auto judged = svc::guard_repo_path(g.raw(), path, svc::PathReach::Contents); !judged)
        return ipc::fail(judged.error());
      auto text = svc::get_conflict_content(g.raw(), path);
      if (!text) return ipc::fail("Error reading file: " + text.error());
      return ipc::ok(*text);
    });
  });
  r.sync("get_conflict_sides", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto path = c.arg<std::string>("filePath");
    return with_repo(c, repo_id, [&](GitService& g) {
      auto sides = svc::get_conflict_sides(g.raw(), path);
      if (!sides) return ipc::fail("Error reading conflict: " + sides.error());
      std::string json = std::string("{\"base\":") + (sides->base ? "true" : "false") +
                         ",\"ours\":" + (sides->ours ? "true" : "false") +
                         ",\"theirs\":" + (sides->theirs ? "true" : "false") + "}";
      return ipc::ok_raw_json(std::move(json));
    });
  });
  r.sync("resolve_conflict_by_deletion", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto path = c.arg<std::string>("filePath");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    auto id = log::log_command(&c.app(), "git", {"rm", "--", path});
    auto fail = [&](std::string m) {
      log::log_command_error(&c.app(), id, m);
      return ipc::fail(std::move(m));
    };
    auto repo = GitService::open(row->path);
    if (!repo) return fail("Error opening repository: " + repo.error());
    auto s = svc::resolve_conflict_by_deletion(repo->raw(), path);
    if (!s) return fail("Error deleting the file: " + s.error());
    log::log_command_success(&c.app(), id);
    return ipc::ok();
  });
  r.sync("write_conflict_resolution", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto path = c.arg<std::string>("filePath");
    auto content = c.arg<std::string>("content");
    return with_repo(c, repo_id, [&](GitService& g) {
      if (auto judged = svc::guard_repo_path(g.raw(), path, svc::PathReach::Contents); !judged)
        return ipc::fail(judged.error());
      auto s = svc::write_conflict_resolution(g.raw(), path, content);
      if (!s) return ipc::fail("Error writing file: " + s.error());
      return ipc::ok();
    });
  });
  r.sync("mark_conflict_resolved", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto path = c.arg<std::string>("filePath");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    auto id = log::log_command(&c.app(), "git", {"add", path});
    auto fail = [&](std::string m) {
      log::log_command_error(&c.app(), id, m);
      return ipc::fail(std::move(m));
    };
    auto repo = GitService::open(row->path);
    if (!repo) return fail("Error opening repository: " + repo.error());
    if (auto judged = svc::guard_repo_path(repo->raw(), path, svc::PathReach::Entry); !judged)
      return fail(judged.error());
    auto s = svc::mark_conflict_resolved(repo->raw(), path);
    if (!s) return fail("Error marking as resolved: " + s.error());
    log::log_command_success(&c.app(), id);
    return ipc::ok();
  });
  r.sync("run_rerere", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    auto ran = svc::run_rerere(row->path);
    if (!ran) return ipc::fail("Error running rerere: " + ran.error());
    auto files = svc::rerere_conflicted_files(row->path);
    if (!files) return ipc::fail("Error getting rerere status: " + files.error());
    return ipc::ok(*files);
  });
  r.sync("is_rerere_enabled", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    return with_repo(c, repo_id,
                     [&](GitService& g) { return ipc::ok(svc::is_rerere_enabled(g.raw())); });
  });
  r.sync("set_rerere_enabled", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto enabled = c.arg<bool>("enabled");
    return with_repo(c, repo_id, [&](GitService& g) {
      auto s = svc::set_rerere_enabled(g.raw(), enabled);
      if (!s) return ipc::fail("Error setting rerere: " + s.error());
      return ipc::ok();
    });
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_conflicts)
