#include "migration/migration.h"

#include <sqlite3.h>

#include <system_error>

#include "platform/paths.h"

namespace sarovel::migration {

namespace fs = std::filesystem;

namespace {

bool exists_here(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Companions of an SQLite file: committed data may still sit in the write-ahead log (or a hot
// rollback journal), so they must carry the same base name as the file they belong to.
constexpr const char* kCompanions[] = {"-wal", "-journal", "-shm"};

fs::path with_suffix(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }

// Renames murvanta.db to sarovel.db together with its companions. On failure the folder is
// left as it was, so that the next start can try again.
bool rename_store(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // Companions without their own file are stale; SQLite would replay them onto the new file.
  for (const char* suffix : kCompanions) fs::remove(with_suffix(to, suffix), ec);
  fs::rename(from, to, ec);
  if (ec) return false;
  for (const char* suffix : kCompanions) {
    fs::path companion = with_suffix(from, suffix);
    if (!exists_here(companion)) continue;
    fs::rename(companion, with_suffix(to, suffix), ec);
    if (ec) {
      if (std::string(suffix) == "-shm") {
        // The shared-memory index is rebuilt from the log; only its name matters.
        fs::remove(companion, ec);
        continue;
      }
      for (const char* back : kCompanions) {
        std::error_code ignored;
        if (exists_here(with_suffix(to, back))) fs::rename(with_suffix(to, back), with_suffix(from, back), ignored);
      }
      std::error_code ignored;
      fs::rename(to, from, ignored);
      return false;
    }
  }
  return true;
}

struct Connection {
  sqlite3* db = nullptr;
  ~Connection() {
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

// Calls `row` for each row of a one-table query; rows whose columns do not read as text are
// skipped, and a failed step ends the rows.
template <class F>
void each_text_row(sqlite3* db, const char* sql, int columns, F&& row) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
    if (s != nullptr) sqlite3_finalize(s);
    return;
  }
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::vector<std::string> values;
    bool readable = true;
    for (int i = 0; i < columns && readable; ++i) {
      if (sqlite3_column_type(s, i) != SQLITE_TEXT) {
        readable = false;
        break;
      }
      values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                          static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
    }
    if (readable) row(values);
  }
  sqlite3_finalize(s);
}

}  // namespace

std::vector<fs::path> former_store_folders() {
  std::vector<fs::path> out;
  if (auto data = platform::data_home()) out.push_back(*data / "com.murvanta.app");
  if (auto config = platform::config_home()) out.push_back(*config / "Murvanta");
  return out;
}

bool migrate_keyring_entry(platform::CredentialStore& store, std::string_view former_service,
                           std::string_view new_service, std::string_view account) {
  auto secret = store.read(former_service, account);
  if (!secret) return false;
  if (store.read(new_service, account).ok()) return false;  // never overwrite
  return store.write(new_service, account, *secret).ok();
}

MigrationResult run_migration(const fs::path& app_data_dir) {
  return run_migration(app_data_dir, former_store_folders(), *platform::credential_store());
}

MigrationResult run_migration(const fs::path& app_data_dir, const std::vector<fs::path>& former_folders,
                              platform::CredentialStore& store) {
  MigrationResult result;
  const fs::path target = app_data_dir / "sarovel.db";
  if (exists_here(target)) return result;
  if (former_folders.empty()) return result;

  const fs::path* former = nullptr;
  for (const auto& folder : former_folders) {
    if (exists_here(folder / "murvanta.db")) {
      former = &folder;
      break;
    }
  }
  if (former == nullptr) return result;

  // The folder is owner-only before anything of the former store is copied into it.
  if (!platform::make_private_dir(app_data_dir).ok()) return result;
  std::error_code ec;

  fs::directory_iterator it(*former, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code e;
      if (!fs::is_regular_file(it->symlink_status(e)) || e) continue;
      const fs::path name = it->path().filename();
      if (name.empty()) continue;
      const fs::path dest = app_data_dir / name;
      if (exists_here(dest)) continue;
      // A copy takes the mode of its source, which the former program may have left wide.
      if (fs::copy_file(it->path(), dest, fs::copy_options::none, e))
        (void)platform::make_private_file(dest);
    }
  }

  const fs::path copied = app_data_dir / "murvanta.db";
  if (!exists_here(copied)) return result;
  if (!rename_store(copied, target)) return result;

  // A file that SQLite cannot read must not become the store: the store would then fail to
  // open on every start. It goes back under its former name and the program starts afresh.
  const std::string name = target.string();
  {
    Connection conn;
    bool readable = name.find('\0') == std::string::npos &&
                    sqlite3_open_v2(name.c_str(), &conn.db,
                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                    nullptr) == SQLITE_OK;
    if (readable) {
      sqlite3_busy_timeout(conn.db, 5000);
      readable = sqlite3_exec(conn.db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (!readable) {
      if (conn.db != nullptr) sqlite3_close_v2(conn.db);
      conn.db = nullptr;
      rename_store(target, copied);
      return result;
    }
  }

  result.migrated = true;
  result.db_migrated = true;

  Connection conn;
  if (sqlite3_open_v2(name.c_str(), &conn.db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return result;
  sqlite3_busy_timeout(conn.db, 5000);

  auto& labels = result.keyring_entries_migrated;
  each_text_row(conn.db, "SELECT id FROM profiles", 1, [&](const std::vector<std::string>& row) {
    const std::string& id = row[0];
    if (migrate_keyring_entry(store, "murvanta", platform::kGithubService, id)) labels.push_back("github:" + id);
    if (migrate_keyring_entry(store, "murvanta-azure", platform::kAzureService, id)) labels.push_back("azure:" + id);
  });
  each_text_row(conn.db, "SELECT id, integration_type FROM integrations", 2, [&](const std::vector<std::string>& row) {
    const std::string& id = row[0];
    const std::string& type = row[1];
    bool copied_entry = false;
    if (type == "github")
      copied_entry = migrate_keyring_entry(store, "murvanta-int-github", platform::kIntGithubService, id);
    else if (type == "azure")
      copied_entry = migrate_keyring_entry(store, "murvanta-int-azure", platform::kIntAzureService, id);
    if (copied_entry) labels.push_back("int-" + type + ":" + id);
  });
  if (migrate_keyring_entry(store, "murvanta-ai", platform::kAiService, platform::kAiAccount))
    labels.push_back("ai-api-key");
  return result;
}

}  // namespace sarovel::migration
