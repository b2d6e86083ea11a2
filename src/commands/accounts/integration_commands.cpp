// A profile's integrations: reading them, sharing them with other profiles, their SSH and GPG
// settings, and the Azure DevOps project of a profile.
#include "app/command_families.h"
#include "db/database.h"
#include "db/integrations.h"
#include "services/accounts/integrations.h"

namespace {

using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace accounts = sarovel::services::accounts;
namespace dbi = sarovel::db;

void register_integrations(ipc::Registry& r) {
  r.sync("get_integration", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("integrationId");
    auto got = accounts::get_integration(db, id);
    if (!got) return ipc::fail("Error getting integration: " + got.error());
    return ipc::ok(*got);
  });

  r.sync("get_profile_integrations", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    return ipc::reply(accounts::list_profile_integrations(db, c.arg<std::string>("profileId")));
  });

  r.sync("share_integration", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("integrationId");
    auto target = c.arg<std::string>("targetProfileId");
    if (auto s = accounts::share(db, id, target); !s) return ipc::fail(s.error());
    return ipc::ok(true);
  });

  r.sync("unshare_integration", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("integrationId");
    auto target = c.arg<std::string>("targetProfileId");
    if (auto s = accounts::unshare(db, id, target); !s) return ipc::fail(s.error());
    return ipc::ok(true);
  });

  r.sync("set_integration_auth_method", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("integrationId");
    auto method = c.arg<std::string>("authMethod");
    auto path = c.opt<std::string>("sshKeyPath");
    return ipc::reply(accounts::set_auth_method(db, id, method, path));
  });

  r.sync("set_integration_gpg_config", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("integrationId");
    auto sign = c.arg<bool>("gpgSignCommits");
    auto key = c.opt<std::string>("gpgKeyId");
    if (auto s = dbi::set_integration_gpg_config(db, id, sign, key); !s)
      return ipc::fail("Error updating GPG configuration: " + s.error());
    return ipc::ok();
  });

  r.sync("create_ssh_integration", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    accounts::SshIntegrationRequest rq;
    rq.profile_id = c.arg<std::string>("profileId");
    rq.integration_type = c.arg<std::string>("integrationType");
    rq.username = c.arg<std::string>("username");
    rq.auth_method = c.arg<std::string>("authMethod");
    rq.ssh_key_path = c.opt<std::string>("sshKeyPath");
    rq.organization = c.opt<std::string>("organization");
    return ipc::reply(accounts::create_ssh_integration(db, rq));
  });

  r.sync("save_azure_project", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("profileId");
    auto organization = c.arg<std::string>("organization");
    auto project = c.arg<std::string>("project");
    auto profile = db.get_profile(id);
    if (!profile) return ipc::fail("Error getting profile: " + profile.error());
    if (!*profile) return ipc::fail("Profile not found");
    (*profile)->azure_organization = organization;
    (*profile)->azure_project = project;
    if (auto s = db.update_profile(**profile); !s)
      return ipc::fail("Error updating profile: " + s.error());
    return ipc::ok();
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_integrations)
