// The repository's .gitignore, the global excludes file and the built-in templates.
#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/remotes/gitignore.h"
#include "services/repository/path_guard.h"

namespace {

using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::GitService;
namespace ipc = sarovel::ipc;
namespace cmd = sarovel::commands;
namespace svc = sarovel::services;

void register_gitignore(ipc::Registry& r) {
  r.sync("get_gitignore", [](Call& c) -> Outcome {
    auto row = cmd::lookup_repository(c.state<Database>("db"), c.arg<std::string>("repoId"));
    if (!row) return ipc::fail(row.error());
    return ipc::ok(svc::get_gitignore(row->path));
  });

  r.sync("save_gitignore", [](Call& c) -> Outcome {
    auto row = cmd::lookup_repository(c.state<Database>("db"), c.arg<std::string>("repoId"));
    auto content = c.arg<std::string>("content");
    if (!row) return ipc::fail(row.error());
    auto done = svc::save_gitignore(row->path, content);
    return done ? ipc::ok(true) : ipc::fail(done.error());
  });

  r.sync("add_gitignore_pattern", [](Call& c) -> Outcome {
    auto row = cmd::lookup_repository(c.state<Database>("db"), c.arg<std::string>("repoId"));
    auto pattern = c.arg<std::string>("pattern");
    if (!row) return ipc::fail(row.error());
    auto done = svc::add_gitignore_pattern(row->path, pattern);
    return done ? ipc::ok(true) : ipc::fail(done.error());
  });

  r.sync("check_path_ignored", [](Call& c) -> Outcome {
    auto row = cmd::lookup_repository(c.state<Database>("db"), c.arg<std::string>("repoId"));
    auto path = c.arg<std::string>("filePath");
    if (!row) return ipc::fail(row.error());
    auto repo = GitService::open(row->path);
    if (!repo) return ipc::fail(repo.error());
    // The rules are read from the .gitignore of every folder on the way, so the path must stay
    // in the work tree. One trailing "/" asks about a folder, as git reads it.
    std::string_view named(path);
    const bool folder = named.size() > 1 && named.back() == '/';
    if (folder) named.remove_suffix(1);
    auto judged = svc::guard_repo_path(repo->raw(), named, svc::PathReach::Entry);
    if (!judged) return ipc::fail(judged.error());
    // A backslash is a character of a Linux file name, so the path is taken as it is.
    return ipc::ok(svc::path_is_ignored(repo->raw(), judged->name + (folder ? "/" : "")));
  });

  r.sync("get_gitignore_templates",
         [](Call&) -> Outcome { return ipc::ok(svc::gitignore_templates()); });

  r.sync("append_gitignore_template", [](Call& c) -> Outcome {
    auto row = cmd::lookup_repository(c.state<Database>("db"), c.arg<std::string>("repoId"));
    auto name = c.arg<std::string>("templateName");
    if (!row) return ipc::fail(row.error());
    auto done = svc::append_gitignore_template(row->path, name);
    return done ? ipc::ok(true) : ipc::fail(done.error());
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_gitignore)
