// Custom actions: the user's own git command lines, kept in the store and run on a repository.
#include <map>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "db/custom_actions.h"
#include "services/desktop/custom_actions.h"
#include "services/system_git/git_config_file.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace db = sarovel::db;
namespace ca = sarovel::custom_actions;

void register_custom_actions(sarovel::ipc::Registry& r) {
  r.sync("get_custom_actions", [](Call& c) -> Outcome {
    auto repo_id = c.opt<std::string>("repoId");
    return sarovel::ipc::reply(db::get_custom_actions(c.state<db::Database>("db"), repo_id));
  });

  r.sync("create_custom_action", [](Call& c) -> Outcome {
    auto repo_id = c.opt<std::string>("repoId");
    auto name = c.arg<std::string>("name");
    auto command = c.arg<std::string>("command");
    auto description = c.arg<std::string>("description");
    auto show = c.arg<bool>("showOutput");
    auto confirm = c.arg<bool>("confirmBeforeRun");
    return sarovel::ipc::reply(db::create_custom_action(c.state<db::Database>("db"), repo_id, name,
                                                        command, description, show, confirm));
  });

  r.sync("update_custom_action", [](Call& c) -> Outcome {
    auto id = c.arg<std::string>("id");
    auto name = c.arg<std::string>("name");
    auto command = c.arg<std::string>("command");
    auto description = c.arg<std::string>("description");
    auto show = c.arg<bool>("showOutput");
    auto confirm = c.arg<bool>("confirmBeforeRun");
    return sarovel::ipc::reply(db::update_custom_action(c.state<db::Database>("db"), id, name,
                                                        command, description, show, confirm));
  });

  r.sync("delete_custom_action", [](Call& c) -> Outcome {
    auto id = c.arg<std::string>("id");
    return sarovel::ipc::reply(db::delete_custom_action(c.state<db::Database>("db"), id));
  });

  r.sync("run_custom_action", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto action_id = c.arg<std::string>("actionId");
    auto values = c.opt<std::map<std::string, std::string>>("variableValues");
    auto& store = c.state<db::Database>("db");
    auto action = db::get_custom_action(store, action_id);
    if (!action) return sarovel::ipc::fail(action.error());
    auto row = store.get_repository(repo_id);
    if (!row) return sarovel::ipc::fail("Repository not found: " + row.error());
    if (!*row) return sarovel::ipc::fail("Repository not found: Query returned no rows");
    auto git = sarovel::git_config::effective_git_path(sarovel::git_config::get_git_config());
    if (!git) return sarovel::ipc::fail("Git not found");
    ca::Variables vars;
    if (values)
      for (auto& [k, v] : *values) vars.emplace_back(k, v);
    return sarovel::ipc::reply(ca::run_action(*git, (*row)->path, action->command, vars));
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_custom_actions)
