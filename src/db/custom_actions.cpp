#include "db/custom_actions.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

#include "db/ids.h"
#include "db/statement.h"

namespace sarovel::db {

using detail::change;
using detail::Stmt;
using models::CustomAction;

namespace {

constexpr const char* kColumns =
    "id, repo_id, name, command, description, show_output, confirm_before_run, sort_order, "
    "created_at";

Result<CustomAction> custom_action_from_row(const Stmt& s) {
  CustomAction a;
  SAROVEL_DB_GET(id, s.text(0));
  SAROVEL_DB_GET(repo_id, s.opt_text(1));
  SAROVEL_DB_GET(name, s.text(2));
  SAROVEL_DB_GET(command, s.text(3));
  SAROVEL_DB_GET(description, s.text(4));
  SAROVEL_DB_GET(show_output, s.i32(5));
  SAROVEL_DB_GET(confirm, s.i32(6));
  SAROVEL_DB_GET(sort_order, s.i32(7));
  SAROVEL_DB_GET(created_at, s.i64(8));
  a.id = std::move(id);
  a.repo_id = std::move(repo_id);
  a.name = std::move(name);
  a.command = std::move(command);
  a.description = std::move(description);
  a.show_output = show_output == 1;
  a.confirm_before_run = confirm == 1;
  a.sort_order = sort_order;
  a.created_at = created_at;
  return a;
}

int32_t next_action_position(sqlite3* conn) {
  auto s = Stmt::prepare(conn, "SELECT COALESCE(MAX(sort_order), -1) FROM custom_actions");
  if (!s) return 0;
  auto row = s->step();
  if (!row || !*row) return 0;
  auto max = s->i32(0);
  if (!max || *max == INT32_MAX) return 0;
  return *max + 1;
}

}  // namespace

Result<std::vector<CustomAction>> get_custom_actions(Database& db,
                                                     const std::optional<std::string>& repo_id) {
  return db.with_connection([&](sqlite3* conn) -> Result<std::vector<CustomAction>> {
    auto s = Stmt::prepare(conn, std::string("SELECT ") + kColumns +
                                     " FROM custom_actions WHERE repo_id IS NULL OR repo_id = ? "
                                     "ORDER BY sort_order ASC, created_at ASC");
    if (!s) return Err{"Error preparing query: " + s.error()};
    if (auto b = s->bind(repo_id); !b) return Err{"Error querying actions: " + b.error()};
    auto first = s->step();
    if (!first) return Err{"Error querying actions: " + first.error()};
    std::vector<CustomAction> out;
    bool row = *first;
    while (row) {
      if (auto a = custom_action_from_row(*s); a.ok()) out.push_back(std::move(a).value());
      auto next = s->step();
      if (!next) break;
      row = *next;
    }
    return out;
  });
}

Result<CustomAction> create_custom_action(Database& db, const std::optional<std::string>& repo_id,
                                          std::string_view name, std::string_view command,
                                          std::string_view description, bool show_output,
                                          bool confirm_before_run) {
  return db.with_connection([&](sqlite3* conn) -> Result<CustomAction> {
    CustomAction a;
    a.id = new_uuid();
    a.created_at = now_seconds();
    a.repo_id = repo_id;
    a.name = std::string(name);
    a.command = std::string(command);
    a.description = std::string(description);
    a.show_output = show_output;
    a.confirm_before_run = confirm_before_run;
    a.sort_order = next_action_position(conn);
    auto n =
        change(conn,
               "INSERT INTO custom_actions (id, repo_id, name, command, description, show_output, "
               "confirm_before_run, sort_order, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
               a.id, a.repo_id, a.name, a.command, a.description, a.show_output,
               a.confirm_before_run, a.sort_order, a.created_at);
    if (!n) return Err{"Error creating action: " + n.error()};
    return a;
  });
}

Result<bool> update_custom_action(Database& db, std::string_view id, std::string_view name,
                                  std::string_view command, std::string_view description,
                                  bool show_output, bool confirm_before_run) {
  return db.with_connection([&](sqlite3* conn) -> Result<bool> {
    auto n =
        change(conn,
               "UPDATE custom_actions SET name = ?, command = ?, description = ?, show_output = ?, "
               "confirm_before_run = ? WHERE id = ?",
               name, command, description, show_output, confirm_before_run, id);
    if (!n) return Err{"Error updating action: " + n.error()};
    return *n > 0;
  });
}

Result<bool> delete_custom_action(Database& db, std::string_view id) {
  return db.with_connection([&](sqlite3* conn) -> Result<bool> {
    auto n = change(conn, "DELETE FROM custom_actions WHERE id = ?", id);
    if (!n) return Err{"Error deleting action: " + n.error()};
    return *n > 0;
  });
}

Result<CustomAction> get_custom_action(Database& db, std::string_view id) {
  return db.with_connection([&](sqlite3* conn) -> Result<CustomAction> {
    auto s = Stmt::prepare(conn,
                           std::string("SELECT ") + kColumns + " FROM custom_actions WHERE id = ?");
    if (!s) return Err{"Error preparing query: " + s.error()};
    if (auto b = s->bind(id); !b) return Err{"Action not found: " + b.error()};
    auto row = s->step();
    if (!row) return Err{"Action not found: " + row.error()};
    if (!*row) return Err{"Action not found: " + std::string(detail::kNoRows)};
    auto a = custom_action_from_row(*s);
    if (!a) return Err{"Action not found: " + a.error()};
    return a;
  });
}

}  // namespace sarovel::db
