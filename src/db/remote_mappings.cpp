/*
 * Reads and writes the table that ties a repository's remote to an integration id. The database
 * work of a call happens in one with_connection callback, which prepares a statement, binds values
 * in placeholder order and steps it; the first error leaves the callback as the result. The rename
 * needs two statements to succeed together, so it alone opens a transaction.
 */
#include "db/remote_mappings.h"

#include "db/statement.h"

namespace sarovel::db {
namespace {

using detail::Stmt;

Status exec(sqlite3* conn, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(conn, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    // The text is copied before sqlite3_free releases its buffer. Without a message the
    // connection's last error stands in, and freeing null does nothing.
    std::string text = msg ? msg : sqlite3_errmsg(conn);
    sqlite3_free(msg);
    return Err{std::move(text)};
  }
  return {};
}

}  // namespace

Status set_remote_integration(Database& db, std::string_view repo_id, std::string_view remote_name,
                              std::string_view integration_id) {
  return db.with_connection([&](sqlite3* conn) -> Status {
    SAROVEL_DB_GET(s, Stmt::prepare(conn,
                                    "INSERT OR REPLACE INTO remote_integrations (repo_id, remote_name, "
                                    "integration_id) VALUES (?, ?, ?)"));
    SAROVEL_TRY(s.bind(repo_id, remote_name, integration_id));
    SAROVEL_TRY(s.run());
    return {};
  });
}

Status clear_remote_integration(Database& db, std::string_view repo_id, std::string_view remote_name) {
  return db.with_connection([&](sqlite3* conn) -> Status {
    SAROVEL_DB_GET(s, Stmt::prepare(conn, "DELETE FROM remote_integrations WHERE repo_id = ? AND remote_name = ?"));
    SAROVEL_TRY(s.bind(repo_id, remote_name));
    SAROVEL_TRY(s.run());
    return {};
  });
}

Result<std::vector<std::pair<std::string, std::string>>> get_remote_integrations(Database& db,
                                                                                 std::string_view repo_id) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  return db.with_connection([&](sqlite3* conn) -> Result<Pairs> {
    SAROVEL_DB_GET(s, Stmt::prepare(conn, "SELECT remote_name, integration_id FROM remote_integrations WHERE repo_id = ?"));
    SAROVEL_TRY(s.bind(repo_id));
    Pairs out;
    for (;;) {
      SAROVEL_DB_GET(row, s.step());
      if (!row) break;
      SAROVEL_DB_GET(name, s.text(0));
      SAROVEL_DB_GET(id, s.text(1));
      out.emplace_back(std::move(name), std::move(id));
    }
    return out;
  });
}

Status move_remote_integration(Database& db, std::string_view repo_id, std::string_view old_name,
                               std::string_view new_name) {
  // Without this return, equal names would make the DELETE below remove the very row that is to be
  // moved.
  if (old_name == new_name) return {};
  return db.with_connection([&](sqlite3* conn) -> Status {
    SAROVEL_TRY(exec(conn, "BEGIN IMMEDIATE"));
    // The lambda gathers the early returns in one place, so a failure in either statement reaches
    // the ROLLBACK below. Its statements are finalized by the time the transaction ends.
    auto body = [&]() -> Status {
      // The target name is emptied first so that the UPDATE cannot collide with a row stored
      // there. Moving "a" to "b" deletes b's row and renames a's; if "a" has no row, b's row still
      // goes.
      SAROVEL_DB_GET(del, Stmt::prepare(conn, "DELETE FROM remote_integrations WHERE repo_id = ? AND remote_name = ?"));
      SAROVEL_TRY(del.bind(repo_id, new_name));
      SAROVEL_TRY(del.run());
      SAROVEL_DB_GET(up, Stmt::prepare(conn,
                                       "UPDATE remote_integrations SET remote_name = ? WHERE repo_id = ? AND "
                                       "remote_name = ?"));
      SAROVEL_TRY(up.bind(new_name, repo_id, old_name));
      SAROVEL_TRY(up.run());
      return {};
    };
    auto r = body();
    if (!r) {
      (void)exec(conn, "ROLLBACK");
      return r;
    }
    return exec(conn, "COMMIT");
  });
}

}  // namespace sarovel::db
