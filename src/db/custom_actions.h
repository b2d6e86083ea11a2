#pragma once
// The rows of custom actions. Each call holds the store's lock for its own statements; errors
// carry the command's lead ("Error creating action: ...").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "ipc/result.h"
#include "models/custom_actions.h"

namespace sarovel::db {

// The repository's actions and the global ones (only the global ones without an id), by
// sort_order then created_at; rows that cannot be read are left out.
Result<std::vector<models::CustomAction>> get_custom_actions(
    Database& db, const std::optional<std::string>& repo_id);
Result<models::CustomAction> create_custom_action(Database& db,
                                                  const std::optional<std::string>& repo_id,
                                                  std::string_view name, std::string_view command,
                                                  std::string_view description, bool show_output,
                                                  bool confirm_before_run);
Result<bool> update_custom_action(Database& db, std::string_view id, std::string_view name,
                                  std::string_view command, std::string_view description,
                                  bool show_output, bool confirm_before_run);
Result<bool> delete_custom_action(Database& db, std::string_view id);
// "Action not found: {}" when there is no such row (or it cannot be read).
Result<models::CustomAction> get_custom_action(Database& db, std::string_view id);

}  // namespace sarovel::db
