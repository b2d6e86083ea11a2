/*
 * Stores, lists and prunes the snapshots of repositories, with the file list packed into one JSON
 * text column. files_to_json packs the list on insert and snapshot_from_row unpacks it when
 * listing. Listing tolerates a damaged file list or row, so one bad entry does not hide the
 * others, while a failing query is returned as an error. Pruning goes by age or thins a time
 * window to one row per hour.
 */
#include "db/snapshots.h"

#include <sqlite3.h>

#include <set>
#include <utility>

#include "db/statement.h"

namespace sarovel::db {

using detail::change;
using detail::Stmt;
using models::TimeTravelSnapshot;

namespace {

std::string files_to_json(const std::vector<std::string>& files) {
  try {
    // An exception gives an empty list, so the snapshot row can still be stored; file_count is
    // written separately and keeps its value.
    return json::to_json(files);
  } catch (...) {
    return "[]";
  }
}

std::vector<std::string> files_from_json(const std::string& text) {
  try {
    auto v = json::Value::parse(text);
    if (!v.is_array()) return {};
    std::vector<std::string> out;
    for (auto& e : v) {
      // One element that is not a string voids the whole list: ["a", 1] gives no files rather than
      // just "a".
      if (!e.is_string()) return {};
      out.push_back(e.get<std::string>());
    }
    return out;
  } catch (...) {
    return {};
  }
}

Result<TimeTravelSnapshot> snapshot_from_row(const Stmt& s) {
  TimeTravelSnapshot t;
  SAROVEL_DB_GET(id, s.text(0));
  SAROVEL_DB_GET(repo_id, s.text(1));
  SAROVEL_DB_GET(stash_oid, s.text(2));
  SAROVEL_DB_GET(branch, s.opt_text(3));
  SAROVEL_DB_GET(timestamp, s.i64(4));
  SAROVEL_DB_GET(count, s.i64(5));
  SAROVEL_DB_GET(files, s.opt_text(6));
  SAROVEL_DB_GET(description, s.text(7));
  // Checked before the cast to 32 bits, which would wrap: 4294967296 would become 0.
  if (count < 0 || count > UINT32_MAX) return Err{"file_count out of range"};
  t.id = std::move(id);
  t.repo_id = std::move(repo_id);
  t.stash_oid = std::move(stash_oid);
  t.branch_name = std::move(branch);
  t.timestamp = timestamp;
  t.file_count = static_cast<uint32_t>(count);
  t.files = files_from_json(files.value_or("[]"));
  t.description = std::move(description);
  return t;
}

}  // namespace

Status insert_snapshot(Database& db, const TimeTravelSnapshot& t) {
  return db.with_connection([&](sqlite3* conn) -> Status {
    // file_count is widened for the bind because bind_one has no overload for uint32_t and the
    // call would be ambiguous.
    auto n = change(conn,
                    "INSERT INTO time_travel_snapshots (id, repo_id, stash_oid, branch_name, "
                    "timestamp, file_count, "
                    "files_json, description) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    t.id, t.repo_id, t.stash_oid, t.branch_name, t.timestamp,
                    static_cast<int64_t>(t.file_count), files_to_json(t.files), t.description);
    if (!n) return Err{n.error()};
    return {};
  });
}

Result<std::vector<TimeTravelSnapshot>> get_snapshots(Database& db, std::string_view repo_id,
                                                      uint32_t limit) {
  return db.with_connection([&](sqlite3* conn) -> Result<std::vector<TimeTravelSnapshot>> {
    SAROVEL_DB_GET(
        s, Stmt::prepare(
               conn,
               "SELECT id, repo_id, stash_oid, branch_name, timestamp, file_count, files_json, "
               "description FROM time_travel_snapshots WHERE repo_id = ? ORDER BY timestamp "
               "DESC LIMIT ?"));
    // Widened to 64 bits, the limit cannot turn negative, which SQLite would take as no limit. A
    // limit of 0 gives an empty list.
    SAROVEL_TRY(s.bind(repo_id, static_cast<int64_t>(limit)));
    std::vector<TimeTravelSnapshot> out;
    for (;;) {
      SAROVEL_DB_GET(row, s.step());
      if (!row) break;
      // A skipped row has already counted toward LIMIT, so a limit of 10 with one unreadable row
      // among them gives 9 snapshots.
      if (auto t = snapshot_from_row(s); t.ok()) out.push_back(std::move(t).value());
    }
    return out;
  });
}

Result<bool> delete_snapshot(Database& db, std::string_view id) {
  return db.with_connection([&](sqlite3* conn) -> Result<bool> {
    SAROVEL_DB_GET(n, change(conn, "DELETE FROM time_travel_snapshots WHERE id = ?", id));
    return n > 0;
  });
}

// The comparison is strict, so a snapshot taken exactly at `before` stays.
Result<int64_t> delete_snapshots_before(Database& db, std::string_view repo_id, int64_t before) {
  return db.with_connection([&](sqlite3* conn) -> Result<int64_t> {
    SAROVEL_DB_GET(
        n, change(conn, "DELETE FROM time_travel_snapshots WHERE repo_id = ? AND timestamp < ?",
                  repo_id, before));
    return static_cast<int64_t>(n);
  });
}

Result<int64_t> thin_snapshots(Database& db, std::string_view repo_id, SnapshotWindow window) {
  return db.with_connection([&](sqlite3* conn) -> Result<int64_t> {
    // The rows are collected first, and the block finalizes the SELECT before the deletes begin,
    // so no row is removed under an open cursor.
    std::vector<std::pair<std::string, int64_t>> rows;
    {
      SAROVEL_DB_GET(
          s, Stmt::prepare(conn,
                           "SELECT id, timestamp FROM time_travel_snapshots WHERE repo_id = ? AND "
                           "timestamp >= ? AND timestamp < ? ORDER BY timestamp ASC"));
      SAROVEL_TRY(s.bind(repo_id, window.start, window.end));
      for (;;) {
        SAROVEL_DB_GET(row, s.step());
        if (!row) break;
        auto id = s.text(0);
        auto ts = s.i64(1);
        // A row whose id or timestamp cannot be read is left out here and so is not deleted
        // either.
        if (id && ts) rows.emplace_back(std::move(id).value(), *ts);
      }
    }
    // Rows arrive in ascending time, so the insert for an hour succeeds for its earliest row,
    // whose id is kept. Timestamps 3600, 5000 and 7200 fall in hours 1, 1 and 2: the row at 5000
    // is deleted and the result is 1.
    std::set<int64_t> hours;
    std::set<std::string> keep;
    for (auto& [id, ts] : rows)
      if (hours.insert(ts / 3600).second) keep.insert(id);
    int64_t deleted = 0;
    for (auto& [id, ts] : rows) {
      if (keep.count(id)) continue;
      SAROVEL_DB_GET(n, change(conn, "DELETE FROM time_travel_snapshots WHERE id = ?", id));
      deleted += static_cast<int64_t>(n);
    }
    return deleted;
  });
}

}  // namespace sarovel::db
