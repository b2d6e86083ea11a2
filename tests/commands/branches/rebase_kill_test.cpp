// Rebases interrupted by a kill of the server: the real binary in loopback mode, killed with
// SIGKILL at a named moment, started again, and the rebase continued or aborted through its
// commands; every outcome checked with git (fsck, log, the files on disk).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "db/database.h"
#include "platform/process.h"
#include "shell/native_shell_support.h"
#include "support/git_repo.h"
#include "support/served_binary.h"
#include "support/temp_env.h"

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  return ServedBinary::wait_for(done, limit);
}

class RebaseKill : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_);
    repo_.git("config", "user.name", "Test User");
    repo_.git("config", "user.email", "test@example.com");
  }
  std::string add_row() {
    auto d = db::Database::open(env_.data_home() / "com.sarovel.dev");
    if (!d.ok()) throw std::runtime_error(d.error());
    models::Repository row;
    row.id = "row-1";
    row.name = "r";
    row.path = repo_.path().string();
    auto up = (*d)->upsert_repository(row);
    if (!up) throw std::runtime_error(up.error());
    return up->id;
  }
  std::map<std::string, std::string> server_env(const std::string& pause = "") {
    std::map<std::string, std::string> e = {{"TMPDIR", tmp_.string()},
                                            {"SAROVEL_TEST_PAUSE_MARKER", marker_.string()}};
    if (!pause.empty()) e["SAROVEL_TEST_PAUSE"] = pause;
    return e;
  }
  nlohmann::json args(const std::string& id, nlohmann::json more = nlohmann::json::object()) {
    more["repoId"] = id;
    return more;
  }
  bool rebasing() const {
    return fs::exists(repo_.path() / ".git/rebase-merge") ||
           fs::exists(repo_.path() / ".git/rebase-apply");
  }
  std::string subjects(const std::string& range) { return repo_.git("log", "--format=%s", range); }
  void expect_fsck_clean() {
    auto r = platform::run_process({"git", "-C", repo_.path().string(), "fsck", "--no-progress"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
  }

  TempEnv env_;
  GitRepo repo_;
  fs::path tmp_ = env_.root() / "tmp";
  fs::path marker_ = env_.root() / "paused";
};

// git writes a step into `done` before it picks it; the server killed in the middle of the run
// takes git's standard error with it, and git dies at its next line ("Rebasing (3/4)"), after the
// step was marked and before it was picked. The continue after the restart picks it all the
// same: every planned commit is there, its file in HEAD and on disk.
TEST_F(RebaseKill, AKillDuringTheInteractiveRebaseLosesNoCommit) {
  repo_.commit_file("a.txt", "a\n", "base");
  repo_.checkout_new_branch("work");
  std::vector<std::string> ids;
  for (int i = 1; i <= 4; ++i)
    ids.push_back(repo_.commit_file(std::to_string(i) + ".txt", std::to_string(i) + "\n",
                                    "c" + std::to_string(i)));
  repo_.checkout("main");
  repo_.commit_file("m.txt", "m\n", "main");
  repo_.checkout("work");
  // The moment: the second pick's commit is made, and git waits in its post-commit hook until
  // the server is gone.
  fs::path hook = repo_.path() / ".git/hooks/post-commit";
  std::ofstream(hook) << "#!/bin/sh\n"
                         "n=$(grep -c . \"$(git rev-parse --git-dir)/rebase-merge/done\")\n"
                         "[ \"$n\" = 2 ] || exit 0\n"
                         "echo $PPID > '"
                      << (env_.root() / "git.pid").string()
                      << "'\n"
                         "while kill -0 $(cat '"
                      << (env_.root() / "server.pid").string()
                      << "') 2>/dev/null; do sleep 0.05; done\n";
  fs::permissions(hook, fs::perms::owner_all);
  auto id = add_row();

  ServedBinary first(env_.root() / "server.log", server_env());
  ASSERT_TRUE(first.ready()) << first.output();
  auto plan = nlohmann::json::array();
  for (size_t i = 0; i < ids.size(); ++i)
    plan.push_back({{"action", "pick"}, {"oid", ids[i]}, {"message", "c" + std::to_string(i + 1)}});
  std::ofstream(env_.root() / "server.pid") << first.pid();
  first.send("start_interactive_rebase", args(id, {{"onto", "main"}, {"plan", plan}}));
  ASSERT_TRUE(wait_for([&] { return fs::exists(env_.root() / "git.pid"); })) << first.output();
  first.kill9();
  // git goes on after the hook and dies at its next line to the closed pipe.
  std::string git_pid = read_file(env_.root() / "git.pid");
  ASSERT_TRUE(wait_for([&] { return ::kill(std::stoi(git_pid), 0) != 0; }));
  ASSERT_TRUE(rebasing()) << "the kill left no rebase in progress";
  fs::remove(hook);
  // What the kill leaves: the third step marked as taken, its commit nowhere.
  auto done = read_file(repo_.path() / ".git/rebase-merge/done");
  ASSERT_NE(done.find(ids[2]), std::string::npos) << done;
  ASSERT_EQ(repo_.git("log", "-1", "--format=%s"), "c2\n");
  ASSERT_FALSE(fs::exists(repo_.path() / "3.txt"));

  ServedBinary second(env_.root() / "server.log", server_env());
  ASSERT_TRUE(second.ready()) << second.output();
  auto cont = second.call("continue_rebase", args(id));
  ASSERT_TRUE(cont.ok) << cont.body.dump();
  EXPECT_EQ(cont.body, true);
  EXPECT_FALSE(rebasing());
  EXPECT_EQ(subjects("main..work"), "c4\nc3\nc2\nc1\n");
  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(fs::exists(repo_.path() / (std::to_string(i) + ".txt"))) << i;
    EXPECT_EQ(repo_.git("show", "HEAD:" + std::to_string(i) + ".txt"), std::to_string(i) + "\n");
  }
  EXPECT_EQ(repo_.git("status", "--porcelain"), "");
  expect_fsck_clean();
}

// The in-process replay killed between its steps, its step counter cut short (as a kill inside
// libgit2's rewrite of it leaves it) and the index lock left behind: abort changes nothing while
// the lock is there, then gives everything back; a continue of the same state finishes.
TEST_F(RebaseKill, AReplayKilledAtTheIndexLockCanBeAbortedOrContinued) {
  for (bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "abort" : "continue");
    GitRepo r;
    r.git("config", "user.name", "Test User");
    r.git("config", "user.email", "test@example.com");
    std::swap(repo_, r);
    repo_.commit_file("c.txt", "base\n", "base");
    repo_.checkout_new_branch("work");
    repo_.commit_file("1.txt", "1\n", "one");
    repo_.commit_file("2.txt", "2\n", "two");
    repo_.commit_file("c.txt", "work\n", "clash");
    auto tip = repo_.head();
    repo_.checkout("main");
    repo_.commit_file("c.txt", "main\n", "main clash");
    repo_.checkout("work");
    auto id = add_row();
    fs::remove(marker_);

    ServedBinary first(env_.root() / "server.log", server_env("rebase-step"));
    ASSERT_TRUE(first.ready()) << first.output();
    // The third step conflicts, so the replay runs on disk; it pauses after its first step is
    // applied and before it is committed.
    first.send("rebase_branch", args(id, {{"ontoBranch", "main"}}));
    ASSERT_TRUE(wait_for([&] { return fs::exists(marker_); })) << first.output();
    ASSERT_EQ(read_file(repo_.path() / ".git/rebase-merge/msgnum"), "1\n");
    first.kill9();
    std::ofstream(repo_.path() / ".git/rebase-merge/msgnum", std::ios::trunc).close();
    std::ofstream(repo_.path() / ".git/index.lock").close();
    auto head_before = repo_.git("rev-parse", "HEAD");
    auto files_before = repo_.git("ls-files", "-s");

    ServedBinary second(env_.root() / "server.log", server_env());
    ASSERT_TRUE(second.ready()) << second.output();
    auto refused = second.call(abort ? "abort_rebase" : "continue_rebase", args(id));
    EXPECT_FALSE(refused.ok) << refused.body.dump();
    EXPECT_NE(refused.body.get<std::string>().find("index.lock"), std::string::npos)
        << refused.body.dump();
    EXPECT_EQ(repo_.git("rev-parse", "HEAD"), head_before) << "nothing moves while locked";
    EXPECT_EQ(repo_.git("rev-parse", "work"), tip + "\n");
    fs::remove(repo_.path() / ".git/index.lock");
    EXPECT_EQ(repo_.git("ls-files", "-s"), files_before);

    if (abort) {
      auto done = second.call("abort_rebase", args(id));
      ASSERT_TRUE(done.ok) << done.body.dump();
      EXPECT_FALSE(rebasing());
      EXPECT_EQ(repo_.git("symbolic-ref", "HEAD"), "refs/heads/work\n");
      EXPECT_EQ(repo_.head(), tip);
      EXPECT_EQ(repo_.git("status", "--porcelain"), "");
      EXPECT_EQ(read_file(repo_.path() / "c.txt"), "work\n");
    } else {
      // The third step conflicts again: resolved and continued, the rebase ends with all three.
      auto cont = second.call("continue_rebase", args(id));
      ASSERT_TRUE(cont.ok) << cont.body.dump();
      EXPECT_EQ(cont.body, false);
      std::ofstream(repo_.path() / "c.txt", std::ios::trunc) << "both\n";
      repo_.git("add", "c.txt");
      cont = second.call("continue_rebase", args(id));
      ASSERT_TRUE(cont.ok) << cont.body.dump();
      EXPECT_EQ(cont.body, true);
      EXPECT_FALSE(rebasing());
      EXPECT_EQ(subjects("main..work"), "clash\ntwo\none\n");
      EXPECT_EQ(repo_.git("status", "--porcelain"), "");
    }
    expect_fsck_clean();
  }
}

// What a killed server left in the temporary folder goes at the next start, and what earlier
// versions left there a day ago; a folder of a living process, a link, and a file of today stay.
TEST_F(RebaseKill, AStartRemovesWhatAKilledProcessLeft) {
  fs::path dead = tmp_ / "sarovel-999999999-abcdef";  // beyond any pid the kernel gives
  fs::path alive = tmp_ / ("sarovel-" + std::to_string(::getpid()) + "-abcdef");
  fs::path other = tmp_ / "sarovel_rebase_abcdef";
  fs::path outside = env_.root() / "outside";
  for (const auto& d : {dead, alive, outside}) {
    fs::create_directories(d);
    std::ofstream(d / "f") << "x";
  }
  std::ofstream(other) << "x";
  // Left by a version before the private folder, two days ago.
  fs::path legacy = tmp_ / "sarovel_rebase_ghijkl";
  std::ofstream(legacy) << "pick x\n";
  fs::last_write_time(legacy, fs::file_time_type::clock::now() - std::chrono::hours(48));
  fs::create_directory_symlink(outside, tmp_ / "sarovel-999999998-abcdef");
  fs::create_directory_symlink(outside, dead / "link");

  ServedBinary s(env_.root() / "server.log", server_env());
  ASSERT_TRUE(s.ready()) << s.output();
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(alive / "f"));
  EXPECT_TRUE(fs::exists(other)) << "one of this day may still be in use";
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_TRUE(fs::is_symlink(tmp_ / "sarovel-999999998-abcdef"));
  EXPECT_TRUE(fs::exists(outside / "f")) << "a link inside was followed";
  s.kill9();
}

}  // namespace
}  // namespace sarovel::test
