#include "db/database.h"

#include <sqlite3.h>

#include <system_error>

#include "db/statement.h"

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

}  // namespace

Result<std::shared_ptr<Database>> Database::open(const std::filesystem::path& app_data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(app_data_dir, ec);  // a failure shows up at the open

  // An absolute path, so that SQLite never reads it as a "file:" URI.
  std::filesystem::path file = std::filesystem::absolute(app_data_dir / "sarovel.db", ec);
  if (ec) file = app_data_dir / "sarovel.db";
  const std::string name = file.string();
  if (name.find('\0') != std::string::npos) return Err{"the store path contains a NUL character"};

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
  return db;
}

Database::~Database() {
  if (conn_ != nullptr) sqlite3_close_v2(conn_);
}

}  // namespace sarovel::db
