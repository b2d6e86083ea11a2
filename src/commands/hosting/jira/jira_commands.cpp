// The Jira issues of a profile: search by JQL, one issue, its transitions and carrying one out.
// Credentials are read afresh by the profile id for every call; their errors go out unprefixed.
#include "app/command_families.h"
#include "models/jira.h"
#include "services/accounts/provider_credentials.h"
#include "services/hosting/jira/jira_service.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace jira = sarovel::services::hosting::jira;
namespace accounts = sarovel::services::accounts;

// Reads the credentials, builds the client and runs `f` on the blocking pool; every failure
// after the credentials carries `prefix`.
template <class F>
Outcome with_jira(Call& c, const std::string& prefix, F&& f) {
  auto creds = accounts::get_jira_credentials(c.arg<std::string>("profileId"));
  if (!creds) return ipc::fail(creds.error());
  auto service = jira::jira_service_new(creds->domain, creds->email, creds->token);
  if (!service) return ipc::fail(prefix + "Jira API error: " + service.error());
  auto r = c.blocking([&] { return f(*service); });
  if (!r) return ipc::fail(prefix + r.error());
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(r)>, sarovel::Status>)
    return ipc::ok(true);
  else
    return ipc::ok(*r);
}

void register_jira_commands(ipc::Registry& r) {
  r.async("jira_list_issues", [](Call& c) -> Outcome {
    auto jql = c.opt<std::string>("jql");
    return with_jira(c, "Error listing Jira issues: ", [&](const jira::JiraService& s) {
      return jira::list_issues(s, jql);
    });
  });
  r.async("jira_get_issue", [](Call& c) -> Outcome {
    auto key = c.arg<std::string>("issueKey");
    return with_jira(c, "Error getting Jira issue: ", [&](const jira::JiraService& s) {
      return jira::get_issue(s, key);
    });
  });
  r.async("jira_get_transitions", [](Call& c) -> Outcome {
    auto key = c.arg<std::string>("issueKey");
    return with_jira(c, "Error getting Jira transitions: ", [&](const jira::JiraService& s) {
      return jira::get_transitions(s, key);
    });
  });
  r.async("jira_transition_issue", [](Call& c) -> Outcome {
    auto key = c.arg<std::string>("issueKey");
    auto id = c.arg<std::string>("transitionId");
    return with_jira(c, "Error transitioning Jira issue: ", [&](const jira::JiraService& s) {
      return jira::transition_issue(s, key, id);
    });
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_jira_commands)
