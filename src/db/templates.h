#pragma once
// Branch templates and commit templates. Each call holds the store's lock for all of its
// statements. Errors carry the command's own lead ("Error creating template: ..."), so the
// commands pass them through unchanged.
#include <string_view>
#include <vector>

#include "db/database.h"
#include "ipc/result.h"
#include "models/store.h"

namespace sarovel::db {

// The twelve conventional-commit openings offered before the user's own templates; made
// afresh each time, never stored.
std::vector<models::CommitTemplate> builtin_commit_templates();

// Stored rows by sort_order, then created_at. Rows that cannot be read are left out; a failed
// step ends the list with the rows read so far.
Result<std::vector<models::BranchTemplate>> get_branch_templates(Database& db);
Result<models::BranchTemplate> create_branch_template(Database& db, std::string_view name, std::string_view pattern);
Result<bool> delete_branch_template(Database& db, std::string_view id);

// The built-ins first, then the stored rows.
Result<std::vector<models::CommitTemplate>> get_commit_templates(Database& db);
Result<models::CommitTemplate> create_commit_template(Database& db, std::string_view name,
                                                      std::string_view template_text, std::string_view category);
Result<bool> update_commit_template(Database& db, std::string_view id, std::string_view name,
                                    std::string_view template_text, std::string_view category);
Result<bool> delete_commit_template(Database& db, std::string_view id);

}  // namespace sarovel::db
