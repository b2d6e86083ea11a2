// Who a provider account is: the checks the connection forms make before saving credentials,
// and the account behind a profile's saved ones.
#include "app/command_families.h"
#include "db/database.h"
#include "models/hosting.h"
#include "services/accounts/provider_credentials.h"
#include "services/hosting/account_users.h"
#include "services/hosting/github/github_client.h"

namespace {

using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace hosting = sarovel::services::hosting;
namespace accounts = sarovel::services::accounts;

// A token or server address the GitHub client refuses fails before anything is sent.
std::optional<Outcome> github_unusable(const std::string& token,
                                       const std::optional<std::string>& base) {
  auto client = hosting::github::Client::create(token, base);
  if (client) return std::nullopt;
  return ipc::fail("Error initializing GitHub service: GitHub API error: " + client.error());
}

template <class T>
Outcome answer(const sarovel::Result<T>& r, const std::string& prefix = "") {
  if (!r) return ipc::fail(prefix + r.error());
  return ipc::ok(*r);
}

void register_account_commands(ipc::Registry& r) {
  r.async("github_validate_token", [](Call& c) -> Outcome {
    auto token = c.arg<std::string>("token");
    auto base = c.opt<std::string>("baseUrl");
    if (auto refused = github_unusable(token, base)) return *refused;
    return answer(c.blocking([&] { return hosting::github_current_user(token, base); }),
                  "Invalid or expired token: ");
  });
  r.async("github_get_user", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto profile = c.arg<std::string>("profileId");
    auto creds = accounts::github_credentials_for_profile(db, profile);
    if (!creds) return ipc::fail(creds.error());
    if (auto refused = github_unusable(creds->token, creds->base_url)) return *refused;
    return answer(
        c.blocking([&] { return hosting::github_current_user(creds->token, creds->base_url); }),
        "Error getting user: ");
  });

  r.async("gitlab_validate_token", [](Call& c) -> Outcome {
    auto token = c.arg<std::string>("token");
    auto base = c.opt<std::string>("baseUrl");
    return answer(c.blocking([&] { return hosting::gitlab_current_user(token, base); }));
  });
  r.async("gitlab_get_user", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto creds = accounts::gitlab_credentials_for_profile(db, c.arg<std::string>("profileId"));
    if (!creds) return ipc::fail(creds.error());
    return answer(
        c.blocking([&] { return hosting::gitlab_current_user(creds->token, creds->base_url); }));
  });

  r.async("bitbucket_validate_credentials", [](Call& c) -> Outcome {
    auto user = c.arg<std::string>("username");
    auto password = c.arg<std::string>("appPassword");
    return answer(c.blocking([&] { return hosting::bitbucket_current_user(user, password); }));
  });
  r.async("bitbucket_get_user", [](Call& c) -> Outcome {
    auto creds = accounts::get_bitbucket_credentials(c.arg<std::string>("profileId"));
    if (!creds) return ipc::fail(creds.error());
    return answer(c.blocking(
        [&] { return hosting::bitbucket_current_user(creds->username, creds->app_password); }));
  });

  r.async("jira_get_user", [](Call& c) -> Outcome {
    auto creds = accounts::get_jira_credentials(c.arg<std::string>("profileId"));
    if (!creds) return ipc::fail(creds.error());
    return answer(c.blocking([&] {
      return hosting::jira_current_user(creds->domain, creds->email, creds->token);
    }),
                  "Error getting Jira user: ");
  });

  r.async("get_azure_projects", [](Call& c) -> Outcome {
    auto token = c.arg<std::string>("token");
    auto organization = c.arg<std::string>("organization");
    return answer(c.blocking([&] { return hosting::azure_projects(token, organization); }));
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_account_commands)
