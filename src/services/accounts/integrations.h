#pragma once
// Provider accounts of profiles: saving and removing their secrets, sharing an account with
// another profile, listing a profile's accounts and switching them to SSH.
//
// Every integration keeps its secret in its own keyring entry (account = integration id); the
// provider commands read a per-profile entry (account = profile id), which saving writes beside
// it and sharing copies into the target. No secret outlives what it belongs to: removing an
// account, replacing it by a share or unsharing it deletes the entries it made, and a
// per-profile entry is deleted on someone else's behalf only while it still holds that
// integration's secret, so a token the profile saved itself stays.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "ipc/result.h"
#include "models/store.h"

namespace sarovel::services::accounts {

// The keyring services of one provider: the integration's own entry and the per-profile one.
struct ProviderServices {
  std::string_view integration;
  std::string_view profile;
};
// None for a type the program does not know.
std::optional<ProviderServices> provider_services(std::string_view integration_type);

// What one of the saving commands stores.
struct SecretSave {
  std::string profile_id;
  std::string integration_type;
  std::string secret;
  std::optional<std::string> username;
  // Written into the integration only where the provider keeps them.
  bool sets_organization = false;
  std::optional<std::string> organization;
  bool sets_base_url = false;
  std::optional<std::string> base_url;
  // The profile columns to set; none leaves the profile row alone (Jira).
  std::function<void(models::Profile&)> update_profile;
};

// Makes sure the profile owns an integration of the provider holding the secret; the
// integration as stored.
Result<models::Integration> save_secret(db::Database& db, const SecretSave& save);

// Disconnects the provider from the profile: its per-profile entry, its own integration with
// that integration's entry and the copies sharing made, and the profile columns.
Status remove_secret(db::Database& db, std::string_view profile_id,
                     std::string_view integration_type,
                     const std::function<void(models::Profile&)>& clear_profile);

Status share(db::Database& db, std::string_view integration_id, std::string_view target_profile_id);
Status unshare(db::Database& db, std::string_view integration_id,
               std::string_view target_profile_id);

// Whether the keyring holds the integration's own secret: the one answer to `has_token`, in every
// record a command gives back.
bool has_token(const models::Integration& it);
// The integration of that id, as the store keeps it and with `has_token`; none when no row.
Result<std::optional<models::Integration>> get_integration(db::Database& db,
                                                           std::string_view integration_id);

// Every integration linked to the profile with has_token from the keyring; a profile that still
// keeps an older per-profile GitHub or Azure DevOps token without an integration gets one first.
Result<std::vector<models::Integration>> list_profile_integrations(db::Database& db,
                                                                   std::string_view profile_id);

// The secret of the profile's integration of a type, else its per-profile entry.
Result<std::optional<std::string>> integration_token(db::Database& db, std::string_view profile_id,
                                                     std::string_view integration_type);

struct SshIntegrationRequest {
  std::string profile_id;
  std::string integration_type;
  std::string username;
  std::string auth_method;
  std::optional<std::string> ssh_key_path;
  std::optional<std::string> organization;
};
Result<models::Integration> create_ssh_integration(db::Database& db,
                                                   const SshIntegrationRequest& request);
Result<models::Integration> set_auth_method(db::Database& db, std::string_view integration_id,
                                            std::string_view auth_method,
                                            const std::optional<std::string>& ssh_key_path);

// Deletes, for a profile about to be deleted, the copies of its integrations' secrets that
// sharing put into other profiles' per-profile entries.
void forget_shared_copies(db::Database& db, std::string_view owner_profile_id);

}  // namespace sarovel::services::accounts
