#pragma once
// Integration rows: the accounts a profile owns or shares, their links to other profiles and the
// integration mapped to a remote. Each call takes the store's lock for its own statements; a
// call of several statements runs them in one transaction, so a failure leaves nothing half
// done. Only "no row" is absence; any failed step is the store's error.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "ipc/result.h"
#include "models/store.h"

namespace sarovel::db {

// The integration id mapped to (repository, remote), or none.
Result<std::optional<std::string>> get_remote_integration_id(Database& db, std::string_view repo_id,
                                                             std::string_view remote_name);

// The integration row with the profiles it is shared with (the owner not among them), or none.
Result<std::optional<models::Integration>> get_integration(Database& db, std::string_view id);

// The profile's integrations of one type: those it owns and those shared with it, oldest
// first, without their shared-with lists.
Result<std::vector<models::Integration>> find_integration_by_type_no_shares(
    Database& db, std::string_view profile_id, std::string_view integration_type);

// The first of them with its shared-with list, or none.
Result<std::optional<models::Integration>> get_profile_integration(
    Database& db, std::string_view profile_id, std::string_view integration_type);

// Every integration linked to the profile, owned or shared, each with its shared-with list,
// oldest first.
Result<std::vector<models::Integration>> get_profile_integrations(Database& db,
                                                                  std::string_view profile_id);

// Inserts the row (created now) and the owner's link. An owner without a profile row is the
// store's constraint error and nothing is written.
Status insert_integration(Database& db, const models::Integration& integration);

// Writes username, organization, auth_method, ssh_key_path, the two GPG columns and base_url of
// the row with that id; the type, the owner and the links stay. No such row changes nothing.
Status update_integration(Database& db, const models::Integration& integration);

// Deletes the row with its links (and, by the foreign keys, its remote mappings); whether it
// existed.
Result<bool> delete_integration(Database& db, std::string_view id);

// Links the integration to the profile; an existing link is no error.
Status share_integration(Database& db, std::string_view integration_id,
                         std::string_view profile_id);

// Removes the profile's link; whether one was removed. The owner's own link is never removed:
// that is the store's no-rows error ("Query returned no rows").
Result<bool> unshare_integration(Database& db, std::string_view integration_id,
                                 std::string_view profile_id);

// The GPG signing columns of one integration. No such row changes nothing.
Status set_integration_gpg_config(Database& db, std::string_view integration_id,
                                  bool gpg_sign_commits,
                                  const std::optional<std::string>& gpg_key_id);

}  // namespace sarovel::db
