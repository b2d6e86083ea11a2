// Bisect as the page drives it: sixteen commits searched to the one that broke them, in the
// main work tree and in a linked worktree; the culprit only once git names it; refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "ipc/json.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

using test::GitRepo;

struct Fixture {
  test::TempEnv env;
  test::Harness h;
  std::shared_ptr<db::Database> db;
  GitRepo repo;
  std::string id;
  std::vector<std::string> commits;  // commits[i] holds the value i + 1

  Fixture() {
    auto d = db::Database::open(env.data_home() / "com.sarovel.dev");
    if (!d) throw std::runtime_error(d.error());
    db = *d;
    h.state().manage<db::Database>("db", db);
    id = add(repo.path(), "main");
    repo.use_fixed_dates();
    for (int i = 1; i <= 16; ++i)
      commits.push_back(
          repo.commit_file("value", std::to_string(i) + "\n", "value " + std::to_string(i)));
  }
  std::string add(const std::filesystem::path& path, const char* name) {
    models::Repository row;
    row.id = name;
    row.name = name;
    row.path = path.string();
    auto up = db->upsert_repository(row);
    if (!up) throw std::runtime_error(up.error());
    return up->id;
  }
  json::Value call(const char* command, const std::string& repo_id, const std::string& extra = "") {
    return h.ok_json(command, R"({"repoId":")" + repo_id + "\"" + extra + "}");
  }
};

// Marks each commit under test by its content (broken from the 11th on) until git names the
// culprit; the answer after each step, and the number of marks made.
struct Search {
  json::Value last;
  int marks = 0;
};
Search search(Fixture& f, const std::string& repo_id, const GitRepo& where) {
  auto state = f.call(
      "bisect_start", repo_id,
      R"(,"badCommit":")" + f.commits.back() + R"(","goodCommit":")" + f.commits.front() + "\"");
  EXPECT_TRUE(state["is_active"].get<bool>());
  EXPECT_EQ(state["steps_remaining"].get<int>(), 4);  // 15 commits left in question
  EXPECT_EQ(state["total_steps"].get<int>(), 5);
  Search s;
  while (state["result_commit"].is_null() && s.marks < 20) {
    // what git checks out is under test, never a culprit
    auto current = state["current_commit"].get<std::string>();
    int value = std::stoi(where.git("show", current + ":value"));
    int before = state["steps_remaining"].get<int>();
    state = f.call(value >= 11 ? "bisect_bad" : "bisect_good", repo_id, R"(,"commit":null)");
    ++s.marks;
    if (state["result_commit"].is_null()) EXPECT_LT(state["steps_remaining"].get<int>(), before);
  }
  s.last = state;
  return s;
}

TEST(BisectCommands, FindsTheCommitThatBrokeTheValue) {
  Fixture f;
  auto s = search(f, f.id, f.repo);
  EXPECT_EQ(s.last["result_commit"].get<std::string>(), f.commits[10]);
  EXPECT_EQ(s.last["result_short_oid"].get<std::string>(), f.commits[10].substr(0, 7));
  EXPECT_EQ(s.last["result_message"].get<std::string>(), "value 11");
  EXPECT_LE(s.marks, 4);
  // a reload names the same culprit, from git's log
  auto again = f.call("get_bisect_state", f.id);
  EXPECT_EQ(again["result_commit"].get<std::string>(), f.commits[10]);
  EXPECT_EQ(again["result_message"].get<std::string>(), "value 11");
  EXPECT_EQ(again["good_commits"][0].get<std::string>(), f.commits.front());
  EXPECT_TRUE(f.h.invoke("bisect_reset", R"({"repoId":")" + f.id + "\"}").ok);
  EXPECT_FALSE(f.call("get_bisect_state", f.id)["is_active"].get<bool>());
  EXPECT_EQ(f.repo.head(), f.commits.back());
}

TEST(BisectCommands, ALinkedWorktreeSearchesOnItsOwn) {
  Fixture f;
  auto wt = f.env.root() / "linked";
  f.repo.git("worktree", "add", "-q", "--detach", wt.string(), "HEAD");
  auto wt_id = f.add(wt, "linked");
  auto s = search(f, wt_id, f.repo);
  EXPECT_EQ(s.last["result_commit"].get<std::string>(), f.commits[10]);
  EXPECT_FALSE(f.call("get_bisect_state", f.id)["is_active"].get<bool>())
      << "the main work tree has no search";
  EXPECT_TRUE(f.call("get_bisect_state", wt_id)["is_active"].get<bool>());
}

TEST(BisectCommands, Refusals) {
  Fixture f;
  struct Case {
    const char* command;
    std::string extra;
    std::string message;
  };
  const std::vector<Case> cases{
      {"bisect_start", R"(,"badCommit":"-x")", "Failed to mark bad commit: Invalid revision: -x"},
      {"bisect_start", R"(,"badCommit":"HEAD","goodCommit":"--term-good=x")",
       "Failed to mark good commit: Invalid revision: --term-good=x"},
      {"bisect_start", R"(,"goodCommit":"no-such")",
       "Failed to mark good commit: Invalid revision: no-such"},
      {"bisect_good", R"(,"commit":"--help")",
       "Failed to mark commit as good: Invalid revision: --help"},
  };
  for (auto& c : cases) {
    auto r = f.h.invoke(c.command, R"({"repoId":")" + f.id + "\"" + c.extra + "}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, c.message);
    EXPECT_FALSE(f.call("get_bisect_state", f.id)["is_active"].get<bool>()) << c.extra;
  }
  auto missing = f.h.invoke("get_bisect_state", R"({"repoId":"nope"})");
  EXPECT_EQ(missing.body, "Repository not found");
  // marking with no search under way is git's refusal
  auto r = f.h.invoke("bisect_skip", R"({"repoId":")" + f.id + "\"}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body.rfind("Failed to skip commit: Git command failed: ", 0), 0u) << r.body;
}

}  // namespace
}  // namespace sarovel
