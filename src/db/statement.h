#pragma once
// A prepared statement with typed binding and typed column reads, for the store's methods.
// Errors carry SQLite's own message for the statement, or the conversion texts
// "Invalid column type {} at index: {}, name: {}" and "Integer {} out of range at index {}".
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ipc/result.h"

namespace sarovel::db::detail {

inline constexpr std::string_view kNoRows = "Query returned no rows";

class Stmt {
 public:
  static Result<Stmt> prepare(sqlite3* db, std::string_view sql);

  Stmt(Stmt&& o) noexcept : db_(o.db_), s_(std::exchange(o.s_, nullptr)) {}
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt() {
    if (s_ != nullptr) sqlite3_finalize(s_);
  }

  // Binds the values to the placeholders 1..n, in order.
  template <class... A>
  Status bind(const A&... args) {
    int n = sizeof...(A);
    if (n != sqlite3_bind_parameter_count(s_))
      return Err{"Wrong number of parameters passed to query. Got " + std::to_string(n) + ", needed " +
                 std::to_string(sqlite3_bind_parameter_count(s_))};
    int i = 0;
    int rc = SQLITE_OK;
    [[maybe_unused]] auto one = [&](const auto& a) {
      if (rc == SQLITE_OK) rc = bind_one(++i, a);
    };
    (one(args), ...);
    if (rc != SQLITE_OK) return error();
    return {};
  }

  // True with a row to read, false at the end.
  Result<bool> step();
  // Runs a statement that returns no rows; the number of rows it changed.
  Result<int> run();

  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;
  Result<int64_t> i64(int col) const;
  Result<int32_t> i32(int col) const;

  Err error() const { return Err{sqlite3_errmsg(db_)}; }

 private:
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}

  int bind_one(int i, std::string_view v) {
    return sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  int bind_one(int i, const std::string& v) { return bind_one(i, std::string_view(v)); }
  int bind_one(int i, const char* v) { return bind_one(i, std::string_view(v)); }
  int bind_one(int i, const std::optional<std::string>& v) {
    return v ? bind_one(i, std::string_view(*v)) : sqlite3_bind_null(s_, i);
  }
  int bind_one(int i, int64_t v) { return sqlite3_bind_int64(s_, i, v); }
  int bind_one(int i, int32_t v) { return sqlite3_bind_int64(s_, i, v); }
  int bind_one(int i, bool v) { return sqlite3_bind_int64(s_, i, v ? 1 : 0); }

  Err type_error(int col) const;

  sqlite3* db_;
  sqlite3_stmt* s_;
};

// Runs several statements in one call (the schema batches).
Status exec(sqlite3* db, const char* sql);

}  // namespace sarovel::db::detail

// Reads a column (or any Result) into a new variable, returning the error from the function.
#define SAROVEL_DB_GET(var, expr)                        \
  auto var##_result_ = (expr);                           \
  if (!var##_result_.ok()) return var##_result_.take_error(); \
  auto var = std::move(var##_result_).value()

namespace sarovel::db::detail {

// Prepares, binds and runs one changing statement; the number of rows it changed.
template <class... A>
Result<int> change(sqlite3* conn, const char* sql, const A&... args) {
  SAROVEL_DB_GET(s, Stmt::prepare(conn, sql));
  SAROVEL_TRY(s.bind(args...));
  return s.run();
}

}  // namespace sarovel::db::detail
