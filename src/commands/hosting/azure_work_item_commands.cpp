// Azure DevOps work items, boards, iterations, teams and people. Each command takes `token`, the
// profile under whose account the PAT is stored, and reads the PAT afresh before it sends
// anything; the PAT itself never crosses to the page.
#include "app/command_families.h"
#include "commands/hosting/azure_command_support.h"
#include "models/azure.h"
#include "services/hosting/azure.h"
#include "services/hosting/azure_work_items.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace azure = sarovel::services::hosting::azure;
namespace models = sarovel::models;

using sarovel::commands::azure_support::answer;
using sarovel::commands::azure_support::with_token;

azure::Project project(Call& c) {
  azure::Project p;
  p.organization = c.arg<std::string>("organization");
  p.project = c.arg<std::string>("project");
  return p;
}

void register_azure_work_item_commands(ipc::Registry& r) {
  r.async("azure_list_work_items", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto p = project(c);
    auto filter = c.opt<models::AzureWorkItemFilter>("filter");
    return with_token(
        c, profile, [&](const std::string& pat) { return azure::list_work_items(pat, p, filter); });
  });
  r.async("azure_search_work_items", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto p = project(c);
    auto query = c.arg<std::string>("query");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::search_work_items(pat, p, query);
    });
  });
  r.async("azure_get_work_item", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto p = project(c);
    auto id = c.arg<uint64_t>("id");
    return with_token(c, profile,
                      [&](const std::string& pat) { return azure::get_work_item(pat, p, id); });
  });
  r.async("azure_create_work_item", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto p = project(c);
    azure::NewWorkItem in;
    in.type = c.arg<std::string>("workItemType");
    in.title = c.arg<std::string>("title");
    in.description = c.opt<std::string>("description");
    in.assigned_to = c.opt<std::string>("assignedTo");
    in.iteration_path = c.opt<std::string>("iterationPath");
    in.parent_id = c.opt<uint64_t>("parentId");
    in.priority = c.opt<uint32_t>("priority");
    return with_token(c, profile,
                      [&](const std::string& pat) { return azure::create_work_item(pat, p, in); });
  });
  r.async("azure_update_work_item", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto p = project(c);
    auto id = c.arg<uint64_t>("id");
    auto fields = c.arg<std::map<std::string, nlohmann::json>>("fields");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::update_work_item(pat, p, id, fields);
    });
  });
  r.async("azure_update_work_item_state", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto p = project(c);
    auto id = c.arg<uint64_t>("id");
    auto state = c.arg<std::string>("state");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::update_work_item_state(pat, p, id, state);
    });
  });
  r.async("azure_get_child_work_items", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto p = project(c);
    auto parent = c.arg<uint64_t>("parentId");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::child_work_items(pat, p, parent);
    });
  });
  r.async("azure_get_work_item_linked_prs", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto p = project(c);
    auto id = c.arg<uint64_t>("id");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::linked_pull_requests(pat, p, id);
    });
  });
  r.async("azure_list_work_item_types", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto p = project(c);
    return with_token(c, profile,
                      [&](const std::string& pat) { return azure::list_work_item_types(pat, p); });
  });
  r.async("azure_list_iterations", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto p = project(c);
    return with_token(c, profile,
                      [&](const std::string& pat) { return azure::list_iterations(pat, p); });
  });
  r.async("azure_get_board_columns", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto p = project(c);
    return with_token(c, profile,
                      [&](const std::string& pat) { return azure::board_columns(pat, p); });
  });
  r.async("azure_list_team_members", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto p = project(c);
    return with_token(c, profile,
                      [&](const std::string& pat) { return azure::team_members(pat, p); });
  });
  r.async("azure_search_identities", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto organization = c.arg<std::string>("organization");
    auto query = c.arg<std::string>("query");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::search_identities(pat, organization, query);
    });
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_azure_work_item_commands)
