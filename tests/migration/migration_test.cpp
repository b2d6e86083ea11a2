// The one-time import of the former product's store and credential entries.
#include "migration/migration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/store_fixture.h"

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;
using platform::MemoryCredentialStore;
using Labels = std::vector<std::string>;

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// A former store whose last rows are still in its write-ahead log, as a program that was
// stopped without a checkpoint leaves it.
void make_former_store(const fs::path& folder) {
  fs::create_directories(folder);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "murvanta.db").c_str(), &db), SQLITE_OK);
  auto exec = [&](const char* sql) {
    char* msg = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
  };
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA wal_autocheckpoint=0");
  exec(R"sql(
    CREATE TABLE profiles (id TEXT PRIMARY KEY, name TEXT NOT NULL, git_name TEXT NOT NULL, git_email TEXT NOT NULL,
      github_username TEXT, is_default INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL);
    CREATE TABLE integrations (id TEXT PRIMARY KEY, integration_type TEXT NOT NULL, owner_profile_id TEXT NOT NULL,
      username TEXT, organization TEXT, created_at INTEGER NOT NULL);
  )sql");
  exec("PRAGMA wal_checkpoint(TRUNCATE)");
  exec(R"sql(
    INSERT INTO profiles VALUES ('p1', 'Work', 'Ann', 'ann@x', 'ann', 1, 1, 1);
    INSERT INTO profiles VALUES ('p2', 'Home', 'Ann', 'ann@y', NULL, 0, 1, 1);
    INSERT INTO integrations VALUES ('g1', 'github', 'p1', 'ann', NULL, 1);
    INSERT INTO integrations VALUES ('l1', 'gitlab', 'p1', 'ann', NULL, 1);
    INSERT INTO integrations VALUES ('a1', 'azure', 'p2', 'ann', 'org', 1);
  )sql");
  // Closing would fold the log into the file; keep it apart.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close(db);
  ASSERT_TRUE(fs::exists(folder / "murvanta.db-wal"));
  ASSERT_GT(fs::file_size(folder / "murvanta.db-wal"), 0u);
}

class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_dir_ = env_.data_home() / "com.sarovel.dev";
    former_ = env_.data_home() / "com.murvanta.app";
  }
  migration::MigrationResult run() { return migration::run_migration(app_dir_, {former_, other_}, creds_); }

  TempEnv env_;
  MemoryCredentialStore creds_;
  fs::path app_dir_, former_;
  fs::path other_ = env_.config_home() / "Murvanta";
};

TEST_F(MigrationTest, ImportsTheStoreWithItsLogAndCopiesSecretsOnce) {
  make_former_store(former_);
  write_file(former_ / "notes.txt", "former notes");
  write_file(former_ / "cache" / "inner.txt", "sub-folder");
  write_file(app_dir_ / "notes.txt", "mine");

  creds_.put("murvanta", "p1", "gh-1");
  creds_.put("murvanta-azure", "p1", "az-1");
  creds_.put("murvanta", "p2", "gh-2");
  creds_.put("sarovel", "p2", "already-here");
  creds_.put("murvanta-int-github", "g1", "int-gh");
  creds_.put("murvanta-int-gitlab", "l1", "int-gl");
  creds_.put("murvanta-int-azure", "a1", "int-az");
  creds_.put("murvanta-ai", "ai-api-key", "ai");

  auto result = run();
  EXPECT_TRUE(result.migrated);
  EXPECT_TRUE(result.db_migrated);
  EXPECT_EQ(result.keyring_entries_migrated,
            (Labels{"github:p1", "azure:p1", "int-github:g1", "int-azure:a1", "ai-api-key"}));

  EXPECT_EQ(creds_.get("sarovel", "p1"), "gh-1");
  EXPECT_EQ(creds_.get("sarovel-azure", "p1"), "az-1");
  EXPECT_EQ(creds_.get("sarovel", "p2"), "already-here");  // never overwritten
  EXPECT_EQ(creds_.get("sarovel-int-github", "g1"), "int-gh");
  EXPECT_EQ(creds_.get("sarovel-int-azure", "a1"), "int-az");
  EXPECT_FALSE(creds_.contains("sarovel-int-gitlab", "l1"));
  EXPECT_EQ(creds_.get("sarovel-ai", "ai-api-key"), "ai");
  EXPECT_EQ(creds_.get("murvanta", "p1"), "gh-1");  // the former entries stay
  EXPECT_EQ(creds_.size(), 13u);

  EXPECT_EQ(read_file(app_dir_ / "notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(app_dir_ / "cache"));
  EXPECT_FALSE(fs::exists(app_dir_ / "murvanta.db"));
  EXPECT_FALSE(fs::exists(app_dir_ / "murvanta.db-wal"));
  EXPECT_TRUE(fs::exists(former_ / "murvanta.db"));

  // The rows that were only in the former log are in the new store.
  auto db = db::Database::open(app_dir_);
  ASSERT_TRUE(db.ok()) << db.error();
  auto profiles = (*db)->get_profiles_sorted();
  ASSERT_TRUE(profiles.ok()) << profiles.error();
  ASSERT_EQ(profiles->size(), 2u);
  EXPECT_EQ((*profiles)[0].name, "Work");
  EXPECT_TRUE((*profiles)[0].is_default);
  Sql sql((*db)->file());
  EXPECT_EQ(sql.value("SELECT count(*) FROM integrations"), "3");
  EXPECT_EQ(sql.value("SELECT auth_method FROM integrations WHERE id = 'g1'"), "https_token");

  // A second start finds sarovel.db and does nothing at all.
  creds_.put("murvanta", "p9", "new");
  auto again = run();
  EXPECT_FALSE(again.migrated);
  EXPECT_FALSE(again.db_migrated);
  EXPECT_TRUE(again.keyring_entries_migrated.empty());
  EXPECT_FALSE(creds_.contains("sarovel", "p9"));
}

TEST_F(MigrationTest, NothingHappensWithAStoreOrWithoutAFormerOne) {
  EXPECT_FALSE(run().migrated);  // no former store anywhere
  EXPECT_FALSE(fs::exists(app_dir_));

  make_former_store(former_);
  write_file(app_dir_ / "sarovel.db", "");
  creds_.put("murvanta-ai", "ai-api-key", "ai");
  auto r = run();
  EXPECT_FALSE(r.migrated);
  EXPECT_TRUE(r.keyring_entries_migrated.empty());
  EXPECT_EQ(fs::file_size(app_dir_ / "sarovel.db"), 0u);
  EXPECT_FALSE(fs::exists(app_dir_ / "murvanta.db"));
  EXPECT_FALSE(creds_.contains("sarovel-ai", "ai-api-key"));
}

TEST_F(MigrationTest, TheFormerApplicationFolderWinsOverTheProgramFolder) {
  // Through the XDG folders of this environment.
  make_former_store(env_.config_home() / "Murvanta");
  {
    Sql other(env_.config_home() / "Murvanta" / "murvanta.db", false);
    other.exec("UPDATE profiles SET name = 'from-config'");
  }
  make_former_store(env_.data_home() / "com.murvanta.app");
  EXPECT_EQ(migration::former_store_folders(),
            (std::vector<fs::path>{env_.data_home() / "com.murvanta.app", env_.config_home() / "Murvanta"}));

  auto mem = std::make_shared<MemoryCredentialStore>();
  auto previous = platform::set_credential_store(mem);
  auto r = migration::run_migration(app_dir_);
  platform::set_credential_store(previous);
  EXPECT_TRUE(r.migrated);
  Sql sql(app_dir_ / "sarovel.db");
  EXPECT_EQ(sql.column("SELECT name FROM profiles ORDER BY name"), (std::vector<std::string>{"Home", "Work"}));

  // Only the program folder has one: it is used.
  TempEnv second;
  make_former_store(second.config_home() / "Murvanta");
  EXPECT_TRUE(migration::run_migration(second.data_home() / "com.sarovel.dev").migrated);
}

TEST_F(MigrationTest, AnUnreadableFormerFileDoesNotBecomeTheStore) {
  write_file(former_ / "murvanta.db", std::string(200, 'x'));
  creds_.put("murvanta-ai", "ai-api-key", "ai");
  auto r = run();
  EXPECT_FALSE(r.migrated);
  EXPECT_FALSE(r.db_migrated);
  EXPECT_TRUE(r.keyring_entries_migrated.empty());
  EXPECT_FALSE(fs::exists(app_dir_ / "sarovel.db"));
  EXPECT_EQ(read_file(app_dir_ / "murvanta.db"), std::string(200, 'x'));
  // The program still starts, with a new store.
  auto db = db::Database::open(app_dir_);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_FALSE(creds_.contains("sarovel-ai", "ai-api-key"));
}

TEST_F(MigrationTest, AStoreWithoutTheQueriedTablesStillImports) {
  fs::create_directories(former_);
  { Sql empty(former_ / "murvanta.db", false); empty.exec("CREATE TABLE other (x)"); }
  creds_.put("murvanta-ai", "ai-api-key", "ai");
  auto r = run();
  EXPECT_TRUE(r.migrated);
  EXPECT_EQ(r.keyring_entries_migrated, Labels{"ai-api-key"});
  EXPECT_TRUE(db::Database::open(app_dir_).ok());
}

TEST_F(MigrationTest, ImportedRowsAndFilesArePrivate) {
  const mode_t previous = ::umask(022);
  make_former_store(former_);
  {
    Sql former(former_ / "murvanta.db", false);
    former.exec(R"sql(
      CREATE TABLE repositories (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE,
        remote_url TEXT, profile_id TEXT, last_opened INTEGER NOT NULL, created_at INTEGER NOT NULL);
      INSERT INTO repositories VALUES ('a', 'a', '/r/a', 'https://ann:tok-4f3e2d@host.example/a.git', NULL, 1, 1);
      INSERT INTO repositories VALUES ('b', 'b', '/r/b', 'https://ann@host.example/b.git', NULL, 1, 1);
      INSERT INTO repositories VALUES ('c', 'c', '/r/c', 'ssh://git:pw-7a6b@host.example/c.git', NULL, 1, 1);
      INSERT INTO repositories VALUES ('d', 'd', '/r/d', NULL, NULL, 1, 1);
      INSERT INTO repositories VALUES ('e', 'e', '/r/e', 'https://host.example/e.git?private_token=tok-9c8b&ref=x',
        NULL, 1, 1);
    )sql");
  }
  write_file(former_ / "notes.txt", "former notes");
  for (const char* name : {"murvanta.db", "murvanta.db-wal", "notes.txt"})
    ::chmod((former_ / name).c_str(), 0644);

  auto result = run();
  ::umask(previous);
  ASSERT_TRUE(result.db_migrated);
  // In octal, as chmod writes them.
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0
               ? (std::stringstream() << std::oct << std::showbase << (st.st_mode & 07777)).str()
               : std::string("missing");
  };
  EXPECT_EQ(mode_of(app_dir_), "0700");
  EXPECT_EQ(mode_of(app_dir_ / "sarovel.db"), "0600");
  EXPECT_EQ(mode_of(app_dir_ / "notes.txt"), "0600");

  // The store's first open, right after the import, rewrites the imported rows.
  auto db = db::Database::open(app_dir_);
  ASSERT_TRUE(db.ok()) << db.error();
  db->reset();
  Sql sql(app_dir_ / "sarovel.db");
  EXPECT_EQ(sql.rows("SELECT id, remote_url FROM repositories ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"a", "https://ann@host.example/a.git"},
                                                   {"b", "https://ann@host.example/b.git"},
                                                   {"c", "ssh://git@host.example/c.git"},
                                                   {"d", "NULL"},
                                                   {"e", "https://host.example/e.git?ref=x"}}));
  std::string raw = read_file(app_dir_ / "sarovel.db") + read_file(app_dir_ / "sarovel.db-wal");
  EXPECT_EQ(raw.find("tok-4f3e2d"), std::string::npos)
      << "the old text is not left in the file's free space";
  EXPECT_EQ(raw.find("pw-7a6b"), std::string::npos);
  EXPECT_EQ(raw.find("tok-9c8b"), std::string::npos);
}

TEST_F(MigrationTest, KeyringEntryCopyRules) {
  creds_.put("old", "a", "secret");
  EXPECT_TRUE(migration::migrate_keyring_entry(creds_, "old", "new", "a"));
  EXPECT_EQ(creds_.get("new", "a"), "secret");
  EXPECT_FALSE(migration::migrate_keyring_entry(creds_, "old", "new", "a"));  // already there
  EXPECT_FALSE(migration::migrate_keyring_entry(creds_, "old", "new", "b"));  // nothing to copy
  creds_.put("old", "c", "s");
  creds_.fail(MemoryCredentialStore::Op::Write, "Platform secure storage failure: full");
  EXPECT_FALSE(migration::migrate_keyring_entry(creds_, "old", "new", "c"));
  EXPECT_TRUE(creds_.contains("old", "a"));
}

TEST_F(MigrationTest, TheResultIsAnsweredAsJson) {
  Harness h;
  EXPECT_EQ(h.invoke("get_migration_result").body,
            "state `result` is not under management for command `get_migration_result`");
  auto result = std::make_shared<migration::MigrationResult>();
  h.state().manage<migration::MigrationResult>("result", result);
  EXPECT_EQ(h.invoke("get_migration_result").body,
            R"({"migrated":false,"db_migrated":false,"keyring_entries_migrated":[]})");
  result->migrated = result->db_migrated = true;
  result->keyring_entries_migrated = {"github:p1", "ai-api-key"};
  EXPECT_EQ(h.invoke("get_migration_result").body,
            R"({"migrated":true,"db_migrated":true,"keyring_entries_migrated":["github:p1","ai-api-key"]})");
}

}  // namespace
}  // namespace sarovel::test
