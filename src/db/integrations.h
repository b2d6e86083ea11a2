#pragma once
// Integration rows as the remote operations read them: the integration mapped to a remote, the
// integrations linked to a profile, and one integration by id. Each call takes the store's
// lock for its own query. Only "no row" is absence; any failed step is the store's error.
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

// The integration row (without its shared-with list), or none.
Result<std::optional<models::Integration>> get_integration(Database& db, std::string_view id);

// The profile's integrations of one type: those it owns and those shared with it, oldest
// first, without their shared-with lists.
Result<std::vector<models::Integration>> find_integration_by_type_no_shares(Database& db,
                                                                            std::string_view profile_id,
                                                                            std::string_view integration_type);

// The first of them, or none.
Result<std::optional<models::Integration>> get_profile_integration(Database& db, std::string_view profile_id,
                                                                   std::string_view integration_type);

}  // namespace sarovel::db
