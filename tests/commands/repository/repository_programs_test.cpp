// Opening and refreshing a repository, the views that read it and the runs the page starts on
// a timer, all as the page asks for them through the dispatcher, run no program that the
// repository's own files name; what the user starts keeps git's hooks.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/database.h"
#include "services/history/graph_cache.h"
#include "services/repository/undo_service.h"
#include "support/app_store.h"
#include "support/harness.h"
#include "support/hostile_repo.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

using test::HostileRepo;

std::string q(const std::string& s) { return json::to_json(s); }

class RepositoryPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    test::open_app_store(env_, h_);
    h_.state().manage<services::UndoService>("undoService",
                                             std::make_shared<services::UndoService>());
    h_.state().manage<services::RepoCache>("cache", std::make_shared<services::RepoCache>());
  }

  std::string open(const HostileRepo& r) {
    auto row = h_.ok_json("open_repo", "{\"path\":" + q(r.path().string()) + "}");
    return row["id"].get<std::string>();
  }

  struct Step {
    const char* command;
    std::string args;
  };
  // Each step must answer and leave no mark. The tracked files are touched before each one, so
  // that git reads their content again instead of trusting the index.
  void expect_no_marks(const HostileRepo& r, const std::vector<Step>& steps) {
    for (const auto& s : steps) {
      r.touch_tracked();
      auto reply = h_.invoke(s.command, s.args);
      EXPECT_TRUE(reply.ok) << s.command << " " << s.args << " -> " << reply.body;
      EXPECT_EQ(r.marks(), "") << s.command << " " << s.args;
      r.clear_marks();
    }
  }

  test::TempEnv env_;
  test::Harness h_;
};

class RepositoryProgramsWithHooks : public RepositoryPrograms,
                                    public ::testing::WithParamInterface<HostileRepo::Hooks> {};

TEST_P(RepositoryProgramsWithHooks, OpeningRefreshingAndReadingRunNothingTheRepositoryNames) {
  HostileRepo r({GetParam(), true});
  const std::string id = open(r);
  EXPECT_EQ(r.marks(), "") << "open_repo";
  auto args = [&](const std::string& more = "") { return "{\"repoId\":" + q(id) + more + "}"; };
  const std::string head = ",\"commitOid\":" + q(r.head());
  const std::vector<Step> steps = {
      {"get_repo_status", args()},
      {"get_commit_graph", args()},
      {"get_branches", args()},
      {"get_remotes", args()},
      {"get_remote_auth_info", args(",\"remoteName\":\"origin\"")},
      {"get_working_file_diff", args(",\"filePath\":\"a.dat\",\"staged\":false")},
      {"get_working_file_diff", args(",\"filePath\":\"a.dat\",\"staged\":true")},
      {"get_line_staging_diff", args(",\"filePath\":\"a.dat\",\"staged\":false")},
      {"get_commit_diff", args(head)},
      {"get_file_diff", args(head + ",\"filePath\":\"a.dat\"")},
      {"get_file_at_commit", args(head + ",\"filePath\":\"a.dat\"")},
      {"get_conflict_content", args(",\"filePath\":\"c.txt\"")},
      {"is_rerere_enabled", args()},
      {"run_rerere", args()},
      {"get_file_blame", args(",\"filePath\":\"a.dat\"")},
      {"get_file_blame", args(head + ",\"filePath\":\"a.dat\"")},
      {"get_file_history", args(",\"filePath\":\"a.dat\"")},
      {"get_lfs_status", args()},
      {"list_lfs_files", args()},
      {"get_lfs_locks", args()},
      // The next refresh.
      {"get_repo_status", args()},
  };
  expect_no_marks(r, steps);

  // Without its merge driver, rerere leaves the conflict to the user instead of replaying what
  // the driver made of it.
  EXPECT_EQ(h_.invoke("run_rerere", args()).body, "[]");
  EXPECT_NE(r.repo().read_file("c.txt").find("<<<<<<<"), std::string::npos);
  // git's answer holds the conflict and nothing else: the filters' files read as committed.
  auto st = h_.ok_json("get_repo_status", args());
  EXPECT_EQ(st["staged_files"], json::Value::parse("[]"));
  EXPECT_EQ(st["unstaged_files"],
            json::Value::parse(R"([{"path":"c.txt","filename":"c.txt","status":"conflicted"}])"));
  EXPECT_EQ(r.marks(), "");
}

TEST_P(RepositoryProgramsWithHooks, ATimedSnapshotRunsNothingTheRepositoryNames) {
  HostileRepo r({GetParam(), false});
  // A change to a file with a filter and to one without, for the snapshot to keep.
  r.repo().write_file("a.dat", "alpha changed\n");
  r.repo().write_file("b.txt", "b changed\n");
  const std::string id = open(r);
  const std::string args = "{\"repoId\":" + q(id) + "}";
  expect_no_marks(r, {{"create_snapshot", args}});

  auto taken = h_.ok_json("get_snapshots", args);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]["files"], json::Value::parse(R"(["a.dat","b.txt"])"));
  // The filter's program did not run, and its absence did not stop git: the change is kept
  // as the work tree holds it.
  const std::string oid = taken[0]["stash_oid"].get<std::string>();
  EXPECT_EQ(r.repo().git("cat-file", "blob", oid + ":a.dat"), "alpha changed\n");
  EXPECT_EQ(r.marks(), "");
}

INSTANTIATE_TEST_SUITE_P(HooksInEitherPlace, RepositoryProgramsWithHooks,
                         ::testing::Values(HostileRepo::Hooks::InHooksPath,
                                           HostileRepo::Hooks::InGitDir));

TEST_F(RepositoryPrograms, WhatTheUserStartsStillRunsTheRepositorysHooks) {
  HostileRepo r({HostileRepo::Hooks::InHooksPath, false});
  const std::string id = open(r);
  const std::string args = "{\"repoId\":" + q(id) + "}";
  // Restoring a whole snapshot is a `git stash apply`: git's hooks take part in it.
  r.repo().write_file("b.txt", "kept\n");
  auto taken = h_.ok_json("create_snapshot", args);
  r.repo().write_file("b.txt", "b\n");
  r.clear_marks();
  auto restored =
      h_.invoke("restore_snapshot_all",
                "{\"repoId\":" + q(id) + ",\"stashOid\":" + q(taken["stash_oid"]) + "}");
  ASSERT_TRUE(restored.ok) << restored.body;
  EXPECT_EQ(r.repo().read_file("b.txt"), "kept\n");
  EXPECT_NE(r.marks().find("hook "), std::string::npos) << r.marks();

  r.repo().write_file("b.txt", "changed\n");
  ASSERT_TRUE(h_.invoke("stage_files", "{\"repoId\":" + q(id) + ",\"paths\":[\"b.txt\"]}").ok);
  auto made = h_.invoke("create_commit",
                        "{\"repoId\":" + q(id) + ",\"message\":\"m\",\"description\":null}");
  ASSERT_TRUE(made.ok) << made.body;
  r.clear_marks();
  // The undo is a `git reset` of the system git: git's reference-transaction hook fires.
  auto undone = h_.invoke("undo_last_operation", "{\"repoId\":" + q(id) + "}");
  ASSERT_TRUE(undone.ok) << undone.body;
  EXPECT_NE(r.marks().find("hook reference-transaction\n"), std::string::npos) << r.marks();
}

}  // namespace
}  // namespace sarovel
