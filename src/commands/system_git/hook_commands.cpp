// The hook scripts of a repository and the templates the hooks view offers.
#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "models/hooks.h"
#include "services/system_git/hooks.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace hk = sarovel::hooks;
namespace fs = std::filesystem;

// The row, the opening and the hooks folder, in that order; the name is judged before anything
// is looked up, which also keeps every path outside the folder out of reach.
sarovel::Result<fs::path> hooks_dir_of(Call& c, const std::string& repo_id,
                                       const std::optional<std::string>& hook_name) {
  if (hook_name && !hk::is_known_hook(*hook_name))
    return sarovel::err("Invalid hook name: " + *hook_name);
  auto repo = sarovel::commands::open_repository(c.state<sarovel::db::Database>("db"), repo_id);
  if (!repo) return repo.take_error();
  return hk::resolve_hooks_dir(*repo);
}

Outcome null_or(const sarovel::Result<void>& r) {
  if (!r) return sarovel::ipc::fail(r.error());
  return sarovel::ipc::ok();
}

void register_hooks(sarovel::ipc::Registry& r) {
  r.sync("get_hooks_status", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto repo = sarovel::commands::open_repository(c.state<sarovel::db::Database>("db"), repo_id);
    if (!repo) return sarovel::ipc::fail(repo.error());
    return sarovel::ipc::ok(hk::get_hooks_status(*repo));
  });

  r.sync("get_hook_content", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("hookName");
    auto dir = hooks_dir_of(c, repo_id, name);
    if (!dir) return sarovel::ipc::fail(dir.error());
    auto repo = sarovel::commands::open_repository(c.state<sarovel::db::Database>("db"), repo_id);
    if (!repo) return sarovel::ipc::fail(repo.error());
    std::optional<fs::path> work;
    if (auto wd = repo->workdir()) work = fs::path(*wd);
    return sarovel::ipc::reply(hk::get_hook_content(*dir, name, work));
  });

  r.sync("save_hook", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("hookName");
    auto content = c.arg<std::string>("content");
    auto dir = hooks_dir_of(c, repo_id, name);
    if (!dir) return sarovel::ipc::fail(dir.error());
    return null_or(hk::save_hook(*dir, name, content));
  });

  r.sync("toggle_hook", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("hookName");
    auto enabled = c.arg<bool>("enabled");
    auto dir = hooks_dir_of(c, repo_id, name);
    if (!dir) return sarovel::ipc::fail(dir.error());
    return null_or(hk::toggle_hook(*dir, name, enabled));
  });

  r.sync("delete_hook", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("hookName");
    auto dir = hooks_dir_of(c, repo_id, name);
    if (!dir) return sarovel::ipc::fail(dir.error());
    return null_or(hk::delete_hook(*dir, name));
  });

  r.sync("get_hook_templates",
         [](Call&) -> Outcome { return sarovel::ipc::ok(hk::hook_templates()); });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_hooks)
