// Repository rows.
#include <sqlite3.h>

#include <cstdlib>
#include <memory>

#include "db/database.h"
#include "db/ids.h"
#include "db/statement.h"
#include "platform/url_credentials.h"

namespace sarovel::db {

using detail::Stmt;
using detail::change;
using models::Repository;

namespace {

// The order of these names is the column numbering that read_row relies on: id is 0, tab_order is
// 8, issue_tracker is 9. A change here must be made in kColumnsR and read_row too.
constexpr const char* kColumns =
    "id, name, path, remote_url, profile_id, last_opened, is_open, collection_id, tab_order, issue_tracker";
// The same columns in the same order, qualified because the join with collections would leave
// shared names such as id ambiguous.
constexpr const char* kColumnsR =
    "r.id, r.name, r.path, r.remote_url, r.profile_id, r.last_opened, r.is_open, r.collection_id, r.tab_order, "
    "r.issue_tracker";

// The tail becomes part of the SQL, so callers pass fixed clauses and hand their values over as
// bound parameters.
std::string select_from(std::string_view tail) {
  std::string sql = "SELECT ";
  sql += kColumns;
  sql += " FROM repositories ";
  sql += tail;
  return sql;
}

// Columns are read with strict types, so one NULL or mistyped value in a required column fails the
// whole row, and through list the whole listing.
Result<Repository> read_row(const Stmt& s) {
  Repository r;
  SAROVEL_DB_GET(id, s.text(0));
  SAROVEL_DB_GET(name, s.text(1));
  SAROVEL_DB_GET(path, s.text(2));
  SAROVEL_DB_GET(remote_url, s.opt_text(3));
  SAROVEL_DB_GET(profile_id, s.opt_text(4));
  SAROVEL_DB_GET(last_opened, s.i64(5));
  SAROVEL_DB_GET(is_open, s.i32(6));
  SAROVEL_DB_GET(collection_id, s.opt_text(7));
  SAROVEL_DB_GET(tab_order, s.i32(8));
  SAROVEL_DB_GET(issue_tracker, s.opt_text(9));
  r.id = std::move(id);
  r.name = std::move(name);
  r.path = std::move(path);
  // Rows stored before URLs lost their secrets on the way in are answered without them.
  if (remote_url) remote_url = platform::url_without_secrets(*remote_url);
  r.remote_url = std::move(remote_url);
  r.profile_id = std::move(profile_id);
  r.last_opened = last_opened;
  // Any stored value other than 1 reads as closed, which agrees with the is_open = 1 filters in
  // the queries.
  r.is_open = is_open == 1;
  r.collection_id = std::move(collection_id);
  r.tab_order = tab_order;
  r.issue_tracker = std::move(issue_tracker);
  return r;
}

// An empty optional in a successful result means that no row matched; an error means that the
// query or the read failed. Further matches after the first row are not looked at.
template <class... A>
Result<std::optional<Repository>> one(sqlite3* conn, const std::string& sql, const A&... args) {
  SAROVEL_DB_GET(s, Stmt::prepare(conn, sql));
  SAROVEL_TRY(s.bind(args...));
  SAROVEL_DB_GET(row, s.step());
  if (!row) return std::optional<Repository>{};
  SAROVEL_DB_GET(r, read_row(s));
  return std::optional<Repository>(std::move(r));
}

template <class... A>
Result<std::vector<Repository>> list(sqlite3* conn, const std::string& sql, const A&... args) {
  SAROVEL_DB_GET(s, Stmt::prepare(conn, sql));
  SAROVEL_TRY(s.bind(args...));
  std::vector<Repository> out;
  for (;;) {
    SAROVEL_DB_GET(row, s.step());
    if (!row) break;
    SAROVEL_DB_GET(r, read_row(s));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// Gives a folder the spelling under which it is stored and looked up. realpath resolves symbolic
// links and dot segments but fails for a folder that does not exist; the text then stays as given
// except for trailing slashes, so a missing "/a/b//" becomes "/a/b", while "/" stays "/".
std::string normalize_repo_path(std::string_view path) {
  std::string out(path);
  // c_str() would end at an embedded NUL and realpath would resolve the shorter path, so such text
  // skips the lookup.
  if (out.find('\0') == std::string::npos) {
    // With a null buffer realpath allocates its result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(out.c_str(), nullptr), &std::free);
    if (real) out = real.get();
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

Result<std::optional<Repository>> Database::get_repository(std::string_view id) {
  std::lock_guard lock(mu_);
  return one(conn_, select_from("WHERE id = ?"), id);
}

Result<std::optional<Repository>> Database::get_repository_by_path(std::string_view path) {
  std::lock_guard lock(mu_);
  const std::string normalized = normalize_repo_path(path);
  return one(conn_, select_from("WHERE path = ?"), normalized);
}

Result<std::vector<Repository>> Database::get_all_repositories() {
  std::lock_guard lock(mu_);
  return list(conn_, select_from("ORDER BY last_opened DESC"));
}

Result<std::vector<Repository>> Database::get_open_repositories() {
  std::lock_guard lock(mu_);
  // last_opened settles the order of tabs that share a tab_order, the most recent first.
  return list(conn_, select_from("WHERE is_open = 1 ORDER BY tab_order ASC, last_opened DESC"));
}

// Repositories without a profile match no call here, since a comparison with NULL is not true in
// SQL.
Result<std::vector<Repository>> Database::get_open_repositories_by_profile(std::string_view profile_id) {
  std::lock_guard lock(mu_);
  return list(conn_, select_from("WHERE profile_id = ? AND is_open = 1 ORDER BY tab_order ASC, last_opened DESC"),
              profile_id);
}

// The default collection also takes in open repositories of its profile that have no collection,
// so is_default is probed first to choose the query. For an ordinary collection the stored
// collection_id alone decides.
Result<std::vector<Repository>> Database::get_repositories_by_collection(std::string_view collection_id) {
  std::lock_guard lock(mu_);
  bool is_default = false;
  // Any failure of this probe means "not the default collection".
  if (auto s = Stmt::prepare(conn_, "SELECT is_default FROM collections WHERE id = ?"); s.ok()) {
    if (s->bind(collection_id).ok()) {
      auto row = s->step();
      if (row.ok() && *row) {
        auto v = s->i32(0);
        is_default = v.ok() && *v == 1;
      }
    }
  }
  if (is_default) {
    // The join supplies the collection's profile, which keeps other profiles' rows without a
    // collection out. The collection id is bound twice, once for the join and once for the filter.
    std::string sql = "SELECT ";
    sql += kColumnsR;
    sql +=
        " FROM repositories r JOIN collections c ON c.id = ? WHERE r.is_open = 1 AND r.profile_id = c.profile_id "
        "AND (r.collection_id = ? OR r.collection_id IS NULL) ORDER BY r.tab_order ASC";
    return list(conn_, sql, collection_id, collection_id);
  }
  return list(conn_, select_from("WHERE collection_id = ? AND is_open = 1 ORDER BY tab_order ASC"), collection_id);
}

// Returns the row as written, whose id, path and remote_url may differ from the argument's. If
// "/x" is stored under id A and the caller passes id B with "/x/", the path becomes "/x", the id
// becomes A and row A is updated, so the caller must go on with the returned id.
Result<Repository> Database::upsert_repository(const Repository& repository) {
  std::lock_guard lock(mu_);
  const int64_t now = now_seconds();
  Repository row = repository;
  row.path = normalize_repo_path(repository.path);
  // The repository's own configuration keeps whatever credential its remote needs; the store
  // only names the remote, and other accounts or a copied file must not learn the secret.
  if (row.remote_url) row.remote_url = platform::url_without_secrets(*row.remote_url);

  // The row that already holds this folder keeps its id: its snapshots, custom actions and
  // remote mappings refer to it.
  {
    SAROVEL_DB_GET(s, Stmt::prepare(conn_, "SELECT id FROM repositories WHERE path = ?"));
    SAROVEL_TRY(s.bind(row.path));
    SAROVEL_DB_GET(found, s.step());
    if (found) {
      SAROVEL_DB_GET(id, s.text(0));
      row.id = std::move(id);
    }
  }

  // created_at is absent from the update list, so an existing row keeps its first value and `now`
  // matters for new rows only.
  SAROVEL_DB_GET(
      s, Stmt::prepare(conn_,
                       "INSERT INTO repositories (id, name, path, remote_url, profile_id, last_opened, is_open, "
                       "collection_id, tab_order, issue_tracker, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT(id) DO UPDATE SET name = excluded.name, path = excluded.path, "
                       "remote_url = excluded.remote_url, profile_id = excluded.profile_id, "
                       "last_opened = excluded.last_opened, is_open = excluded.is_open, "
                       "collection_id = excluded.collection_id, tab_order = excluded.tab_order, "
                       "issue_tracker = excluded.issue_tracker"));
  SAROVEL_TRY(s.bind(row.id, row.name, row.path, row.remote_url, row.profile_id, row.last_opened, row.is_open,
                     row.collection_id, row.tab_order, row.issue_tracker, now));
  SAROVEL_TRY(s.run());
  return row;
}

Status Database::close_repository(std::string_view id) {
  std::lock_guard lock(mu_);
  SAROVEL_TRY(change(conn_, "UPDATE repositories SET is_open = 0 WHERE id = ?", id));
  return {};
}

// The values follow the placeholders, so the time comes before the id. An unknown id changes
// nothing and is no error.
Status Database::reopen_repository(std::string_view id) {
  std::lock_guard lock(mu_);
  SAROVEL_TRY(change(conn_, "UPDATE repositories SET is_open = 1, last_opened = ? WHERE id = ?", now_seconds(), id));
  return {};
}

Status Database::touch_repository(std::string_view id) {
  std::lock_guard lock(mu_);
  SAROVEL_TRY(change(conn_, "UPDATE repositories SET last_opened = ?, is_open = 1 WHERE id = ?", now_seconds(), id));
  return {};
}

Result<bool> Database::delete_repository(std::string_view id) {
  std::lock_guard lock(mu_);
  SAROVEL_DB_GET(n, change(conn_, "DELETE FROM repositories WHERE id = ?", id));
  return n > 0;
}

Status Database::set_repository_profile(std::string_view id, const std::optional<std::string>& profile_id) {
  std::lock_guard lock(mu_);
  SAROVEL_TRY(change(conn_, "UPDATE repositories SET profile_id = ? WHERE id = ?", profile_id, id));
  return {};
}

// A nullopt stores NULL, which lists the repository under its profile's default collection. The
// result tells whether the id exists: SQLite counts a matched row as changed even when the value
// stays the same.
Result<bool> Database::set_repository_collection(std::string_view id,
                                                 const std::optional<std::string>& collection_id) {
  std::lock_guard lock(mu_);
  SAROVEL_DB_GET(n, change(conn_, "UPDATE repositories SET collection_id = ? WHERE id = ?", collection_id, id));
  return n > 0;
}

Status Database::set_issue_tracker(std::string_view id, const std::optional<std::string>& issue_tracker) {
  std::lock_guard lock(mu_);
  SAROVEL_TRY(change(conn_, "UPDATE repositories SET issue_tracker = ? WHERE id = ?", issue_tracker, id));
  return {};
}

// Applies the pairs in list order under one lock, so the last entry wins when an id appears twice.
// An unknown id changes no row and is no error.
Status Database::set_tab_order(const std::vector<std::pair<std::string, int32_t>>& orders) {
  std::lock_guard lock(mu_);
  for (const auto& [id, order] : orders)
    SAROVEL_TRY(change(conn_, "UPDATE repositories SET tab_order = ? WHERE id = ?", order, id));
  return {};
}

}  // namespace sarovel::db
