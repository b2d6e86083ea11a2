#pragma once
// A real sarovel.db in a temporary application-data folder, the commands behind the
// dispatcher harness, and an in-memory credential store in place of the Secret Service.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/database.h"
#include "platform/credential_store.h"
#include "services/history/graph_cache.h"
#include "support/app_store.h"
#include "support/harness.h"
#include "support/temp_env.h"

namespace sarovel::test {

// A second connection to a store file, for arranging fixtures and looking at rows directly.
class Sql {
 public:
  explicit Sql(const std::filesystem::path& file, bool foreign_keys = true) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + file.string());
    sqlite3_busy_timeout(db_, 5000);
    if (foreign_keys) exec("PRAGMA foreign_keys=ON");
  }
  ~Sql() { sqlite3_close_v2(db_); }
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;

  sqlite3* handle() { return db_; }

  void exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string text = msg ? msg : "?";
      sqlite3_free(msg);
      throw std::runtime_error("SQL failed: " + text + " in: " + sql);
    }
  }

  // The error text of a statement that must fail, or empty when it succeeded.
  std::string exec_error(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return "";
    std::string text = msg ? msg : "?";
    sqlite3_free(msg);
    return text;
  }

  // Every row, each column as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQL failed: ") + sqlite3_errmsg(db_) + " in: " + sql);
    std::vector<std::vector<std::string>> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const unsigned char* t = sqlite3_column_text(s, i);
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(s);
    return out;
  }

  // The first column of every row.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    for (auto& r : rows(sql)) out.push_back(r.at(0));
    return out;
  }

  std::string value(const std::string& sql) {
    auto r = rows(sql);
    if (r.empty()) return "<no row>";
    return r.at(0).at(0);
  }

 private:
  sqlite3* db_ = nullptr;
};

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::set_credential_store(creds_);
    app_dir_ = env_.data_home() / "com.sarovel.dev";
    db_ = open_app_store(env_, h_);
    h_.state().manage<services::RepoCache>("cache", cache_);
    sql_ = std::make_unique<Sql>(db_->file());
  }
  void TearDown() override { platform::set_credential_store(previous_); }

  // Invokes a command that must succeed; its JSON answer parsed.
  json::Value ok(const std::string& name, const std::string& args = "{}") {
    auto r = h_.invoke(name, args);
    EXPECT_TRUE(r.ok) << name << " " << args << " -> " << r.body;
    if (!r.ok) return json::Value();
    return json::Value::parse(r.body);
  }
  // Invokes a command that must fail; its error text.
  std::string fails(const std::string& name, const std::string& args = "{}") {
    auto r = h_.invoke(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args << " -> " << r.body;
    return r.body;
  }

  std::string create_profile(const std::string& name) {
    auto p = ok("create_profile", R"({"input":{"name":")" + name + R"(","git_name":"G","git_email":"g@x"}})");
    return p.value("id", std::string());
  }

  // A repository row stored through the store, as opening a repository does.
  std::string add_repo(const std::string& id, const std::string& path, std::optional<std::string> profile = {},
                       int64_t last_opened = 100, int32_t tab_order = 0) {
    models::Repository r;
    r.id = id;
    r.name = id;
    r.path = path;
    r.profile_id = std::move(profile);
    r.last_opened = last_opened;
    r.is_open = true;
    r.tab_order = tab_order;
    auto stored = db_->upsert_repository(r);
    EXPECT_TRUE(stored.ok()) << stored.error();
    return stored.ok() ? stored->id : std::string();
  }

  TempEnv env_;
  std::shared_ptr<platform::MemoryCredentialStore> creds_ = std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<platform::CredentialStore> previous_;
  std::filesystem::path app_dir_;
  std::shared_ptr<db::Database> db_;
  std::unique_ptr<Sql> sql_;
  std::shared_ptr<services::RepoCache> cache_ = std::make_shared<services::RepoCache>();
  Harness h_;
};

}  // namespace sarovel::test
