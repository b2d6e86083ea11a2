// The store file: creation, upgrade of older stores, and what the schema's keys enforce.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/store_fixture.h"

namespace sarovel::test {
namespace {

using Columns = std::vector<std::string>;

const std::map<std::string, Columns>& expected_tables() {
  static const std::map<std::string, Columns> t = {
      {"profiles",
       {"id", "name", "git_name", "git_email", "github_username", "azure_username", "azure_organization", "is_default",
        "created_at", "updated_at", "azure_project", "gitlab_username", "bitbucket_username", "workspace_path"}},
      {"repositories",
       {"id", "name", "path", "remote_url", "profile_id", "last_opened", "created_at", "is_open", "collection_id",
        "tab_order", "issue_tracker"}},
      {"collections", {"id", "profile_id", "name", "is_default", "sort_order", "created_at"}},
      {"integrations",
       {"id", "integration_type", "owner_profile_id", "username", "organization", "auth_method", "ssh_key_path",
        "gpg_sign_commits", "gpg_key_id", "created_at", "base_url"}},
      {"profile_integrations", {"profile_id", "integration_id"}},
      {"remote_integrations", {"repo_id", "remote_name", "integration_id"}},
      {"ai_settings", {"id", "provider", "endpoint_url", "model", "api_key_stored", "max_diff_length", "language"}},
      {"commit_templates", {"id", "name", "template", "category", "sort_order", "created_at"}},
      {"branch_templates", {"id", "name", "pattern", "sort_order", "created_at"}},
      {"time_travel_snapshots",
       {"id", "repo_id", "stash_oid", "branch_name", "timestamp", "file_count", "files_json", "description"}},
      {"custom_actions",
       {"id", "repo_id", "name", "command", "description", "show_output", "confirm_before_run", "sort_order",
        "created_at"}},
  };
  return t;
}

Columns columns_of(Sql& sql, const std::string& table) {
  return sql.column("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

TEST(StoreSchema, FirstOpenCreatesFolderFileTablesIndexesAndSettingsRow) {
  TempEnv env;
  auto dir = env.root() / "not" / "yet" / "there";
  auto db = db::Database::open(dir);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ((*db)->file(), dir / "sarovel.db");
  ASSERT_TRUE(std::filesystem::is_regular_file(dir / "sarovel.db"));

  Sql sql((*db)->file());
  auto tables = sql.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  Columns want_tables;
  for (const auto& [name, cols] : expected_tables()) want_tables.push_back(name);
  EXPECT_EQ(tables, want_tables);
  for (const auto& [name, cols] : expected_tables()) EXPECT_EQ(columns_of(sql, name), cols) << name;

  EXPECT_EQ(sql.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
            (Columns{"idx_collections_profile", "idx_integrations_owner", "idx_integrations_type",
                     "idx_profile_integrations_integration", "idx_profile_integrations_profile",
                     "idx_profiles_default", "idx_remote_integrations_integration", "idx_remote_integrations_repo",
                     "idx_repositories_last_opened", "idx_repositories_profile", "idx_snapshots_repo_time"}));

  EXPECT_EQ(sql.rows("SELECT * FROM ai_settings"),
            (std::vector<Columns>{{"1", "ollama", "http://localhost:11434", "llama3.2", "0", "8000", "en"}}));
  // Nothing else is seeded.
  for (const char* t : {"profiles", "repositories", "collections", "integrations", "commit_templates",
                        "branch_templates", "custom_actions", "time_travel_snapshots"})
    EXPECT_EQ(sql.value(std::string("SELECT count(*) FROM ") + t), "0") << t;

  // The connection settings that the store relies on.
  EXPECT_EQ(sql.value("PRAGMA journal_mode"), "wal");
}

TEST(StoreSchema, SecondOpenChangesNothing) {
  TempEnv env;
  auto dir = env.data_home() / "com.sarovel.dev";
  std::string before_schema, before_version;
  {
    auto db = db::Database::open(dir);
    ASSERT_TRUE(db.ok()) << db.error();
    Sql sql((*db)->file());
    sql.exec("INSERT INTO profiles (id, name, git_name, git_email, created_at, updated_at) "
             "VALUES ('p', 'P', 'g', 'e', 1, 1)");
    for (auto& r : sql.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"))
      for (auto& c : r) before_schema += c + "\n";
    before_version = sql.value("PRAGMA schema_version");
  }
  auto db = db::Database::open(dir);
  ASSERT_TRUE(db.ok()) << db.error();
  Sql sql((*db)->file());
  std::string after_schema;
  for (auto& r : sql.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"))
    for (auto& c : r) after_schema += c + "\n";
  EXPECT_EQ(after_schema, before_schema);
  EXPECT_EQ(sql.value("PRAGMA schema_version"), before_version);
  EXPECT_EQ(sql.value("SELECT count(*) FROM ai_settings"), "1");
  EXPECT_EQ(sql.value("SELECT name FROM profiles"), "P");
}

TEST(StoreSchema, OldStoreGainsMissingColumnsWithTheirDefaults) {
  TempEnv env;
  auto dir = env.data_home() / "com.sarovel.dev";
  std::filesystem::create_directories(dir);
  {
    // A store of an early version: no added columns, no later tables.
    Sql old(dir / "sarovel.db", false);
    old.exec(R"sql(
      CREATE TABLE profiles (id TEXT PRIMARY KEY, name TEXT NOT NULL, git_name TEXT NOT NULL,
        git_email TEXT NOT NULL, github_username TEXT, is_default INTEGER NOT NULL DEFAULT 0,
        created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
      CREATE TABLE repositories (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE,
        remote_url TEXT, profile_id TEXT, last_opened INTEGER NOT NULL, created_at INTEGER NOT NULL,
        FOREIGN KEY (profile_id) REFERENCES profiles(id) ON DELETE SET NULL);
      CREATE TABLE integrations (id TEXT PRIMARY KEY, integration_type TEXT NOT NULL,
        owner_profile_id TEXT NOT NULL, username TEXT, organization TEXT, created_at INTEGER NOT NULL,
        FOREIGN KEY (owner_profile_id) REFERENCES profiles(id) ON DELETE CASCADE);
      INSERT INTO profiles VALUES ('p1', 'Work', 'Ann', 'ann@x', 'ann-gh', 1, 5, 5);
      INSERT INTO repositories VALUES ('r1', 'one', '/src/one', NULL, 'p1', 50, 5);
      INSERT INTO integrations VALUES ('i1', 'github', 'p1', 'ann-gh', NULL, 5);
    )sql");
  }
  auto db = db::Database::open(dir);
  ASSERT_TRUE(db.ok()) << db.error();
  Sql sql((*db)->file());
  EXPECT_EQ(columns_of(sql, "profiles"),
            (Columns{"id", "name", "git_name", "git_email", "github_username", "is_default", "created_at",
                     "updated_at", "azure_username", "azure_organization", "azure_project", "gitlab_username",
                     "bitbucket_username", "workspace_path"}));
  EXPECT_EQ(columns_of(sql, "repositories"), expected_tables().at("repositories"));
  EXPECT_EQ(columns_of(sql, "integrations"),
            (Columns{"id", "integration_type", "owner_profile_id", "username", "organization", "created_at",
                     "auth_method", "ssh_key_path", "gpg_sign_commits", "gpg_key_id", "base_url"}));
  EXPECT_EQ(sql.rows("SELECT is_open, collection_id, tab_order, issue_tracker FROM repositories"),
            (std::vector<Columns>{{"1", "NULL", "0", "NULL"}}));
  EXPECT_EQ(sql.rows("SELECT auth_method, ssh_key_path, gpg_sign_commits, gpg_key_id, base_url FROM integrations"),
            (std::vector<Columns>{{"https_token", "NULL", "0", "NULL", "NULL"}}));
  for (const auto& [name, cols] : expected_tables()) EXPECT_FALSE(columns_of(sql, name).empty()) << name;

  // The old rows read through the store like new ones.
  auto repo = (*db)->get_repository("r1");
  ASSERT_TRUE(repo.ok()) << repo.error();
  ASSERT_TRUE(repo->has_value());
  EXPECT_TRUE((*repo)->is_open);
  auto profile = (*db)->get_profile("p1");
  ASSERT_TRUE(profile.ok() && profile->has_value());
  EXPECT_EQ((*profile)->github_username, "ann-gh");
  EXPECT_TRUE((*profile)->is_default);
}

TEST(StoreSchema, FailedOpenIsAnError) {
  TempEnv env;
  auto dir = env.root() / "app";
  std::filesystem::create_directories(dir);
  {
    std::ofstream f(dir / "sarovel.db");
    f << "this is not a database, but it is long enough to have a header of sorts..............";
  }
  auto db = db::Database::open(dir);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "file is not a database");
}

class StoreKeys : public StoreFixture {};

TEST_F(StoreKeys, DeletingAProfileCascadesAndReleasesItsRepositories) {
  auto p = create_profile("Work");
  auto other = create_profile("Home");
  auto coll = ok("create_collection", R"({"profileId":")" + p + R"(","name":"Apps"})")["id"].get<std::string>();
  auto repo = add_repo("r1", "/src/r1", p);
  ASSERT_TRUE(ok("set_repository_collection", R"({"repoId":"r1","collectionId":")" + coll + "\"}").get<bool>());
  sql_->exec("INSERT INTO integrations (id, integration_type, owner_profile_id, created_at) VALUES ('i1', 'github', '" +
             p + "', 1)");
  sql_->exec("INSERT INTO profile_integrations VALUES ('" + p + "', 'i1'), ('" + other + "', 'i1')");
  sql_->exec("INSERT INTO remote_integrations VALUES ('r1', 'origin', 'i1')");

  testing::internal::CaptureStderr();  // warnings for the secrets that were never stored
  EXPECT_TRUE(ok("delete_profile", R"({"id":")" + p + "\"}").get<bool>());
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(sql_->value("SELECT count(*) FROM collections"), "0");
  EXPECT_EQ(sql_->value("SELECT count(*) FROM integrations"), "0");
  EXPECT_EQ(sql_->value("SELECT count(*) FROM profile_integrations"), "0");
  EXPECT_EQ(sql_->value("SELECT count(*) FROM remote_integrations"), "0");
  EXPECT_EQ(sql_->rows("SELECT id, profile_id, collection_id FROM repositories"),
            (std::vector<Columns>{{"r1", "NULL", "NULL"}}));
  EXPECT_EQ(sql_->column("SELECT id FROM profiles"), Columns{other});
}

TEST_F(StoreKeys, RemovingARepositoryTakesItsOwnRowsWith) {
  add_repo("r1", "/src/r1");
  add_repo("r2", "/src/r2");
  auto p = create_profile("Work");
  sql_->exec("INSERT INTO integrations (id, integration_type, owner_profile_id, created_at) VALUES ('i1', 'gitlab', '" +
             p + "', 1)");
  sql_->exec(R"sql(
    INSERT INTO remote_integrations VALUES ('r1', 'origin', 'i1'), ('r2', 'origin', 'i1');
    INSERT INTO time_travel_snapshots (id, repo_id, stash_oid, timestamp) VALUES ('s1', 'r1', 'abc', 1), ('s2', 'r2', 'def', 1);
    INSERT INTO custom_actions (id, repo_id, name, command, created_at) VALUES
      ('a1', 'r1', 'one', 'status', 1), ('a2', NULL, 'all', 'log', 1), ('a3', 'r2', 'two', 'fetch', 1);
  )sql");

  EXPECT_TRUE(ok("remove_repository", R"({"id":"r1"})").is_null());

  EXPECT_EQ(sql_->column("SELECT id FROM repositories"), Columns{"r2"});
  EXPECT_EQ(sql_->column("SELECT repo_id FROM remote_integrations"), Columns{"r2"});
  EXPECT_EQ(sql_->column("SELECT id FROM time_travel_snapshots"), Columns{"s2"});
  EXPECT_EQ(sql_->column("SELECT id FROM custom_actions ORDER BY id"), (Columns{"a2", "a3"}));
  EXPECT_EQ(sql_->column("SELECT id FROM integrations"), Columns{"i1"});
}

TEST_F(StoreKeys, RowsNamingMissingParentsAreRefused) {
  add_repo("r1", "/src/r1");
  EXPECT_EQ(fails("set_repository_collection", R"({"repoId":"r1","collectionId":"nope"})"),
            "Error assigning collection: FOREIGN KEY constraint failed");
  EXPECT_EQ(fails("set_repo_profile", R"({"repoId":"r1","profileId":"nope"})"),
            "Error assigning profile: FOREIGN KEY constraint failed");
  EXPECT_EQ(fails("create_collection", R"({"profileId":"nope","name":"x"})"),
            "Error creating collection: FOREIGN KEY constraint failed");
  EXPECT_EQ(sql_->rows("SELECT profile_id, collection_id FROM repositories"),
            (std::vector<Columns>{{"NULL", "NULL"}}));

  models::Repository bad;
  bad.id = "r2";
  bad.name = "r2";
  bad.path = "/src/r2";
  bad.collection_id = "missing";
  auto stored = db_->upsert_repository(bad);
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "FOREIGN KEY constraint failed");

  EXPECT_EQ(sql_->exec_error("INSERT INTO ai_settings (id) VALUES (2)"), "CHECK constraint failed: id = 1");
}

TEST_F(StoreKeys, DeletingACollectionLeavesItsRepositoriesWithout) {
  auto p = create_profile("Work");
  auto coll = ok("create_collection", R"({"profileId":")" + p + R"(","name":"Apps"})")["id"].get<std::string>();
  add_repo("r1", "/src/r1", p);
  ok("set_repository_collection", R"({"repoId":"r1","collectionId":")" + coll + "\"}");
  // Deleted outside the command, so only the schema's rule acts.
  sql_->exec("DELETE FROM collections WHERE id = '" + coll + "'");
  EXPECT_EQ(sql_->value("SELECT collection_id FROM repositories"), "NULL");
}

}  // namespace
}  // namespace sarovel::test
