#pragma once
// The remote-to-integration mapping of a repository (table remote_integrations): which
// integration's credentials a remote authenticates with. The mapping follows the remote: it
// moves when the remote is renamed and goes when the remote goes, so a remote that is added
// later under a freed name never inherits someone else's credentials. Each call takes the
// store's lock for its own statements.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"
#include "ipc/result.h"

namespace sarovel::db {

// Creates or replaces the row (repository, remote). The store refuses ids without rows.
Status set_remote_integration(Database& db, std::string_view repo_id, std::string_view remote_name,
                              std::string_view integration_id);
// Deletes the row; no row is no error.
Status clear_remote_integration(Database& db, std::string_view repo_id, std::string_view remote_name);
// (remote name, integration id) pairs of one repository, in the store's order.
Result<std::vector<std::pair<std::string, std::string>>> get_remote_integrations(Database& db,
                                                                                 std::string_view repo_id);
// Moves the row of `old_name` to `new_name` in one transaction; a row that `new_name` had
// (left by a remote removed outside this program) is replaced. No row is no error.
Status move_remote_integration(Database& db, std::string_view repo_id, std::string_view old_name,
                               std::string_view new_name);

}  // namespace sarovel::db
