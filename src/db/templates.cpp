// Branch and commit template rows.
#include "db/templates.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "db/ids.h"
#include "db/statement.h"

namespace sarovel::db {

using detail::Stmt;
using detail::change;
using models::BranchTemplate;
using models::CommitTemplate;

namespace {

struct Builtin {
  const char* key;
  const char* name;
  const char* text;
};

// The array order becomes the sort_order of the built-ins, and a key becomes part of an id, so
// "feat" gives "builtin-feat". Keys must stay unique, and changing one changes the id that callers
// see.
constexpr Builtin kBuiltins[] = {
    {"feat", "Feature", "feat: "},
    {"fix", "Bug Fix", "fix: "},
    {"docs", "Documentation", "docs: "},
    {"style", "Style", "style: "},
    {"refactor", "Refactor", "refactor: "},
    {"perf", "Performance", "perf: "},
    {"test", "Test", "test: "},
    {"build", "Build", "build: "},
    {"ci", "CI", "ci: "},
    {"chore", "Chore", "chore: "},
    {"feat-scope", "Feature (scoped)", "feat(scope): "},
    {"fix-scope", "Bug Fix (scoped)", "fix(scope): "},
};

// Reads by position, so the SELECT in get_branch_templates must keep the order id, name, pattern,
// sort_order, created_at. An error here makes list_rows leave out just this row.
Result<BranchTemplate> branch_from_row(const Stmt& s) {
  BranchTemplate t;
  SAROVEL_DB_GET(id, s.text(0));
  SAROVEL_DB_GET(name, s.text(1));
  SAROVEL_DB_GET(pattern, s.text(2));
  SAROVEL_DB_GET(sort_order, s.i32(3));
  SAROVEL_DB_GET(created_at, s.i64(4));
  t.id = std::move(id);
  t.name = std::move(name);
  t.pattern = std::move(pattern);
  t.sort_order = sort_order;
  t.created_at = created_at;
  return t;
}

// Also reads by position: category is column 3, which puts sort_order and created_at one place
// later than in the branch rows.
Result<CommitTemplate> commit_from_row(const Stmt& s) {
  CommitTemplate t;
  SAROVEL_DB_GET(id, s.text(0));
  SAROVEL_DB_GET(name, s.text(1));
  SAROVEL_DB_GET(text, s.text(2));
  SAROVEL_DB_GET(category, s.text(3));
  SAROVEL_DB_GET(sort_order, s.i32(4));
  SAROVEL_DB_GET(created_at, s.i64(5));
  t.id = std::move(id);
  t.name = std::move(name);
  t.template_text = std::move(text);
  t.category = std::move(category);
  // Built-ins are made in memory and not read from the table, so a row is a user's template.
  t.is_builtin = false;
  t.sort_order = sort_order;
  t.created_at = created_at;
  return t;
}

// Prepares and starts a listing; rows that fail to read are skipped, and a failed step ends
// the list quietly with what was read.
template <class T, class Read>
Result<std::vector<T>> list_rows(sqlite3* conn, const char* sql, const char* query_lead, Read read) {
  auto s = Stmt::prepare(conn, sql);
  if (!s) return Err{"Error preparing query: " + s.error()};
  // There are no parameters to bind; the first step both starts the query and reads row one,
  // so a failure of that very first step is the query's failure.
  auto first = s->step();
  // query_lead names the listing in the error text, while a failed prepare has one prefix common
  // to both listings.
  if (!first) return Err{std::string(query_lead) + first.error()};
  std::vector<T> out;
  // `row` says whether the statement stands on a row not yet read, so an empty table skips the
  // loop and gives an empty list.
  bool row = *first;
  while (row) {
    if (auto t = read(*s); t.ok()) out.push_back(std::move(t).value());
    auto next = s->step();
    if (!next) break;
    row = *next;
  }
  return out;
}

// The next free position: one past the highest, 0 for an empty table or a failed read.
int32_t next_sort_order(sqlite3* conn, const char* table) {
  // A table name cannot be a bound parameter, so it is joined into the SQL; the callers pass
  // literals. For an empty table MAX gives NULL, COALESCE makes it -1, and the addition at the end
  // makes it 0.
  auto s = Stmt::prepare(conn, std::string("SELECT COALESCE(MAX(sort_order), -1) FROM ") + table);
  if (!s) return 0;
  auto row = s->step();
  if (!row || !*row) return 0;
  auto max = s->i32(0);
  if (!max) return 0;
  // A stored maximum of INT32_MAX has no successor in 32 bits; start over rather than overflow.
  if (*max == INT32_MAX) return 0;
  // Just the maximum counts, so gaps are not refilled: positions 0, 1 and 7 give 8.
  return *max + 1;
}

// Runs one changing statement and tells whether it touched a row; no match is false, not an error.
// `lead` goes in front of SQLite's message when the statement fails.
template <class... A>
Result<bool> changed_any(Database& db, const char* lead, const char* sql, const A&... args) {
  return db.with_connection([&](sqlite3* conn) -> Result<bool> {
    auto n = change(conn, sql, args...);
    if (!n) return Err{std::string(lead) + n.error()};
    return *n > 0;
  });
}

}  // namespace

// Builds the list anew on each call, so a caller may change or move from its copy. Positions run
// from 0 for "feat" to 11 for "fix-scope".
std::vector<CommitTemplate> builtin_commit_templates() {
  std::vector<CommitTemplate> out;
  int32_t position = 0;
  for (const auto& b : kBuiltins) {
    CommitTemplate t;
    t.id = std::string("builtin-") + b.key;
    t.name = b.name;
    t.template_text = b.text;
    t.category = "conventional";
    t.is_builtin = true;
    t.sort_order = position++;
    t.created_at = 0;
    out.push_back(std::move(t));
  }
  return out;
}

// created_at settles the order of templates with equal sort_order, which can arise when
// next_sort_order falls back to 0.
Result<std::vector<BranchTemplate>> get_branch_templates(Database& db) {
  return db.with_connection([](sqlite3* conn) {
    return list_rows<BranchTemplate>(conn,
                                     "SELECT id, name, pattern, sort_order, created_at FROM branch_templates "
                                     "ORDER BY sort_order ASC, created_at ASC",
                                     "Error querying branch templates: ", branch_from_row);
  });
}

Result<BranchTemplate> create_branch_template(Database& db, std::string_view name, std::string_view pattern) {
  // The next position is read and the row inserted within one with_connection call, so the store's
  // lock keeps another call from taking the same position in between.
  return db.with_connection([&](sqlite3* conn) -> Result<BranchTemplate> {
    BranchTemplate t;
    t.id = new_uuid();
    t.created_at = now_seconds();
    t.name = std::string(name);
    t.pattern = std::string(pattern);
    t.sort_order = next_sort_order(conn, "branch_templates");
    auto n = change(conn,
                    "INSERT INTO branch_templates (id, name, pattern, sort_order, created_at) VALUES (?, ?, ?, ?, ?)",
                    t.id, t.name, t.pattern, t.sort_order, t.created_at);
    if (!n) return Err{"Error creating branch template: " + n.error()};
    return t;
  });
}

Result<bool> delete_branch_template(Database& db, std::string_view id) {
  return changed_any(db, "Error deleting branch template: ", "DELETE FROM branch_templates WHERE id = ?", id);
}

Result<std::vector<CommitTemplate>> get_commit_templates(Database& db) {
  auto stored = db.with_connection([](sqlite3* conn) {
    return list_rows<CommitTemplate>(conn,
                                     "SELECT id, name, template, category, sort_order, created_at FROM "
                                     "commit_templates ORDER BY sort_order ASC, created_at ASC",
                                     "Error querying templates: ", commit_from_row);
  });
  // When the stored templates cannot be listed the whole call fails; the built-ins are not
  // returned alone.
  if (!stored) return stored.take_error();
  // Both groups number their positions from 0, so the joined list is not sorted again and the
  // built-ins stay in front. With two stored templates the list has 14 entries, the stored ones at
  // indexes 12 and 13.
  auto out = builtin_commit_templates();
  for (auto& t : *stored) out.push_back(std::move(t));
  return out;
}

Result<CommitTemplate> create_commit_template(Database& db, std::string_view name, std::string_view template_text,
                                              std::string_view category) {
  return db.with_connection([&](sqlite3* conn) -> Result<CommitTemplate> {
    CommitTemplate t;
    t.id = new_uuid();
    t.created_at = now_seconds();
    t.name = std::string(name);
    t.template_text = std::string(template_text);
    t.category = std::string(category);
    t.is_builtin = false;
    // The position counts stored templates only, so the first one a user creates gets 0, just as
    // the first built-in does.
    t.sort_order = next_sort_order(conn, "commit_templates");
    auto n = change(conn,
                    "INSERT INTO commit_templates (id, name, template, category, sort_order, created_at) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    t.id, t.name, t.template_text, t.category, t.sort_order, t.created_at);
    if (!n) return Err{"Error creating template: " + n.error()};
    return t;
  });
}

// The arguments follow the placeholders, with id last for the WHERE clause. sort_order and
// created_at are not set, so an edited template keeps its place in the list.
Result<bool> update_commit_template(Database& db, std::string_view id, std::string_view name,
                                    std::string_view template_text, std::string_view category) {
  return changed_any(db, "Error updating template: ",
                     "UPDATE commit_templates SET name = ?, template = ?, category = ? WHERE id = ?", name,
                     template_text, category, id);
}

// Built-ins have no row in the table, so an id such as "builtin-feat" gives false and that
// template stays in the listing.
Result<bool> delete_commit_template(Database& db, std::string_view id) {
  return changed_any(db, "Error deleting template: ", "DELETE FROM commit_templates WHERE id = ?", id);
}

}  // namespace sarovel::db
