// Branch and commit template commands.
#include "app/command_families.h"
#include "db/database.h"
#include "db/templates.h"
#include "models/store.h"

namespace {

using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace db = sarovel::db;
namespace ipc = sarovel::ipc;

void register_templates(ipc::Registry& r) {
  r.sync("get_branch_templates", [](Call& c) -> Outcome {
    auto& store = c.state<Database>("db");
    return ipc::reply(db::get_branch_templates(store));
  });

  r.sync("create_branch_template", [](Call& c) -> Outcome {
    auto name = c.arg<std::string>("name");
    auto pattern = c.arg<std::string>("pattern");
    auto& store = c.state<Database>("db");
    return ipc::reply(db::create_branch_template(store, name, pattern));
  });

  r.sync("delete_branch_template", [](Call& c) -> Outcome {
    auto id = c.arg<std::string>("id");
    auto& store = c.state<Database>("db");
    return ipc::reply(db::delete_branch_template(store, id));
  });

  r.sync("get_commit_templates", [](Call& c) -> Outcome {
    auto& store = c.state<Database>("db");
    return ipc::reply(db::get_commit_templates(store));
  });

  r.sync("create_commit_template", [](Call& c) -> Outcome {
    auto name = c.arg<std::string>("name");
    auto text = c.arg<std::string>("template");
    auto category = c.arg<std::string>("category");
    auto& store = c.state<Database>("db");
    return ipc::reply(db::create_commit_template(store, name, text, category));
  });

  r.sync("update_commit_template", [](Call& c) -> Outcome {
    auto id = c.arg<std::string>("id");
    auto name = c.arg<std::string>("name");
    auto text = c.arg<std::string>("template");
    auto category = c.arg<std::string>("category");
    auto& store = c.state<Database>("db");
    return ipc::reply(db::update_commit_template(store, id, name, text, category));
  });

  r.sync("delete_commit_template", [](Call& c) -> Outcome {
    auto id = c.arg<std::string>("id");
    auto& store = c.state<Database>("db");
    return ipc::reply(db::delete_commit_template(store, id));
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_templates)
