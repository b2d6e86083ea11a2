// The repository's .gitignore, the global excludes file and the built-in templates.
#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/remotes/gitignore.h"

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
    // A backslash is a character of a Linux file name, so the path is taken as it is.
    return ipc::ok(svc::path_is_ignored(repo->raw(), path));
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
