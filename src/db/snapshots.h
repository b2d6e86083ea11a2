#pragma once
// The rows of time-travel snapshots. Each call holds the store's lock for all its statements.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "ipc/result.h"
#include "models/store.h"

namespace sarovel::db {

Status insert_snapshot(Database& db, const models::TimeTravelSnapshot& snapshot);
// Newest first, at most `limit`.
Result<std::vector<models::TimeTravelSnapshot>> get_snapshots(Database& db,
                                                              std::string_view repo_id,
                                                              uint32_t limit);
Result<bool> delete_snapshot(Database& db, std::string_view id);
// The repository's rows older than `before` (seconds); the number deleted.
Result<int64_t> delete_snapshots_before(Database& db, std::string_view repo_id, int64_t before);

// The rows with start <= timestamp < end.
struct SnapshotWindow {
  int64_t start = 0;
  int64_t end = 0;
};
// Keeps the earliest row of each clock hour inside the window and deletes the others; the number
// deleted. The first failed delete ends it (the rows deleted before it stay deleted).
Result<int64_t> thin_snapshots(Database& db, std::string_view repo_id, SnapshotWindow window);

}  // namespace sarovel::db
