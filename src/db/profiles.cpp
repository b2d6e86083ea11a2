// Profile rows.
#include <sqlite3.h>

#include "db/database.h"
#include "db/ids.h"
#include "db/statement.h"

namespace sarovel::db {

using detail::Stmt;
using models::Profile;

namespace {

// read_row depends on this order. is_default sits at index 8, before the GitLab, Bitbucket and
// workspace columns, whereas the INSERT and UPDATE below put it after them.
constexpr const char* kColumns =
    "id, name, git_name, git_email, github_username, azure_username, azure_organization, azure_project, "
    "is_default, gitlab_username, bitbucket_username, workspace_path";

// The first four columns are read as required text and the account and workspace columns as
// optional, so a NULL there is an absent value. The record is filled only after all twelve reads
// have succeeded.
Result<Profile> read_row(const Stmt& s) {
  Profile p;
  SAROVEL_DB_GET(id, s.text(0));
  SAROVEL_DB_GET(name, s.text(1));
  SAROVEL_DB_GET(git_name, s.text(2));
  SAROVEL_DB_GET(git_email, s.text(3));
  SAROVEL_DB_GET(github_username, s.opt_text(4));
  SAROVEL_DB_GET(azure_username, s.opt_text(5));
  SAROVEL_DB_GET(azure_organization, s.opt_text(6));
  SAROVEL_DB_GET(azure_project, s.opt_text(7));
  SAROVEL_DB_GET(is_default, s.i32(8));
  SAROVEL_DB_GET(gitlab_username, s.opt_text(9));
  SAROVEL_DB_GET(bitbucket_username, s.opt_text(10));
  SAROVEL_DB_GET(workspace_path, s.opt_text(11));
  p.id = std::move(id);
  p.name = std::move(name);
  p.git_name = std::move(git_name);
  p.git_email = std::move(git_email);
  p.github_username = std::move(github_username);
  p.azure_username = std::move(azure_username);
  p.azure_organization = std::move(azure_organization);
  p.azure_project = std::move(azure_project);
  // Only exactly 1 counts as default; any other stored number reads as false.
  p.is_default = is_default == 1;
  p.gitlab_username = std::move(gitlab_username);
  p.bitbucket_username = std::move(bitbucket_username);
  p.workspace_path = std::move(workspace_path);
  return p;
}

}  // namespace

Result<std::optional<Profile>> Database::get_profile(std::string_view id) {
  std::lock_guard lock(mu_);
  SAROVEL_DB_GET(s, Stmt::prepare(conn_, std::string("SELECT ") + kColumns + " FROM profiles WHERE id = ?"));
  SAROVEL_TRY(s.bind(id));
  SAROVEL_DB_GET(row, s.step());
  // An unknown id is a success with an empty optional, not an error.
  if (!row) return std::optional<Profile>{};
  SAROVEL_DB_GET(p, read_row(s));
  return std::optional<Profile>(std::move(p));
}

Result<std::vector<Profile>> Database::get_profiles_sorted() {
  std::lock_guard lock(mu_);
  // is_default is stored as 1 or 0, so descending order puts the default profile ahead of the
  // names.
  SAROVEL_DB_GET(s, Stmt::prepare(conn_, std::string("SELECT ") + kColumns +
                                             " FROM profiles ORDER BY is_default DESC, name ASC"));
  std::vector<Profile> out;
  for (;;) {
    SAROVEL_DB_GET(row, s.step());
    if (!row) break;
    SAROVEL_DB_GET(p, read_row(s));
    out.push_back(std::move(p));
  }
  return out;
}

Status Database::insert_profile(const Profile& p) {
  std::lock_guard lock(mu_);
  // The clock is read once so that created_at and updated_at are equal in a new row.
  const int64_t now = now_seconds();
  SAROVEL_DB_GET(s, Stmt::prepare(conn_,
                                  "INSERT INTO profiles (id, name, git_name, git_email, github_username, "
                                  "azure_username, azure_organization, azure_project, gitlab_username, "
                                  "bitbucket_username, workspace_path, is_default, created_at, updated_at) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  // Values are matched to the question marks purely by position: eleven text fields, then
  // is_default, then the two times. A new column needs its place in the column list, the marks and
  // this call.
  SAROVEL_TRY(s.bind(p.id, p.name, p.git_name, p.git_email, p.github_username, p.azure_username,
                     p.azure_organization, p.azure_project, p.gitlab_username, p.bitbucket_username, p.workspace_path,
                     p.is_default, now, now));
  SAROVEL_TRY(s.run());
  return {};
}

// Each column in the SET list is replaced by what the record holds, so start from a record read by
// get_profile, or fields left unset will overwrite stored values. created_at is not touched, and
// an id that matches no row changes nothing and still succeeds.
Status Database::update_profile(const Profile& p) {
  std::lock_guard lock(mu_);
  SAROVEL_DB_GET(s, Stmt::prepare(conn_,
                                  "UPDATE profiles SET name = ?, git_name = ?, git_email = ?, github_username = ?, "
                                  "azure_username = ?, azure_organization = ?, azure_project = ?, "
                                  "gitlab_username = ?, bitbucket_username = ?, workspace_path = ?, "
                                  "is_default = ?, updated_at = ? WHERE id = ?"));
  // The id comes last here, because its mark is in the WHERE clause; in insert_profile it comes
  // first.
  SAROVEL_TRY(s.bind(p.name, p.git_name, p.git_email, p.github_username, p.azure_username, p.azure_organization,
                     p.azure_project, p.gitlab_username, p.bitbucket_username, p.workspace_path, p.is_default,
                     now_seconds(), p.id));
  SAROVEL_TRY(s.run());
  return {};
}

Result<bool> Database::delete_profile(std::string_view id) {
  std::lock_guard lock(mu_);
  SAROVEL_DB_GET(s, Stmt::prepare(conn_, "DELETE FROM profiles WHERE id = ?"));
  SAROVEL_TRY(s.bind(id));
  // run gives the number of rows deleted, so an unknown id yields false and not an error.
  SAROVEL_DB_GET(n, s.run());
  return n > 0;
}

Status Database::set_default_profile(std::string_view id) {
  std::lock_guard lock(mu_);
  {
    // The flag is cleared on all rows before one is set; in the reverse order this statement would
    // wipe the new default as well. The inner block ends this statement's life before the next one
    // is prepared.
    SAROVEL_DB_GET(s, Stmt::prepare(conn_, "UPDATE profiles SET is_default = 0"));
    SAROVEL_TRY(s.run());
  }
  SAROVEL_DB_GET(s, Stmt::prepare(conn_, "UPDATE profiles SET is_default = 1 WHERE id = ?"));
  SAROVEL_TRY(s.bind(id));
  SAROVEL_TRY(s.run());
  return {};
}

// Call this before delete_profile: the rows go with their owner, and afterwards the ids and types
// needed to find the secrets can no longer be read.
Result<std::vector<OwnedIntegration>> Database::get_owned_integrations(std::string_view profile_id) {
  std::lock_guard lock(mu_);
  SAROVEL_DB_GET(s, Stmt::prepare(conn_, "SELECT id, integration_type FROM integrations WHERE owner_profile_id = ?"));
  SAROVEL_TRY(s.bind(profile_id));
  // Every row must read: a row skipped here would leave its secret behind.
  std::vector<OwnedIntegration> out;
  for (;;) {
    SAROVEL_DB_GET(row, s.step());
    if (!row) break;
    SAROVEL_DB_GET(id, s.text(0));
    SAROVEL_DB_GET(type, s.text(1));
    out.push_back({std::move(id), std::move(type)});
  }
  return out;
}

}  // namespace sarovel::db
