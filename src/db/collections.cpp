// Collection rows.
#include <sqlite3.h>

#include "db/database.h"
#include "db/ids.h"
#include "db/statement.h"

namespace sarovel::db {

using detail::Stmt;
using detail::change;
using models::Collection;

namespace {

constexpr const char* kColumns = "id, profile_id, name, is_default, sort_order";

Result<Collection> collection_from_row(const Stmt& s) {
  Collection c;
  SAROVEL_DB_GET(id, s.text(0));
  SAROVEL_DB_GET(profile_id, s.text(1));
  SAROVEL_DB_GET(name, s.text(2));
  SAROVEL_DB_GET(is_default, s.i32(3));
  SAROVEL_DB_GET(sort_order, s.i32(4));
  c.id = std::move(id);
  c.profile_id = std::move(profile_id);
  c.name = std::move(name);
  c.is_default = is_default == 1;
  c.sort_order = sort_order;
  return c;
}

}  // namespace

Result<std::vector<Collection>> Database::get_collections(std::string_view profile_id) {
  std::lock_guard lock(mu_);
  SAROVEL_DB_GET(s, Stmt::prepare(conn_, std::string("SELECT ") + kColumns +
                                             " FROM collections WHERE profile_id = ? ORDER BY sort_order ASC"));
  SAROVEL_TRY(s.bind(profile_id));
  std::vector<Collection> out;
  for (;;) {
    SAROVEL_DB_GET(row, s.step());
    if (!row) break;
    SAROVEL_DB_GET(c, collection_from_row(s));
    out.push_back(std::move(c));
  }
  return out;
}

Result<Collection> Database::create_collection(std::string_view profile_id, std::string_view name) {
  std::lock_guard lock(mu_);
  const int64_t now = now_seconds();
  Collection c;
  c.id = new_uuid();
  c.profile_id = std::string(profile_id);
  c.name = std::string(name);
  {
    SAROVEL_DB_GET(s, Stmt::prepare(conn_, "SELECT COALESCE(MAX(sort_order), -1) FROM collections WHERE profile_id = ?"));
    SAROVEL_TRY(s.bind(profile_id));
    SAROVEL_DB_GET(row, s.step());
    if (!row) return Err{std::string(kNoRowsText)};
    SAROVEL_DB_GET(max, s.i32(0));
    c.sort_order = max + 1;
  }
  SAROVEL_TRY(change(conn_,
                     "INSERT INTO collections (id, profile_id, name, is_default, sort_order, created_at) "
                     "VALUES (?, ?, ?, 0, ?, ?)",
                     c.id, c.profile_id, c.name, c.sort_order, now));
  return c;
}

Result<bool> Database::rename_collection(std::string_view id, std::string_view name) {
  std::lock_guard lock(mu_);
  SAROVEL_DB_GET(n, change(conn_, "UPDATE collections SET name = ? WHERE id = ?", name, id));
  return n > 0;
}

Result<bool> Database::set_collection_sort_order(const std::vector<std::string>& ids) {
  std::lock_guard lock(mu_);
  int32_t position = 0;
  for (const auto& id : ids) {
    SAROVEL_TRY(change(conn_, "UPDATE collections SET sort_order = ? WHERE id = ?", position, id));
    ++position;
  }
  return true;
}

Result<bool> Database::delete_collection(std::string_view id) {
  std::lock_guard lock(mu_);
  bool was_default = false;
  std::string profile_id;
  {
    auto s = Stmt::prepare(conn_, "SELECT is_default, profile_id FROM collections WHERE id = ?");
    if (!s || !s->bind(id)) return false;
    auto row = s->step();
    if (!row || !*row) return false;
    auto flag = s->i32(0);
    auto owner = s->text(1);
    if (!flag || !owner) return false;
    was_default = *flag == 1;
    profile_id = std::move(owner).value();
  }

  if (was_default) {
    SAROVEL_TRY(change(conn_, "UPDATE repositories SET is_open = 0, collection_id = NULL WHERE collection_id = ?", id));
  } else {
    std::optional<std::string> default_id;
    if (auto s = Stmt::prepare(conn_, "SELECT id FROM collections WHERE profile_id = ? AND is_default = 1"); s.ok()) {
      if (s->bind(profile_id).ok()) {
        auto row = s->step();
        if (row.ok() && *row) {
          auto v = s->text(0);
          if (v.ok()) default_id = std::move(v).value();
        }
      }
    }
    if (default_id) {
      SAROVEL_TRY(change(conn_, "UPDATE repositories SET collection_id = ? WHERE collection_id = ?", *default_id, id));
    } else {
      SAROVEL_TRY(change(conn_, "UPDATE repositories SET collection_id = NULL WHERE collection_id = ?", id));
    }
  }

  SAROVEL_DB_GET(n, change(conn_, "DELETE FROM collections WHERE id = ?", id));
  if (was_default && n > 0) {
    SAROVEL_TRY(change(conn_,
                       "UPDATE collections SET is_default = 1 WHERE id = (SELECT id FROM collections "
                       "WHERE profile_id = ? ORDER BY sort_order ASC LIMIT 1)",
                       profile_id));
  }
  return n > 0;
}

Result<Collection> Database::get_or_create_default_collection(std::string_view profile_id) {
  std::lock_guard lock(mu_);
  {
    SAROVEL_DB_GET(s, Stmt::prepare(conn_, std::string("SELECT ") + kColumns +
                                               " FROM collections WHERE profile_id = ? AND is_default = 1"));
    if (s.bind(profile_id).ok()) {
      auto row = s.step();
      if (row.ok() && *row) {
        auto c = collection_from_row(s);
        if (c.ok()) return std::move(c).value();
      }
    }
  }
  Collection c;
  c.id = new_uuid();
  c.profile_id = std::string(profile_id);
  c.name = "General";
  c.is_default = true;
  c.sort_order = 0;
  SAROVEL_TRY(change(conn_,
                     "INSERT INTO collections (id, profile_id, name, is_default, sort_order, created_at) "
                     "VALUES (?, ?, 'General', 1, 0, ?)",
                     c.id, c.profile_id, now_seconds()));
  return c;
}

}  // namespace sarovel::db
