/*
 * Wraps SQLite statements so that failures come back as results and column types are checked
 * rather than converted. A Stmt comes from prepare, is bound, and is then either stepped row by
 * row, with the column readers applying to the current row, or run to its end. It owns the
 * statement handle but borrows the connection, which must outlive it.
 */
#include "db/statement.h"

namespace sarovel::db::detail {

Result<Stmt> Stmt::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    // The message is copied before the finalize, since a later call on the connection may replace
    // it.
    Err e{sqlite3_errmsg(db)};
    if (s != nullptr) sqlite3_finalize(s);
    return e;
  }
  return Stmt(db, s);
}

Result<bool> Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error();
}

Result<int> Stmt::run() {
  int rc;
  while ((rc = sqlite3_step(s_)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return error();
  // The count belongs to the connection's latest INSERT, UPDATE or DELETE, so it must be read
  // before another one runs there.
  return sqlite3_changes(db_);
}

Err Stmt::type_error(int col) const {
  // A NULL column falls to the default branch and keeps this name.
  const char* type = "Null";
  switch (sqlite3_column_type(s_, col)) {
    case SQLITE_INTEGER: type = "Integer"; break;
    case SQLITE_FLOAT: type = "Real"; break;
    case SQLITE_TEXT: type = "Text"; break;
    case SQLITE_BLOB: type = "Blob"; break;
    default: break;
  }
  const char* name = sqlite3_column_name(s_, col);
  return Err{std::string("Invalid column type ") + type + " at index: " + std::to_string(col) +
             ", name: " + (name ? name : "")};
}

Result<std::string> Stmt::text(int col) const {
  // The type is read before sqlite3_column_text, because SQLite leaves it undefined after a
  // conversion.
  if (sqlite3_column_type(s_, col) != SQLITE_TEXT) return type_error(col);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  // Taking the length from SQLite keeps text with embedded NUL characters whole.
  int n = sqlite3_column_bytes(s_, col);
  return std::string(p ? p : "", static_cast<std::size_t>(n));
}

Result<std::optional<std::string>> Stmt::opt_text(int col) const {
  int t = sqlite3_column_type(s_, col);
  if (t == SQLITE_NULL) return std::optional<std::string>{};
  if (t != SQLITE_TEXT) return type_error(col);
  auto v = text(col);
  if (!v) return v.take_error();
  return std::optional<std::string>(std::move(v).value());
}

Result<int64_t> Stmt::i64(int col) const {
  if (sqlite3_column_type(s_, col) != SQLITE_INTEGER) return type_error(col);
  return static_cast<int64_t>(sqlite3_column_int64(s_, col));
}

Result<int32_t> Stmt::i32(int col) const {
  auto v = i64(col);
  if (!v) return v.take_error();
  // A value such as 2147483648 fits i64 but is refused here instead of being cut to 32 bits.
  if (*v < INT32_MIN || *v > INT32_MAX)
    return Err{"Integer " + std::to_string(*v) + " out of range at index " + std::to_string(col)};
  return static_cast<int32_t>(*v);
}

Status exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  std::string text = msg ? msg : sqlite3_errmsg(db);
  sqlite3_free(msg);
  return Err{std::move(text)};
}

}  // namespace sarovel::db::detail
