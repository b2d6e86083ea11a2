#include "db/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "db/statement.h"
#include "ipc/errors.h"
#include "platform/paths.h"
#include "platform/url_credentials.h"

namespace sarovel::db {

namespace {

// The schema grows only by these steps; each runs on every start. A batch must succeed; a
// single ALTER step usually fails because the column is already there, and that is fine.
struct Step {
  bool batch;
  const char* sql;
};

constexpr Step kSchema[] = {
    {true, R"sql(
CREATE TABLE IF NOT EXISTS profiles (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  git_name TEXT NOT NULL,
  git_email TEXT NOT NULL,
  github_username TEXT,
  azure_username TEXT,
  azure_organization TEXT,
  is_default INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS repositories (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  path TEXT NOT NULL UNIQUE,
  remote_url TEXT,
  profile_id TEXT,
  last_opened INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  FOREIGN KEY (profile_id) REFERENCES profiles(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_repositories_profile ON repositories(profile_id);
CREATE INDEX IF NOT EXISTS idx_repositories_last_opened ON repositories(last_opened DESC);
CREATE INDEX IF NOT EXISTS idx_profiles_default ON profiles(is_default);
)sql"},
    {false, "ALTER TABLE profiles ADD COLUMN azure_username TEXT"},
    {false, "ALTER TABLE profiles ADD COLUMN azure_organization TEXT"},
    {false, "ALTER TABLE profiles ADD COLUMN azure_project TEXT"},
    {false, "ALTER TABLE profiles ADD COLUMN gitlab_username TEXT"},
    {false, "ALTER TABLE profiles ADD COLUMN bitbucket_username TEXT"},
    {false, "ALTER TABLE profiles ADD COLUMN workspace_path TEXT"},
    {false, "ALTER TABLE repositories ADD COLUMN is_open INTEGER NOT NULL DEFAULT 1"},
    {false, "ALTER TABLE repositories ADD COLUMN collection_id TEXT REFERENCES collections(id) ON DELETE SET NULL"},
    {false, "ALTER TABLE repositories ADD COLUMN tab_order INTEGER NOT NULL DEFAULT 0"},
    {false, "ALTER TABLE repositories ADD COLUMN issue_tracker TEXT"},
    {true, R"sql(
CREATE TABLE IF NOT EXISTS collections (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL,
  name TEXT NOT NULL,
  is_default INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  FOREIGN KEY (profile_id) REFERENCES profiles(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_collections_profile ON collections(profile_id);
)sql"},
    {true, R"sql(
CREATE TABLE IF NOT EXISTS integrations (
  id TEXT PRIMARY KEY,
  integration_type TEXT NOT NULL,
  owner_profile_id TEXT NOT NULL,
  username TEXT,
  organization TEXT,
  auth_method TEXT NOT NULL DEFAULT 'https_token',
  ssh_key_path TEXT,
  gpg_sign_commits INTEGER NOT NULL DEFAULT 0,
  gpg_key_id TEXT,
  created_at INTEGER NOT NULL,
  FOREIGN KEY (owner_profile_id) REFERENCES profiles(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS profile_integrations (
  profile_id TEXT NOT NULL,
  integration_id TEXT NOT NULL,
  PRIMARY KEY (profile_id, integration_id),
  FOREIGN KEY (profile_id) REFERENCES profiles(id) ON DELETE CASCADE,
  FOREIGN KEY (integration_id) REFERENCES integrations(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_integrations_owner ON integrations(owner_profile_id);
CREATE INDEX IF NOT EXISTS idx_integrations_type ON integrations(integration_type);
CREATE INDEX IF NOT EXISTS idx_profile_integrations_profile ON profile_integrations(profile_id);
CREATE INDEX IF NOT EXISTS idx_profile_integrations_integration ON profile_integrations(integration_id);
CREATE TABLE IF NOT EXISTS remote_integrations (
  repo_id TEXT NOT NULL,
  remote_name TEXT NOT NULL,
  integration_id TEXT NOT NULL,
  PRIMARY KEY (repo_id, remote_name),
  FOREIGN KEY (repo_id) REFERENCES repositories(id) ON DELETE CASCADE,
  FOREIGN KEY (integration_id) REFERENCES integrations(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_remote_integrations_repo ON remote_integrations(repo_id);
CREATE INDEX IF NOT EXISTS idx_remote_integrations_integration ON remote_integrations(integration_id);
)sql"},
    {false, "ALTER TABLE integrations ADD COLUMN auth_method TEXT NOT NULL DEFAULT 'https_token'"},
    {false, "ALTER TABLE integrations ADD COLUMN ssh_key_path TEXT"},
    {false, "ALTER TABLE integrations ADD COLUMN gpg_sign_commits INTEGER NOT NULL DEFAULT 0"},
    {false, "ALTER TABLE integrations ADD COLUMN gpg_key_id TEXT"},
    {false, "ALTER TABLE integrations ADD COLUMN base_url TEXT"},
    {true, R"sql(
CREATE TABLE IF NOT EXISTS ai_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  provider TEXT NOT NULL DEFAULT 'ollama',
  endpoint_url TEXT NOT NULL DEFAULT 'http://localhost:11434',
  model TEXT NOT NULL DEFAULT 'llama3.2',
  api_key_stored INTEGER NOT NULL DEFAULT 0,
  max_diff_length INTEGER NOT NULL DEFAULT 8000,
  language TEXT NOT NULL DEFAULT 'en'
);
INSERT OR IGNORE INTO ai_settings (id) VALUES (1);
)sql"},
    {true, R"sql(
CREATE TABLE IF NOT EXISTS commit_templates (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  template TEXT NOT NULL,
  category TEXT NOT NULL DEFAULT 'custom',
  sort_order INTEGER DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS branch_templates (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  pattern TEXT NOT NULL,
  sort_order INTEGER DEFAULT 0,
  created_at INTEGER NOT NULL
);
)sql"},
    {true, R"sql(
CREATE TABLE IF NOT EXISTS time_travel_snapshots (
  id TEXT PRIMARY KEY,
  repo_id TEXT NOT NULL,
  stash_oid TEXT NOT NULL,
  branch_name TEXT,
  timestamp INTEGER NOT NULL,
  file_count INTEGER NOT NULL DEFAULT 0,
  files_json TEXT NOT NULL DEFAULT '[]',
  description TEXT NOT NULL DEFAULT '',
  FOREIGN KEY (repo_id) REFERENCES repositories(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_snapshots_repo_time ON time_travel_snapshots(repo_id, timestamp DESC);
)sql"},
    {true, R"sql(
CREATE TABLE IF NOT EXISTS custom_actions (
  id TEXT PRIMARY KEY,
  repo_id TEXT,
  name TEXT NOT NULL,
  command TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  show_output INTEGER NOT NULL DEFAULT 1,
  confirm_before_run INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER DEFAULT 0,
  created_at INTEGER NOT NULL,
  FOREIGN KEY (repo_id) REFERENCES repositories(id) ON DELETE CASCADE
);
)sql"},
};

// The store file and the companions SQLite keeps beside it. A new companion takes the store
// file's mode, so once the file is owner-only every later one is too; those an older start
// left wider are narrowed here.
constexpr const char* kStoreSuffixes[] = {"", "-wal", "-shm", "-journal"};

Status make_store_files_private(const std::filesystem::path& file) {
  for (const char* suffix : kStoreSuffixes) {
    std::filesystem::path p(file.string() + suffix);
    if (auto s = platform::make_private_file(p); !s) return Err{p.string() + ": " + s.error()};
  }
  return {};
}

// Made owner-only before SQLite first opens it, so it is never readable by others.
Status create_private_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return Err{file.string() + ": " + io_error_text(errno)};
  ::close(fd);
  return {};
}

// Rows stored before URLs were kept without their secrets (and rows of an imported store)
// are rewritten once; secure_delete clears the old text from the file's free space too.
Status rewrite_remote_urls(sqlite3* conn) {
  std::vector<std::pair<std::string, std::string>> changed;
  {
    SAROVEL_DB_GET(s, detail::Stmt::prepare(
                          conn,
                          "SELECT id, remote_url FROM repositories WHERE remote_url LIKE '%@%' OR "
                          "remote_url LIKE '%?%'"));
    for (;;) {
      SAROVEL_DB_GET(row, s.step());
      if (!row) break;
      SAROVEL_DB_GET(id, s.text(0));
      SAROVEL_DB_GET(url, s.text(1));
      std::string kept = platform::url_without_secrets(url);
      if (kept != url) changed.emplace_back(std::move(id), std::move(kept));
    }
  }
  if (changed.empty()) return {};
  SAROVEL_TRY(detail::exec(conn, "PRAGMA secure_delete=ON"));
  for (const auto& [id, url] : changed)
    SAROVEL_TRY(
        detail::change(conn, "UPDATE repositories SET remote_url = ? WHERE id = ?", url, id));
  return detail::exec(conn, "PRAGMA secure_delete=OFF");
}

}  // namespace

Result<std::shared_ptr<Database>> Database::open(const std::filesystem::path& app_data_dir) {
  // An absolute path, so that SQLite never reads it as a "file:" URI.
  std::error_code ec;
  std::filesystem::path file = std::filesystem::absolute(app_data_dir / "sarovel.db", ec);
  if (ec) file = app_data_dir / "sarovel.db";
  const std::string name = file.string();
  if (name.find('\0') != std::string::npos) return Err{"the store path contains a NUL character"};

  if (auto s = platform::make_private_dir(app_data_dir); !s)
    return Err{app_data_dir.string() + ": " + s.error()};
  SAROVEL_TRY(make_store_files_private(file));
  SAROVEL_TRY(create_private_file(file));

  sqlite3* conn = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &conn,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string text = conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
    sqlite3_close(conn);
    return Err{std::move(text)};
  }
  sqlite3_extended_result_codes(conn, 1);
  sqlite3_busy_timeout(conn, 5000);

  std::shared_ptr<Database> db(new Database(conn, file));
  std::lock_guard lock(db->mu_);

  // The ON DELETE rules and the refusals of the schema need foreign keys, which this SQLite
  // build leaves off unless asked. WAL keeps the many one-statement commits cheap.
  if (auto s = detail::exec(conn, "PRAGMA foreign_keys=ON"); !s) return s.take_error();
  (void)detail::exec(conn, "PRAGMA journal_mode=WAL");
  (void)detail::exec(conn, "PRAGMA synchronous=NORMAL");

  for (const Step& step : kSchema) {
    auto s = detail::exec(conn, step.sql);
    if (!s && step.batch) return s.take_error();
  }
  // The answers leave the secrets out in any case; a failed rewrite only leaves them stored.
  (void)rewrite_remote_urls(conn);
  // The log and its index now exist; neither may be wider than the file.
  SAROVEL_TRY(make_store_files_private(file));
  return db;
}

Database::~Database() {
  if (conn_ != nullptr) sqlite3_close_v2(conn_);
}

}  // namespace sarovel::db
