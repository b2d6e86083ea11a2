#include "db/integrations.h"

#include "db/statement.h"

namespace sarovel::db {
namespace {

using detail::Stmt;

constexpr const char* kColumns =
    "i.id, i.integration_type, i.owner_profile_id, i.username, i.organization, i.auth_method, i.ssh_key_path, "
    "i.gpg_sign_commits, i.gpg_key_id, i.base_url";

Result<models::Integration> read_row(const Stmt& s) {
  models::Integration it;
  SAROVEL_DB_GET(id, s.text(0));
  SAROVEL_DB_GET(type, s.text(1));
  SAROVEL_DB_GET(owner, s.text(2));
  SAROVEL_DB_GET(username, s.opt_text(3));
  SAROVEL_DB_GET(organization, s.opt_text(4));
  SAROVEL_DB_GET(method, s.opt_text(5));
  SAROVEL_DB_GET(key_path, s.opt_text(6));
  SAROVEL_DB_GET(sign, s.i64(7));
  SAROVEL_DB_GET(gpg_key, s.opt_text(8));
  SAROVEL_DB_GET(base_url, s.opt_text(9));
  it.id = std::move(id);
  it.integration_type = std::move(type);
  it.owner_profile_id = std::move(owner);
  it.username = std::move(username);
  it.organization = std::move(organization);
  it.auth_method = models::auth_method_from_text(method.value_or(""));
  it.ssh_key_path = std::move(key_path);
  it.gpg_sign_commits = sign != 0;
  it.gpg_key_id = std::move(gpg_key);
  it.base_url = std::move(base_url);
  return it;
}

}  // namespace

Result<std::optional<std::string>> get_remote_integration_id(Database& db, std::string_view repo_id,
                                                             std::string_view remote_name) {
  return db.with_connection([&](sqlite3* conn) -> Result<std::optional<std::string>> {
    SAROVEL_DB_GET(s, Stmt::prepare(conn,
                                    "SELECT integration_id FROM remote_integrations WHERE repo_id = ? AND "
                                    "remote_name = ?"));
    SAROVEL_TRY(s.bind(repo_id, remote_name));
    SAROVEL_DB_GET(row, s.step());
    if (!row) return std::optional<std::string>{};
    SAROVEL_DB_GET(id, s.text(0));
    return std::optional<std::string>(std::move(id));
  });
}

Result<std::optional<models::Integration>> get_integration(Database& db, std::string_view id) {
  return db.with_connection([&](sqlite3* conn) -> Result<std::optional<models::Integration>> {
    SAROVEL_DB_GET(s, Stmt::prepare(conn, std::string("SELECT ") + kColumns + " FROM integrations i WHERE i.id = ?"));
    SAROVEL_TRY(s.bind(id));
    SAROVEL_DB_GET(row, s.step());
    if (!row) return std::optional<models::Integration>{};
    SAROVEL_DB_GET(it, read_row(s));
    return std::optional<models::Integration>(std::move(it));
  });
}

Result<std::vector<models::Integration>> find_integration_by_type_no_shares(Database& db,
                                                                            std::string_view profile_id,
                                                                            std::string_view integration_type) {
  return db.with_connection([&](sqlite3* conn) -> Result<std::vector<models::Integration>> {
    // Owned rows count even where the owner's link row is missing.
    SAROVEL_DB_GET(s, Stmt::prepare(conn, std::string("SELECT ") + kColumns +
                                              " FROM integrations i WHERE i.integration_type = ? AND "
                                              "(i.owner_profile_id = ? OR i.id IN (SELECT integration_id FROM "
                                              "profile_integrations WHERE profile_id = ?)) "
                                              "ORDER BY i.created_at, i.id"));
    SAROVEL_TRY(s.bind(integration_type, profile_id, profile_id));
    std::vector<models::Integration> out;
    for (;;) {
      SAROVEL_DB_GET(row, s.step());
      if (!row) break;
      SAROVEL_DB_GET(it, read_row(s));
      out.push_back(std::move(it));
    }
    return out;
  });
}

Result<std::optional<models::Integration>> get_profile_integration(Database& db, std::string_view profile_id,
                                                                   std::string_view integration_type) {
  auto all = find_integration_by_type_no_shares(db, profile_id, integration_type);
  if (!all) return all.take_error();
  if (all->empty()) return std::optional<models::Integration>{};
  return std::optional<models::Integration>(std::move(all->front()));
}

}  // namespace sarovel::db
