#pragma once
// A store, the managed state and a repository row for the branch, merge and conflict commands,
// with helpers that ask git itself what happened.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "services/history/graph_cache.h"
#include "services/repository/undo_service.h"
#include "services/system_git/command_log.h"
#include "support/app_store.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/temp_env.h"

namespace sarovel::test {

inline std::string jq(const std::string& s) { return json::to_json(s); }

inline void set_identity(const GitRepo& r) {
  r.git("config", "user.name", "Test User");
  r.git("config", "user.email", "test@example.com");
}

class BranchMergeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_app_store(env_, h_);
    undo_ = std::make_shared<services::UndoService>();
    h_.state().manage<services::UndoService>("undoService", undo_);
    cache_ = std::make_shared<services::RepoCache>();
    h_.state().manage<services::RepoCache>("cache", cache_);
    command_log::clear_command_log();
  }

  std::string add_row(const GitRepo& r) {
    set_identity(r);
    models::Repository row;
    row.id = "row-" + std::to_string(++rows_);
    row.name = "r";
    row.path = r.path().string();
    auto up = db_->upsert_repository(row);
    if (!up) throw std::runtime_error(up.error());
    return up->id;
  }

  // The command's answer; the JSON args are the repoId followed by `more` (",\"k\":v...").
  ipc::Reply call(const std::string& name, const std::string& repo_id,
                  const std::string& more = "") {
    return h_.invoke(name, "{\"repoId\":" + jq(repo_id) + more + "}");
  }
  json::Value ok(const std::string& name, const std::string& repo_id,
                 const std::string& more = "") {
    auto r = call(name, repo_id, more);
    EXPECT_TRUE(r.ok) << name << ": " << r.body;
    if (!r.ok) return json::Value();
    return json::Value::parse(r.body);
  }
  models::CommandLogEntry last_log() {
    auto log = command_log::get_command_log();
    if (log.empty()) throw std::runtime_error("empty command log");
    return log.back();
  }

  TempEnv env_;
  Harness h_;
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<services::UndoService> undo_;
  std::shared_ptr<services::RepoCache> cache_;
  int rows_ = 0;
};

}  // namespace sarovel::test
