// Provider tokens of a profile: saving, removing and reading them, and the GitHub
// authorisation address.
#include <nlohmann/json.hpp>

#include "app/command_families.h"
#include "db/database.h"
#include "db/ids.h"
#include "platform/credential_store.h"
#include "services/accounts/integrations.h"
#include "services/hosting/provider_urls.h"
#include "services/remotes/remote_auth.h"

namespace {

using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::models::Profile;
namespace ipc = sarovel::ipc;
namespace accounts = sarovel::services::accounts;

// nlohmann's object keeps its members sorted by name, the order these secrets are stored in.
std::string compact_json(
    std::initializer_list<std::pair<const char*, const std::string*>> members) {
  nlohmann::json o = nlohmann::json::object();
  for (const auto& [k, v] : members) o[k] = *v;
  return o.dump();
}

Outcome saved(const sarovel::Result<sarovel::models::Integration>& r) { return ipc::reply(r); }

void register_tokens(ipc::Registry& r) {
  r.sync("save_github_token", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    accounts::SecretSave s;
    s.profile_id = c.arg<std::string>("profileId");
    s.secret = c.arg<std::string>("token");
    s.username = c.arg<std::string>("githubUsername");
    s.sets_base_url = true;
    s.base_url = c.opt<std::string>("baseUrl");
    s.integration_type = "github";
    s.update_profile = [u = s.username](Profile& p) { p.github_username = u; };
    return saved(accounts::save_secret(db, s));
  });

  r.sync("save_gitlab_token", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    accounts::SecretSave s;
    s.profile_id = c.arg<std::string>("profileId");
    s.secret = c.arg<std::string>("token");
    s.username = c.arg<std::string>("gitlabUsername");
    s.sets_base_url = true;
    s.base_url = c.opt<std::string>("baseUrl");
    s.integration_type = "gitlab";
    s.update_profile = [u = s.username](Profile& p) { p.gitlab_username = u; };
    return saved(accounts::save_secret(db, s));
  });

  r.sync("save_azure_token", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    accounts::SecretSave s;
    s.profile_id = c.arg<std::string>("profileId");
    s.secret = c.arg<std::string>("token");
    s.username = c.arg<std::string>("azureUsername");
    auto organization = c.arg<std::string>("azureOrganization");
    auto project = c.opt<std::string>("azureProject");
    s.sets_organization = true;
    s.organization = organization;
    s.integration_type = "azure";
    s.update_profile = [u = s.username, organization, project](Profile& p) {
      p.azure_username = u;
      p.azure_organization = organization;
      p.azure_project = project;
    };
    return saved(accounts::save_secret(db, s));
  });

  r.sync("save_jira_token", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    accounts::SecretSave s;
    s.profile_id = c.arg<std::string>("profileId");
    auto domain = c.arg<std::string>("domain");
    auto email = c.arg<std::string>("email");
    auto token = c.arg<std::string>("token");
    s.secret = compact_json({{"domain", &domain}, {"email", &email}, {"token", &token}});
    s.username = email;
    s.sets_organization = true;
    s.organization = domain;
    s.integration_type = "jira";
    return saved(accounts::save_secret(db, s));
  });

  r.sync("save_bitbucket_token", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    accounts::SecretSave s;
    s.profile_id = c.arg<std::string>("profileId");
    auto username = c.arg<std::string>("username");
    auto password = c.arg<std::string>("appPassword");
    s.secret = compact_json({{"app_password", &password}, {"username", &username}});
    s.username = username;
    s.integration_type = "bitbucket";
    s.update_profile = [username](Profile& p) { p.bitbucket_username = username; };
    return saved(accounts::save_secret(db, s));
  });

  struct Removal {
    const char* command;
    const char* type;
    void (*clear)(Profile&);
  };
  static const Removal kRemovals[] = {
      {"remove_github_token", "github", [](Profile& p) { p.github_username.reset(); }},
      {"remove_gitlab_token", "gitlab", [](Profile& p) { p.gitlab_username.reset(); }},
      {"remove_azure_token", "azure",
       [](Profile& p) {
         p.azure_username.reset();
         p.azure_organization.reset();
         p.azure_project.reset();
       }},
      {"remove_bitbucket_token", "bitbucket", [](Profile& p) { p.bitbucket_username.reset(); }},
      {"remove_jira_token", "jira", nullptr},
  };
  for (const Removal& rm : kRemovals) {
    r.sync(rm.command, [rm](Call& c) -> Outcome {
      auto& db = c.state<Database>("db");
      auto profile_id = c.arg<std::string>("profileId");
      std::function<void(Profile&)> clear;
      if (rm.clear) clear = rm.clear;
      return ipc::reply(accounts::remove_secret(db, profile_id, rm.type, clear));
    });
  }

  r.sync("get_github_token", [](Call& c) -> Outcome {
    return ipc::ok(sarovel::services::get_github_token(c.arg<std::string>("profileId")));
  });
  r.sync("get_gitlab_token", [](Call& c) -> Outcome {
    return ipc::ok(sarovel::services::get_gitlab_token(c.arg<std::string>("profileId")));
  });
  r.sync("get_bitbucket_token", [](Call& c) -> Outcome {
    return ipc::ok(sarovel::services::get_bitbucket_token(c.arg<std::string>("profileId")));
  });
  r.sync("get_integration_token", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto profile_id = c.arg<std::string>("profileId");
    auto type = c.arg<std::string>("integrationType");
    return ipc::reply(accounts::integration_token(db, profile_id, type));
  });

  r.sync("github_auth_url", [](Call& c) -> Outcome {
    auto client_id = c.arg<std::string>("clientId");
    auto redirect = c.arg<std::string>("redirectUri");
    auto base = c.opt<std::string>("baseUrl");
    return ipc::ok(sarovel::services::hosting::github_oauth_url(client_id, redirect,
                                                                sarovel::db::new_uuid(), base));
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_tokens)
