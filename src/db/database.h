#pragma once
// The local store: one SQLite connection to sarovel.db behind one lock.
//
// Open it once at start-up, after the one-time import (migration::run_migration):
//
//   auto db = sarovel::db::Database::open(app_data_dir);   // creates folder, file and schema
//   if (!db) { /* fatal: db.error() is the store's text */ }
//   state.manage<sarovel::db::Database>("db", *db);
//
// Every method takes the lock for its whole run and returns its result or the store's error
// text (SQLite's own message, or "Query returned no rows" for a one-row read that found none).
// No method calls another while it holds the lock, and there are no transactions across
// calls: code that needs two queries makes two calls.
//
// The connection runs with foreign keys on (the schema's ON DELETE rules and refusals depend
// on them), in WAL mode with synchronous=NORMAL, and with a busy time-out of 5 s.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/result.h"
#include "models/store.h"

struct sqlite3;

namespace sarovel::db {

inline constexpr std::string_view kNoRowsText = "Query returned no rows";

// The one form in which a repository folder is stored and looked up: the real path (links
// resolved) when the folder exists, else the given text; trailing slashes removed, except
// that "/" stays "/". Letter case is kept: Linux paths are case-sensitive.
std::string normalize_repo_path(std::string_view path);

// An integration row owned by a profile: enough to find its secret.
struct OwnedIntegration {
  std::string id;
  std::string integration_type;
};

class Database {
 public:
  // Opens or creates `sarovel.db` inside `app_data_dir` (the folder and its parents are made
  // when missing) and brings the schema up to date. An error here stops start-up.
  static Result<std::shared_ptr<Database>> open(const std::filesystem::path& app_data_dir);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // Runs `f(sqlite3*)` under the connection's lock, for queries kept in files of their own as
  // free functions over the store (db/integrations.h). `f` must not call back into the store.
  template <class F>
  auto with_connection(F&& f) {
    std::lock_guard lock(mu_);
    return f(conn_);
  }

  // ---- Repositories ---------------------------------------------------------------------
  Result<std::optional<models::Repository>> get_repository(std::string_view id);
  // Looks `path` up in its normalised form (exact comparison).
  Result<std::optional<models::Repository>> get_repository_by_path(std::string_view path);
  Result<std::vector<models::Repository>> get_all_repositories();            // last_opened DESC
  Result<std::vector<models::Repository>> get_open_repositories();           // tab_order, last_opened DESC
  Result<std::vector<models::Repository>> get_open_repositories_by_profile(std::string_view profile_id);
  // A profile's default collection also lists that profile's open repositories without one.
  Result<std::vector<models::Repository>> get_repositories_by_collection(std::string_view collection_id);
  // Stores the record with its path normalised, updating a row in place: the row that already
  // has this path keeps its id; otherwise the row with this id is updated, or a new row is
  // made. Never deletes a row, so the repository's snapshots, actions and remote mappings stay.
  // Returns the row as stored (its id may differ from the record's when the path was known).
  Result<models::Repository> upsert_repository(const models::Repository& repository);
  Status close_repository(std::string_view id);
  Status reopen_repository(std::string_view id);  // is_open = 1, last_opened = now
  Status touch_repository(std::string_view id);   // last_opened = now, is_open = 1
  Result<bool> delete_repository(std::string_view id);
  Status set_repository_profile(std::string_view id, const std::optional<std::string>& profile_id);
  Result<bool> set_repository_collection(std::string_view id, const std::optional<std::string>& collection_id);
  Status set_issue_tracker(std::string_view id, const std::optional<std::string>& issue_tracker);
  // One update per (id, tab_order) pair, in order; the first failure ends it, earlier ones stay.
  Status set_tab_order(const std::vector<std::pair<std::string, int32_t>>& orders);

  // ---- Profiles -------------------------------------------------------------------------
  // Token flags are always false here; the commands fill them from the credential store.
  Result<std::optional<models::Profile>> get_profile(std::string_view id);
  Result<std::vector<models::Profile>> get_profiles_sorted();  // default first, then name
  Status insert_profile(const models::Profile& profile);
  // Writes every editable column from the record (read, change, write back).
  Status update_profile(const models::Profile& profile);
  Result<bool> delete_profile(std::string_view id);
  Status set_default_profile(std::string_view id);
  // The integrations whose owner is the profile (they go with it when it is deleted).
  Result<std::vector<OwnedIntegration>> get_owned_integrations(std::string_view profile_id);

  // ---- Collections ----------------------------------------------------------------------
  Result<std::vector<models::Collection>> get_collections(std::string_view profile_id);
  Result<models::Collection> create_collection(std::string_view profile_id, std::string_view name);
  Result<bool> rename_collection(std::string_view id, std::string_view name);
  Result<bool> set_collection_sort_order(const std::vector<std::string>& ids);
  Result<bool> delete_collection(std::string_view id);
  Result<models::Collection> get_or_create_default_collection(std::string_view profile_id);

 private:
  Database(sqlite3* conn, std::filesystem::path file) : conn_(conn), file_(std::move(file)) {}

  std::mutex mu_;
  sqlite3* conn_;
  std::filesystem::path file_;
};

}  // namespace sarovel::db
