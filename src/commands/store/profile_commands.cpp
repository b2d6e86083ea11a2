// Profile commands: list, read, create, change, delete, make default, and the Azure DevOps token.
#include "app/command_families.h"
#include "db/database.h"
#include "db/ids.h"
#include "models/store.h"
#include "platform/credential_store.h"
#include "services/accounts/integrations.h"

namespace {

using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::models::Profile;
using sarovel::models::ProfileInput;
namespace ipc = sarovel::ipc;
namespace platform = sarovel::platform;

// Serves the profile commands by combining two stores: rows in the Database and secrets in the
// platform's credential store. Reading a profile adds flags that tell which tokens exist, looked
// up by profile id. Deleting one clears the secrets of the profile and of its integrations before
// the row goes, since the row's removal also takes away the list of integrations.
void fill_token_flags(Profile& p) {
  auto has = [&](std::string_view service) {
    // Only whether the read succeeded is kept; the secret does not enter the profile. A read that
    // fails for whatever reason shows as "no token".
    return platform::credential_store()->read(service, p.id).ok();
  };
  p.has_github_token = has(platform::kGithubService);
  p.has_azure_token = has(platform::kAzureService);
  p.has_gitlab_token = has(platform::kIntGitlabService);
  p.has_bitbucket_token = has(platform::kIntBitbucketService);
}

// The service of an integration's own secret, or empty for a kind that keeps none.
std::string_view integration_service(std::string_view type) {
  // These services belong to single integrations and are read with an integration id. For GitHub
  // and Azure they differ from the services behind the profile flags above. The match is exact and
  // case-sensitive, so "GitHub" yields an empty view.
  if (type == "github") return platform::kIntGithubService;
  if (type == "gitlab") return platform::kIntGitlabService;
  if (type == "azure") return platform::kIntAzureService;
  if (type == "bitbucket") return platform::kIntBitbucketService;
  if (type == "jira") return platform::kIntJiraService;
  return {};
}

void register_profiles(ipc::Registry& r) {
  r.sync("get_profiles", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto profiles = db.get_profiles_sorted();
    if (!profiles) return ipc::fail("Error getting profiles: " + profiles.error());
    for (auto& p : *profiles) fill_token_flags(p);
    return ipc::ok(*profiles);
  });

  r.sync("get_profile", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("id");
    auto profile = db.get_profile(id);
    if (!profile) return ipc::fail("Error getting profile: " + profile.error());
    // Two layers are unwrapped here: the outer result says whether the query worked, the inner
    // optional whether the profile exists. An unknown id is answered as a success with an empty
    // value.
    if (*profile) fill_token_flags(**profile);
    return ipc::ok(*profile);
  });

  r.sync("create_profile", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto input = c.arg<ProfileInput>("input");
    Profile p;
    // The id is made here and not taken from the page's input.
    p.id = sarovel::db::new_uuid();
    p.name = std::move(input.name);
    p.git_name = std::move(input.git_name);
    p.git_email = std::move(input.git_email);
    p.workspace_path = std::move(input.workspace_path);
    if (auto s = db.insert_profile(p); !s) return ipc::fail("Error creating profile: " + s.error());
    auto all = db.get_profiles_sorted();
    if (!all) return ipc::fail(all.error());
    // The list is read after the insert, so a size of 1 means the new profile is the only one, and
    // it becomes the default. With one profile already stored the size is 2 and the default stays
    // where it was.
    if (all->size() == 1) {
      if (auto s = db.set_default_profile(p.id); !s) return ipc::fail(s.error());
      // The database call does not touch this local copy, which is what the page gets back.
      p.is_default = true;
    }
    return ipc::ok(p);
  });

  r.sync("update_profile", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("id");
    auto input = c.arg<ProfileInput>("input");
    auto stored = db.get_profile(id);
    if (!stored) return ipc::fail(stored.error());
    if (!*stored) return ipc::fail("Profile not found");
    // Starting from the stored profile keeps the fields that are not assigned below, such as its
    // id and default flag.
    Profile p = std::move(**stored);
    p.name = std::move(input.name);
    p.git_name = std::move(input.git_name);
    p.git_email = std::move(input.git_email);
    p.workspace_path = std::move(input.workspace_path);
    if (auto s = db.update_profile(p); !s) return ipc::fail("Error updating profile: " + s.error());
    return ipc::ok(p);
  });

  r.sync("delete_profile", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("id");
    // The owned integrations go with the row (ON DELETE CASCADE); read them first so that
    // their secrets can go too. Without this list nothing is deleted.
    auto owned = db.get_owned_integrations(id);
    // Returning here leaves every secret and the row in place, so the deletion can be tried again.
    if (!owned) return ipc::fail("Error deleting profile: " + owned.error());
    // Profiles these integrations were shared with lose them too, and with them the copies of
    // their secrets.
    sarovel::services::accounts::forget_shared_copies(db, id);
    // These secrets are filed under the profile's own id; the loop after this one handles those
    // filed under an integration's id.
    for (std::string_view service :
         {platform::kGithubService, platform::kAzureService, platform::kIntGitlabService,
          platform::kIntBitbucketService, platform::kIntJiraService})
      platform::remove_secret_or_warn(service, id);
    for (const auto& integration : *owned) {
      auto service = integration_service(integration.integration_type);
      // Integration kinds without a secret of their own give an empty service and are skipped.
      if (!service.empty()) platform::remove_secret_or_warn(service, integration.id);
    }
    // Comes last, because the cascade removes the integrations that the steps above had to know
    // about.
    auto deleted = db.delete_profile(id);
    if (!deleted) return ipc::fail("Error deleting profile: " + deleted.error());
    return ipc::ok(*deleted);
  });

  r.sync("set_default_profile", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("id");
    if (auto s = db.set_default_profile(id); !s)
      return ipc::fail("Error setting default profile: " + s.error());
    return ipc::ok(true);
  });

  r.sync("get_azure_token", [](Call& c) -> Outcome {
    auto profile_id = c.arg<std::string>("profileId");
    // Goes straight to the credential store helper with the profile id; no check is made here that
    // such a profile exists in the database.
    return ipc::ok(platform::get_azure_token(profile_id));
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_profiles)
