#include "services/accounts/integrations.h"

#include "db/ids.h"
#include "db/integrations.h"
#include "platform/credential_store.h"

namespace sarovel::services::accounts {
namespace {

namespace platform = sarovel::platform;

// Providers whose commands read the per-profile entry of a profile an account is shared with.
bool share_copies_secret(std::string_view type) {
  return type == "github" || type == "azure" || type == "gitlab";
}

// The profile columns an account of this type fills when shared, and clears when unshared.
void set_shared_columns(models::Profile& p, const models::Integration& it) {
  const auto& type = it.integration_type;
  if (type == "github") p.github_username = it.username;
  if (type == "gitlab") p.gitlab_username = it.username;
  if (type == "bitbucket") p.bitbucket_username = it.username;
  if (type == "azure") {
    p.azure_username = it.username;
    p.azure_organization = it.organization;
  }
}

void clear_shared_columns(models::Profile& p, std::string_view type) {
  if (type == "github") p.github_username.reset();
  if (type == "gitlab") p.gitlab_username.reset();
  if (type == "bitbucket") p.bitbucket_username.reset();
  if (type == "azure") {
    p.azure_username.reset();
    p.azure_organization.reset();
    p.azure_project.reset();
  }
}

// Deletes (service, account) when it holds exactly `secret`; a secret of the profile's own stays.
void remove_if_holds(std::string_view service, std::string_view account,
                     const std::optional<std::string>& secret) {
  if (!secret) return;
  auto held = platform::read_secret(service, account);
  if (held && *held == *secret) platform::remove_secret_or_warn(service, account);
}

// Deletes an integration the program is done with: the per-profile copies its secret left in
// the profiles it was shared with, its own entry, then the row with its links.
void delete_with_secrets(db::Database& db, const models::Integration& it) {
  auto services = provider_services(it.integration_type);
  if (services) {
    auto secret = platform::read_secret(services->integration, it.id);
    for (const auto& other : it.shared_with) remove_if_holds(services->profile, other, secret);
    platform::remove_secret_or_warn(services->integration, it.id);
  }
  (void)db::delete_integration(db, it.id);
}

models::Integration new_integration(std::string profile_id, std::string type) {
  models::Integration it;
  it.id = db::new_uuid();
  it.integration_type = std::move(type);
  it.owner_profile_id = std::move(profile_id);
  return it;
}

}  // namespace

std::optional<ProviderServices> provider_services(std::string_view type) {
  if (type == "github")
    return ProviderServices{platform::kIntGithubService, platform::kGithubService};
  if (type == "azure") return ProviderServices{platform::kIntAzureService, platform::kAzureService};
  if (type == "gitlab")
    return ProviderServices{platform::kIntGitlabService, platform::kIntGitlabService};
  if (type == "bitbucket")
    return ProviderServices{platform::kIntBitbucketService, platform::kIntBitbucketService};
  if (type == "jira") return ProviderServices{platform::kIntJiraService, platform::kIntJiraService};
  return std::nullopt;
}

Result<models::Integration> save_secret(db::Database& db, const SecretSave& save) {
  auto services = provider_services(save.integration_type);
  if (!services) return err("Unknown integration type: " + save.integration_type);
  auto found = db::get_profile_integration(db, save.profile_id, save.integration_type);
  if (!found) return err("Error searching for existing integration: " + found.error());

  std::string id;
  if (*found && (*found)->owner_profile_id == save.profile_id) {
    models::Integration it = std::move(**found);
    id = it.id;
    if (auto s = platform::credential_store()->write(services->integration, id, save.secret); !s)
      return err("Error saving token: " + s.error());
    it.username = save.username;
    if (save.sets_organization) it.organization = save.organization;
    if (save.sets_base_url) it.base_url = save.base_url;
    if (auto s = db::update_integration(db, it); !s)
      return err("Error updating integration: " + s.error());
  } else {
    if (*found) {
      // The profile only shares someone else's account: it leaves that one and gets its own.
      if (auto s = db::unshare_integration(db, (*found)->id, save.profile_id); !s)
        return err("Error unlinking integration: " + s.error());
    }
    models::Integration it = new_integration(save.profile_id, save.integration_type);
    it.username = save.username;
    if (save.sets_organization) it.organization = save.organization;
    if (save.sets_base_url) it.base_url = save.base_url;
    if (auto s = db::insert_integration(db, it); !s)
      return err("Error creating integration: " + s.error());
    id = it.id;
    if (auto s = platform::credential_store()->write(services->integration, id, save.secret); !s) {
      // A row without its secret would be listed as connected to nothing: take it back.
      (void)db::delete_integration(db, id);
      return err("Error saving token: " + s.error());
    }
  }

  if (save.update_profile) {
    auto profile = db.get_profile(save.profile_id);
    if (!profile) return err("Error getting profile: " + profile.error());
    if (!*profile) return err("Profile not found");
    save.update_profile(**profile);
    if (auto s = db.update_profile(**profile); !s)
      return err("Error updating profile: " + s.error());
  }
  platform::write_secret_or_warn(services->profile, save.profile_id, save.secret);

  auto stored = db::get_integration(db, id);
  if (!stored) return err("Error getting integration: " + stored.error());
  if (!*stored) return err("Could not get the created integration");
  (*stored)->has_token = has_token(**stored);
  return std::move(**stored);
}

Status remove_secret(db::Database& db, std::string_view profile_id,
                     std::string_view integration_type,
                     const std::function<void(models::Profile&)>& clear_profile) {
  auto services = provider_services(integration_type);
  if (!services) return err("Unknown integration type: " + std::string(integration_type));
  platform::remove_secret_or_warn(services->profile, profile_id);
  if (auto found = db::get_profile_integration(db, profile_id, integration_type); found && *found) {
    // A shared account stays with its owner; only an own one goes, with every copy of its secret.
    if ((*found)->owner_profile_id == profile_id) delete_with_secrets(db, **found);
  }
  if (!clear_profile) return {};
  auto profile = db.get_profile(profile_id);
  if (!profile) return profile.take_error();
  if (!*profile) return err("Profile not found");
  clear_profile(**profile);
  if (auto s = db.update_profile(**profile); !s) return s;
  return {};
}

Status share(db::Database& db, std::string_view integration_id, std::string_view target) {
  auto got = db::get_integration(db, integration_id);
  if (!got) return err("Error getting integration: " + got.error());
  if (!*got) return err("Integration not found");
  const models::Integration it = std::move(**got);
  auto services = provider_services(it.integration_type);

  auto previous = db::get_profile_integration(db, target, it.integration_type);
  if (!previous) return err("Error searching for existing integration: " + previous.error());
  if (*previous) {
    const models::Integration& prev = **previous;
    if (prev.id == it.id) return {};
    if (prev.owner_profile_id == target) {
      // The target's own account is replaced, unless other profiles use it too.
      if (!prev.shared_with.empty())
        return err("Error unlinking previous integration: the target profile's own " +
                   prev.integration_type +
                   " integration is shared with other profiles; stop sharing it first");
      auto copy = *previous;
      copy->shared_with.clear();
      if (services)
        remove_if_holds(services->profile, target,
                        platform::read_secret(services->integration, prev.id));
      delete_with_secrets(db, *copy);
    } else if (auto s = db::unshare_integration(db, prev.id, target); !s) {
      return err("Error unlinking previous integration: " + s.error());
    }
  }
  if (auto s = db::share_integration(db, it.id, target); !s)
    return err("Error sharing integration: " + s.error());

  auto profile = db.get_profile(target);
  if (!profile) return err("Error getting target profile: " + profile.error());
  if (!*profile) return err("Target profile not found");
  set_shared_columns(**profile, it);
  if (auto s = db.update_profile(**profile); !s)
    return err("Error updating target profile: " + s.error());

  if (services && share_copies_secret(it.integration_type)) {
    if (auto secret = platform::read_secret(services->integration, it.id))
      platform::write_secret_or_warn(services->profile, target, *secret);
  }
  return {};
}

Status unshare(db::Database& db, std::string_view integration_id, std::string_view target) {
  auto got = db::get_integration(db, integration_id);
  if (!got) return err("Error getting integration: " + got.error());
  if (!*got) return err("Integration not found");
  const models::Integration it = std::move(**got);
  if (it.owner_profile_id == target) return err("The owner cannot unlink their own integration");
  auto removed = db::unshare_integration(db, it.id, target);
  if (!removed) return err("Error unlinking integration: " + removed.error());
  // A profile the account was never shared with keeps its columns and its own token.
  if (!*removed) return {};

  auto profile = db.get_profile(target);
  if (!profile) return err("Error getting profile: " + profile.error());
  if (!*profile) return err("Profile not found");
  if (auto services = provider_services(it.integration_type))
    remove_if_holds(services->profile, target, platform::read_secret(services->integration, it.id));
  clear_shared_columns(**profile, it.integration_type);
  return db.update_profile(**profile);
}

Result<std::vector<models::Integration>> list_profile_integrations(db::Database& db,
                                                                   std::string_view profile_id) {
  auto profile = db.get_profile(profile_id);
  if (!profile) return err("Error getting profile: " + profile.error());
  if (!*profile) return err("Profile not found");
  const models::Profile& p = **profile;

  // Tokens saved before accounts were integrations become one, once.
  struct Legacy {
    const char* type;
    const std::optional<std::string>& username;
    const std::optional<std::string>& organization;
  };
  static const std::optional<std::string> kNone;
  for (const Legacy& legacy : {Legacy{"github", p.github_username, kNone},
                               Legacy{"azure", p.azure_username, p.azure_organization}}) {
    if (!legacy.username) continue;
    auto existing = db::get_profile_integration(db, profile_id, legacy.type);
    if (!existing) return err("Error: " + existing.error());
    if (*existing) continue;
    auto services = provider_services(legacy.type);
    auto token = platform::read_secret(services->profile, profile_id);
    if (!token) continue;
    models::Integration it = new_integration(std::string(profile_id), legacy.type);
    it.username = legacy.username;
    it.organization = legacy.organization;
    if (auto s = db::insert_integration(db, it); !s)
      return err("Error creating integration: " + s.error());
    platform::write_secret_or_warn(services->integration, it.id, *token);
  }

  auto all = db::get_profile_integrations(db, profile_id);
  if (!all) return err("Error getting integrations: " + all.error());
  for (auto& it : *all) it.has_token = has_token(it);
  return std::move(*all);
}

bool has_token(const models::Integration& it) {
  auto services = provider_services(it.integration_type);
  return services && platform::credential_store()->read(services->integration, it.id).ok();
}

Result<std::optional<models::Integration>> get_integration(db::Database& db,
                                                           std::string_view integration_id) {
  auto got = db::get_integration(db, integration_id);
  if (!got) return got.take_error();
  if (*got) (*got)->has_token = has_token(**got);
  return std::move(*got);
}

Result<std::optional<std::string>> integration_token(db::Database& db, std::string_view profile_id,
                                                     std::string_view integration_type) {
  auto found = db::get_profile_integration(db, profile_id, integration_type);
  if (!found) return err("Error getting integration: " + found.error());
  auto services = provider_services(integration_type);
  if (!services) return std::optional<std::string>{};
  if (*found) {
    if (auto secret = platform::read_secret(services->integration, (*found)->id)) return secret;
  }
  return platform::read_secret(services->profile, profile_id);
}

Result<models::Integration> create_ssh_integration(db::Database& db,
                                                   const SshIntegrationRequest& rq) {
  models::AuthMethod method;
  if (rq.auth_method == "ssh_agent") {
    method = models::AuthMethod::SshAgent;
  } else if (rq.auth_method == "ssh_key") {
    if (!rq.ssh_key_path) return err("ssh_key_path is required for the ssh_key method");
    method = models::AuthMethod::SshKey;
  } else {
    return err("auth_method must be ssh_agent or ssh_key");
  }
  const bool azure = rq.integration_type == "azure";
  auto found = db::get_profile_integration(db, rq.profile_id, rq.integration_type);
  if (!found) return err("Error searching for existing integration: " + found.error());

  std::string id;
  if (*found && (*found)->owner_profile_id == rq.profile_id) {
    models::Integration it = std::move(**found);
    it.username = rq.username;
    it.auth_method = method;
    it.ssh_key_path = rq.ssh_key_path;
    if (azure) it.organization = rq.organization;
    if (auto s = db::update_integration(db, it); !s)
      return err("Error updating integration: " + s.error());
    id = it.id;
  } else {
    if (*found) {
      if (auto s = db::unshare_integration(db, (*found)->id, rq.profile_id); !s)
        return err("Error unlinking integration: " + s.error());
    }
    models::Integration it = new_integration(rq.profile_id, rq.integration_type);
    it.username = rq.username;
    it.auth_method = method;
    it.ssh_key_path = rq.ssh_key_path;
    if (azure) it.organization = rq.organization;
    if (auto s = db::insert_integration(db, it); !s)
      return err("Error creating integration: " + s.error());
    id = it.id;
  }

  auto profile = db.get_profile(rq.profile_id);
  if (!profile) return err("Error getting profile: " + profile.error());
  if (!*profile) return err("Profile not found");
  if (rq.integration_type == "github") (*profile)->github_username = rq.username;
  if (azure) {
    (*profile)->azure_username = rq.username;
    (*profile)->azure_organization = rq.organization;
  }
  if (auto s = db.update_profile(**profile); !s) return err("Error updating profile: " + s.error());

  auto stored = db::get_integration(db, id);
  if (!stored) return err("Error getting integration: " + stored.error());
  if (!*stored) return err("Could not get the created integration");
  (*stored)->has_token = has_token(**stored);
  return std::move(**stored);
}

Result<models::Integration> set_auth_method(db::Database& db, std::string_view integration_id,
                                            std::string_view auth_method,
                                            const std::optional<std::string>& ssh_key_path) {
  auto got = db::get_integration(db, integration_id);
  if (!got) return err("Error getting integration: " + got.error());
  if (!*got) return err("Integration not found");
  models::Integration it = std::move(**got);
  if (auth_method == "ssh_key") {
    if (!ssh_key_path) return err("ssh_key_path is required for the ssh_key method");
    it.auth_method = models::AuthMethod::SshKey;
    it.ssh_key_path = ssh_key_path;
  } else {
    it.auth_method =
        auth_method == "ssh_agent" ? models::AuthMethod::SshAgent : models::AuthMethod::HttpsToken;
    it.ssh_key_path.reset();
  }
  if (auto s = db::update_integration(db, it); !s)
    return err("Error updating integration: " + s.error());
  auto stored = db::get_integration(db, it.id);
  if (!stored) return err("Error getting integration: " + stored.error());
  if (!*stored) return err("Could not get the updated integration");
  (*stored)->has_token = has_token(**stored);
  return std::move(**stored);
}

void forget_shared_copies(db::Database& db, std::string_view owner_profile_id) {
  auto all = db::get_profile_integrations(db, owner_profile_id);
  if (!all) return;
  for (const auto& it : *all) {
    if (it.owner_profile_id != owner_profile_id) continue;
    auto services = provider_services(it.integration_type);
    if (!services) continue;
    auto secret = platform::read_secret(services->integration, it.id);
    for (const auto& other : it.shared_with) remove_if_holds(services->profile, other, secret);
  }
}

}  // namespace sarovel::services::accounts
