// The real server killed (kill -9) in the middle of a cherry-pick, a revert, a checkout, a
// rebase's checkout and a git-flow finish, started again on the same home and repository, and
// then asked to go on: what it does is checked with git.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/git_repo.h"
#include "support/served_binary.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::GitRepo;
using test::ServedBinary;

constexpr int kFiles = 40;

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string name_of(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "f%02d.txt", i);
  return buf;
}

class Interrupted : public ::testing::Test {
 protected:
  test::TempEnv env_;
  GitRepo repo_;

  fs::path log_path(const char* what) const { return env_.root() / (std::string(what) + ".log"); }

  // A server that stops at `point`, sent `command`, killed there.
  void kill_during(const std::string& point, const std::string& command, json args) {
    ServedBinary s(log_path("killed"), {{"SAROVEL_KILL_POINT", point}});
    ASSERT_TRUE(s.ready()) << s.output();
    args["repoId"] = open(s);
    s.send(command, args);
    ASSERT_TRUE(s.reached(point)) << s.output();
    s.kill9();
  }

  std::string open(ServedBinary& s) {
    auto r = s.call("open_repo", {{"path", repo_.path().string()}});
    EXPECT_TRUE(r.ok) << r.body.dump();
    return r.body.value("id", "");
  }

  std::string status() const { return repo_.git("status", "--porcelain", "--untracked-files=all"); }
  void expect_fsck_clean() const {
    auto r = repo_.run({"fsck", "--no-progress"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  // As time passes after a kill: the lock a dead process left is ten minutes old.
  void age(const fs::path& file) const {
    utimbuf t{std::time(nullptr) - 600, std::time(nullptr) - 600};
    ::utime(file.c_str(), &t);
  }
  // Changes of the user's own that no operation here may touch: an edit and a new file.
  void user_changes() const {
    repo_.write_file("mine.txt", "my edit\n");
    repo_.write_file("notes.txt", "untracked\n");
  }
  void expect_user_changes_kept() const {
    EXPECT_EQ(repo_.read_file("mine.txt"), "my edit\n");
    EXPECT_EQ(repo_.read_file("notes.txt"), "untracked\n");
    EXPECT_EQ(status(), " M mine.txt\n?? notes.txt\n");
  }
};

// Forty files on main; `other` edits every one of them in one commit.
std::string many_file_commit(GitRepo& r) {
  for (int i = 0; i < kFiles; ++i) r.write_file(name_of(i), "base " + std::to_string(i) + "\n");
  r.write_file("mine.txt", "mine\n");
  r.git("add", "-A");
  r.git("commit", "-q", "-m", "base");
  r.checkout_new_branch("other");
  for (int i = 0; i < kFiles; ++i) r.write_file(name_of(i), "other " + std::to_string(i) + "\n");
  r.git("add", "-A");
  r.git("commit", "-q", "-m", "edit every file\n\nwith a body");
  std::string id = r.head();
  r.checkout("main");
  r.commit_file("main.txt", "main\n", "main moves on");
  return id;
}

// A pick or revert killed while it wrote the work tree leaves git's lock and the state file but
// none of its change in the index, and the file it was writing cut short. Continue refuses as
// git does (no empty commit under the picked title); redo picks the commit again in full, skip
// and abort put the files back, the cut one too; the user's own changes stay either way.
TEST_F(Interrupted, PickKilledMidWayIsRefusedOnContinueAndRedoneOrSkipped) {
  struct Case {
    const char* name;
    const char* apply;
    const char* state_file;
    const char* resume;
    bool redo;
  };
  const Case cases[] = {
      {"pick, abort", "cherry_pick", "CHERRY_PICK_HEAD", "continue_cherry_pick", false},
      {"pick, redo", "cherry_pick", "CHERRY_PICK_HEAD", "continue_cherry_pick", true},
      {"revert, skip", "revert_commit", "REVERT_HEAD", "continue_revert", false},
      {"revert, redo", "revert_commit", "REVERT_HEAD", "continue_revert", true},
  };
  std::string picked = many_file_commit(repo_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool revert = std::string(c.apply) == "revert_commit";
    if (revert) {
      // The revert undoes the edit of every file, on the branch that has it.
      repo_.git("checkout", "-q", "-B", "rev", picked);
    } else {
      repo_.git("checkout", "-q", "main");
    }
    repo_.git("reset", "-q", "--hard");
    repo_.git("clean", "-qfd");
    user_changes();
    const std::string before = repo_.head();
    ASSERT_NO_FATAL_FAILURE(
        kill_during(revert ? "revert" : "cherry-pick", c.apply, {{"commitOid", picked}}));

    // The file being written at the kill: one still at its version before, cut short of the
    // operation's (a write in place stopped part way).
    int torn = -1;
    const std::string was = revert ? "other " : "base ", becomes = revert ? "base " : "other ";
    for (int i = 0; i < kFiles && torn < 0; ++i)
      if (repo_.read_file(name_of(i)) == was + std::to_string(i) + "\n") torn = i;
    ASSERT_GE(torn, 0) << "every file was written before the kill";
    repo_.write_file(name_of(torn), becomes.substr(0, 3));

    const fs::path lock = repo_.file(".git/index.lock");
    ASSERT_TRUE(fs::exists(lock));
    ASSERT_TRUE(repo_.exists(std::string(".git/") + c.state_file));
    EXPECT_EQ(repo_.head(), before);
    age(lock);

    ServedBinary s(log_path("again"));
    ASSERT_TRUE(s.ready()) << s.output();
    std::string id = open(s);
    auto removed = s.call("remove_index_lock", {{"repoId", id}});
    ASSERT_TRUE(removed.ok) << removed.body.dump();
    auto resumed = s.call(c.resume, {{"repoId", id}});
    ASSERT_FALSE(resumed.ok) << "an empty commit was made: " << repo_.git("log", "-1", "--stat");
    EXPECT_NE(resumed.body.get<std::string>().find("nothing added to commit"), std::string::npos)
        << resumed.body.dump();
    EXPECT_EQ(repo_.head(), before);

    if (c.redo) {
      auto redone = s.call(revert ? "redo_revert" : "redo_cherry_pick", {{"repoId", id}});
      ASSERT_TRUE(redone.ok) << redone.body.dump();
      EXPECT_EQ(redone.body, true);
      // The console names what was run: the commit picked (or reverted) again.
      auto log = s.call("get_command_log", nlohmann::json::object());
      ASSERT_TRUE(log.ok && !log.body.empty()) << log.body.dump();
      const auto& last = log.body.back();
      EXPECT_EQ(last["command"], revert ? "git revert" : "git cherry-pick") << last.dump();
      EXPECT_EQ(last["args"].dump(), "[\"" + picked.substr(0, 7) + "\"]") << last.dump();
      EXPECT_EQ(repo_.rev_parse("HEAD~1"), before);
      const std::string names = repo_.git("diff", "--name-only", "HEAD~1", "HEAD", "--");
      EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), kFiles) << names;
      if (revert) {
        EXPECT_EQ(repo_.read_file("f07.txt"), "base 7\n");
        EXPECT_EQ(trim(repo_.git("log", "-1", "--format=%s")), "Revert \"edit every file\"");
      } else {
        EXPECT_EQ(repo_.read_file("f07.txt"), "other 7\n");
        EXPECT_EQ(trim(repo_.git("log", "-1", "--format=%B")), "edit every file\n\nwith a body");
      }
    } else {
      auto skipped = s.call(revert ? "abort_revert" : "abort_cherry_pick", {{"repoId", id}});
      ASSERT_TRUE(skipped.ok) << skipped.body.dump();
      EXPECT_EQ(repo_.head(), before);
      EXPECT_EQ(repo_.read_file("f07.txt"), revert ? "other 7\n" : "base 7\n");
      EXPECT_EQ(repo_.read_file(name_of(torn)), was + std::to_string(torn) + "\n");
    }
    EXPECT_FALSE(repo_.exists(std::string(".git/") + c.state_file));
    expect_user_changes_kept();
    expect_fsck_clean();
  }
}

// Main has forty files; `wide` edits twenty, deletes ten, adds ten, has a file where main has a
// folder, and a folder where main has a link to a folder outside the work tree.
void wide_branches(GitRepo& r, const fs::path& outside) {
  for (int i = 0; i < kFiles; ++i) r.write_file(name_of(i), "main " + std::to_string(i) + "\n");
  r.write_file("mine.txt", "mine\n");
  r.write_file("dir/inner.txt", "inner\n");
  fs::create_directories(outside);
  std::ofstream(outside / "x") << "precious\n";
  fs::create_directory_symlink(outside, r.file("link"));
  r.git("add", "-A");
  r.git("commit", "-q", "-m", "main");
  r.checkout_new_branch("wide");
  for (int i = 0; i < 20; ++i) r.write_file(name_of(i), "wide " + std::to_string(i) + "\n");
  for (int i = 20; i < 30; ++i) r.delete_file(name_of(i));
  for (int i = 0; i < 10; ++i) r.write_file("new/n" + std::to_string(i) + ".txt", "new\n");
  r.delete_file("dir/inner.txt");
  fs::remove(r.file("dir"));
  r.write_file("dir", "now a file\n");
  fs::remove(r.file("link"));
  r.write_file("link/x", "wide x\n");
  r.git("add", "-A");
  r.git("commit", "-q", "-m", "wide");
  r.checkout("main");
}

// A checkout killed half-way leaves HEAD on main and files of both commits: the restarted
// server names it, refuses to start another over it, and finishes it (HEAD on the target) or
// goes back (HEAD and every file as before). The user's own changes stay either way.
TEST_F(Interrupted, CheckoutKilledMidWayIsFinishedOrUndone) {
  const fs::path outside = env_.root() / "outside";
  wide_branches(repo_, outside);
  const std::string main_tip = repo_.head(), wide_tip = repo_.rev_parse("wide");
  for (bool finish : {true, false}) {
    SCOPED_TRACE(finish ? "finish" : "back");
    repo_.git("checkout", "-q", "main");
    user_changes();
    ASSERT_NO_FATAL_FAILURE(kill_during("checkout", "checkout_branch", {{"branchName", "wide"}}));
    EXPECT_EQ(trim(repo_.git("symbolic-ref", "HEAD")), "refs/heads/main");
    EXPECT_NE(status(), " M mine.txt\n?? notes.txt\n") << "nothing was half-done";
    ASSERT_TRUE(repo_.exists(".git/sarovel-checkout"));

    ServedBinary s(log_path("again"));
    ASSERT_TRUE(s.ready()) << s.output();
    std::string id = open(s);
    auto found = s.call("get_interrupted_checkout", {{"repoId", id}});
    ASSERT_TRUE(found.ok) << found.body.dump();
    EXPECT_EQ(found.body, json({{"operation", "checkout"},
                                {"target", "wide"},
                                {"target_oid", wide_tip},
                                {"previous", "main"},
                                {"previous_oid", main_tip},
                                {"files", 44}}));
    auto again = s.call("checkout_branch", {{"repoId", id}, {"branchName", "wide"}});
    ASSERT_FALSE(again.ok);
    EXPECT_EQ(again.body,
              "Error checking out branch: The checkout of wide was interrupted: "
              "finish it or go back to main first");

    auto done = s.call("resolve_interrupted_checkout",
                       {{"repoId", id}, {"action", finish ? "finish" : "back"}});
    ASSERT_TRUE(done.ok) << done.body.dump();
    EXPECT_EQ(trim(repo_.git("symbolic-ref", "HEAD")),
              finish ? "refs/heads/wide" : "refs/heads/main");
    EXPECT_EQ(repo_.head(), finish ? wide_tip : main_tip);
    EXPECT_EQ(trim(repo_.git("rev-parse", "wide")), wide_tip);
    expect_user_changes_kept();
    if (finish) {
      EXPECT_EQ(repo_.read_file("dir"), "now a file\n");
      EXPECT_EQ(repo_.read_file("link/x"), "wide x\n");
    } else {
      EXPECT_EQ(repo_.read_file("dir/inner.txt"), "inner\n");
      EXPECT_TRUE(fs::is_symlink(repo_.file("link")));
    }
    std::ifstream kept(outside / "x");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "precious\n")
        << "nothing outside the work tree is touched";
    EXPECT_FALSE(repo_.exists(".git/sarovel-checkout"));
    EXPECT_TRUE(s.call("get_interrupted_checkout", {{"repoId", id}}).body.is_null());
    expect_fsck_clean();
    repo_.git("checkout", "-q", "--", "mine.txt");
    repo_.delete_file("notes.txt");
  }
}

// The file being written when the checkout was killed: one that still held main's version is
// cut short of the target's, as a write in place stopped part way leaves it (empty, or part of
// the target's bytes). Finish and back both rewrite it; a file that holds anything else is the
// user's and still stops both.
TEST_F(Interrupted, ACheckoutFileCutShortByTheKillIsRewritten) {
  struct Case {
    const char* name;
    const char* action;
    std::string cut;  // what the file is left holding; "" is the empty file
    bool refused;
  };
  const Case cases[] = {
      {"empty, finished", "finish", "", false},
      {"part of the target, finished", "finish", "oth", false},
      {"empty, back", "back", "", false},
      {"part of the target, back", "back", "other ", false},
      {"the user's own text", "finish", "my own words\n", true},
  };
  many_file_commit(repo_);
  const std::string main_tip = repo_.head(), other_tip = repo_.rev_parse("other");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    repo_.git("checkout", "-q", "-f", "main");
    ASSERT_NO_FATAL_FAILURE(kill_during("checkout", "checkout_branch", {{"branchName", "other"}}));
    int torn = -1;
    for (int i = 0; i < kFiles && torn < 0; ++i)
      if (repo_.read_file(name_of(i)) == "base " + std::to_string(i) + "\n") torn = i;
    ASSERT_GE(torn, 0) << "every file was written before the kill";
    repo_.write_file(name_of(torn), c.cut);

    ServedBinary s(log_path("again"));
    ASSERT_TRUE(s.ready()) << s.output();
    std::string id = open(s);
    auto done = s.call("resolve_interrupted_checkout", {{"repoId", id}, {"action", c.action}});
    if (c.refused) {
      ASSERT_FALSE(done.ok);
      EXPECT_EQ(done.body,
                "Error finishing the checkout: Files changed since the "
                "checkout began (" +
                    name_of(torn) +
                    "): keep a copy of them and "
                    "discard their changes first")
          << done.body.dump();
      EXPECT_EQ(repo_.read_file(name_of(torn)), c.cut);
      ASSERT_TRUE(s.call("resolve_interrupted_checkout", {{"repoId", id}, {"action", "back"}}).ok ==
                  false);
      repo_.git("checkout", "-q", "--", name_of(torn));
      ASSERT_TRUE(s.call("resolve_interrupted_checkout", {{"repoId", id}, {"action", "back"}}).ok);
      continue;
    }
    ASSERT_TRUE(done.ok) << done.body.dump();
    const bool finish = std::string(c.action) == "finish";
    EXPECT_EQ(repo_.head(), finish ? other_tip : main_tip);
    EXPECT_EQ(repo_.read_file(name_of(torn)),
              (finish ? "other " : "base ") + std::to_string(torn) + "\n");
    EXPECT_EQ(status(), "");
    EXPECT_FALSE(repo_.exists(".git/sarovel-checkout"));
    expect_fsck_clean();
  }
}

// A split of the work into commits killed after it wrote the index and before its branch moved:
// the index already holds every committed file as committed (no file reads as changed against
// it), and the next start moves the branch to the split's last commit, whichever comes first:
// the page's question about interrupted work, the status it reads as it opens the repository,
// or the user's next commit (which then goes on top of the split, holding only its own file).
TEST_F(Interrupted, SplitKilledBeforeItsBranchMovedIsFinishedOnRestart) {
  struct Case {
    const char* first_call;
    bool commit_after;
  };
  for (const Case& c : {Case{"get_interrupted_checkout", false}, Case{"get_repo_status", false},
                        Case{"create_commit", true}}) {
    SCOPED_TRACE(c.first_call);
    repo_ = GitRepo();
    repo_.git("config", "user.name", "Split Test");
    repo_.git("config", "user.email", "split@example.com");
    for (int i = 0; i < kFiles; ++i) repo_.write_file(name_of(i), "base\n");
    repo_.git("add", "-A");
    repo_.git("commit", "-q", "-m", "base");
    const std::string before = repo_.head();
    json first = json::array(), second = json::array();
    for (int i = 0; i < kFiles; ++i) {
      repo_.write_file(name_of(i), "edited " + std::to_string(i) + "\n");
      (i < kFiles / 2 ? first : second).push_back(name_of(i));
    }
    repo_.write_file("new.txt", "new\n");
    second.push_back("new.txt");
    const json groups = json::array({{{"message", "first half"}, {"files", first}},
                                     {{"message", "second half"}, {"files", second}}});
    ASSERT_NO_FATAL_FAILURE(
        kill_during("split", "execute_decomposed_commits", {{"groups", groups}}));
    EXPECT_EQ(repo_.head(), before);
    EXPECT_EQ(repo_.git("diff", "--name-only"), "") << "the index was not written first";
    EXPECT_TRUE(repo_.exists(".git/sarovel-split"));

    ServedBinary s(log_path("again"));
    ASSERT_TRUE(s.ready()) << s.output();
    std::string id = open(s);
    if (c.commit_after) {
      repo_.write_file("later.txt", "later\n");
      repo_.git("add", "later.txt");
      auto made = s.call("create_commit", {{"repoId", id}, {"message", "later"}});
      ASSERT_TRUE(made.ok) << made.body.dump();
      EXPECT_EQ(repo_.git("log", "--format=%s", before + "..HEAD"),
                "later\nsecond half\nfirst half\n");
      EXPECT_EQ(repo_.git("diff", "--name-only", "HEAD~1", "HEAD"), "later.txt\n");
    } else {
      auto found = s.call(c.first_call, {{"repoId", id}});
      ASSERT_TRUE(found.ok) << found.body.dump();
      if (std::string(c.first_call) == "get_repo_status") {
        EXPECT_EQ(found.body["staged_count"], 0) << found.body.dump();
        EXPECT_EQ(found.body["has_changes"], false) << found.body.dump();
      } else {
        EXPECT_TRUE(found.body.is_null());
      }
      EXPECT_EQ(repo_.rev_parse("HEAD~2"), before);
      EXPECT_EQ(repo_.git("log", "--format=%s", before + "..HEAD"), "second half\nfirst half\n");
    }
    EXPECT_EQ(trim(repo_.git("symbolic-ref", "HEAD")), "refs/heads/main");
    EXPECT_EQ(repo_.git("show", "HEAD:f03.txt"), "edited 3\n");
    EXPECT_EQ(repo_.git("show", "HEAD:new.txt"), "new\n");
    EXPECT_EQ(status(), "");
    EXPECT_FALSE(repo_.exists(".git/sarovel-split"));
    expect_fsck_clean();
  }
}

// The clean rebase (of a clean work tree) checks its result out once and then moves the
// branch: killed in that checkout, the branch still names the old tip; finishing moves it to
// the rebased one.
TEST_F(Interrupted, RebaseKilledInItsCheckoutIsFinished) {
  for (int i = 0; i < kFiles; ++i) repo_.write_file(name_of(i), "base\n");
  repo_.write_file("mine.txt", "mine\n");
  repo_.git("add", "-A");
  repo_.git("commit", "-q", "-m", "base");
  repo_.checkout_new_branch("topic");
  for (int i = 0; i < kFiles; ++i) repo_.write_file(name_of(i), "topic\n");
  repo_.git("add", "-A");
  repo_.git("commit", "-q", "-m", "topic edits");
  repo_.checkout("main");
  const std::string main_tip = repo_.commit_file("main.txt", "main\n", "main moves on");
  repo_.checkout("topic");
  const std::string old_tip = repo_.head();
  ASSERT_NO_FATAL_FAILURE(kill_during("checkout", "rebase_branch", {{"ontoBranch", "main"}}));
  EXPECT_EQ(repo_.head(), old_tip);

  ServedBinary s(log_path("again"));
  ASSERT_TRUE(s.ready()) << s.output();
  std::string id = open(s);
  auto found = s.call("get_interrupted_checkout", {{"repoId", id}});
  ASSERT_TRUE(found.ok) << found.body.dump();
  EXPECT_EQ(found.body["target"], "topic");
  EXPECT_EQ(found.body["previous_oid"], old_tip);
  auto done = s.call("resolve_interrupted_checkout", {{"repoId", id}, {"action", "finish"}});
  ASSERT_TRUE(done.ok) << done.body.dump();
  EXPECT_EQ(repo_.head(), found.body["target_oid"].get<std::string>());
  EXPECT_EQ(repo_.rev_parse("topic~1"), main_tip);
  EXPECT_EQ(trim(repo_.git("symbolic-ref", "HEAD")), "refs/heads/topic");
  EXPECT_EQ(repo_.read_file("f03.txt"), "topic\n");
  EXPECT_EQ(repo_.read_file("main.txt"), "main\n");
  EXPECT_EQ(status(), "");
  expect_fsck_clean();
}

// A release finish killed in one of its checkouts: the retry names the interrupted checkout
// (not the files it left as "uncommitted changes"); once it is resolved the finish runs again
// and recognises what the first run did (the merge into main, the tag on it) instead of failing
// on it. A finish of the branch that is gone then is refused before HEAD moves.
TEST_F(Interrupted, ReleaseFinishKilledInACheckoutResumes) {
  struct Case {
    const char* name;
    const char* point;  // the n-th checkout of the finish: 2 the merge into main, 3 develop's
    const char* action;
    bool tagged_before;
  };
  const Case cases[] = {
      {"merge into main, finished", "checkout@2", "finish", false},
      {"switch to develop, undone", "checkout@3", "back", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    repo_ = GitRepo();
    for (int i = 0; i < kFiles; ++i) repo_.write_file(name_of(i), "base\n");
    repo_.git("add", "-A");
    repo_.git("commit", "-q", "-m", "base");
    repo_.git("config", "gitflow.branch.master", "main");
    repo_.git("config", "gitflow.branch.develop", "develop");
    repo_.git("branch", "develop");
    repo_.git("checkout", "-q", "-b", "release/1.0", "develop");
    for (int i = 0; i < kFiles; ++i) repo_.write_file(name_of(i), "release\n");
    repo_.git("add", "-A");
    repo_.git("commit", "-q", "-m", "release 1.0");
    const std::string release_tip = repo_.head();
    repo_.checkout("main");
    const json finish_args = {{"version", "1.0"}};
    ASSERT_NO_FATAL_FAILURE(kill_during(c.point, "gitflow_finish_release", finish_args));
    EXPECT_EQ(repo_.run({"rev-parse", "-q", "--verify", "refs/tags/v1.0"}).exit_code == 0,
              c.tagged_before);

    ServedBinary s(log_path("again"));
    ASSERT_TRUE(s.ready()) << s.output();
    std::string id = open(s);
    json args = finish_args;
    args["repoId"] = id;
    auto refused = s.call("gitflow_finish_release", args);
    ASSERT_FALSE(refused.ok);
    EXPECT_NE(refused.body.get<std::string>().find("was interrupted"), std::string::npos)
        << refused.body.dump();
    auto resolved = s.call("resolve_interrupted_checkout", {{"repoId", id}, {"action", c.action}});
    ASSERT_TRUE(resolved.ok) << resolved.body.dump();
    EXPECT_EQ(status(), "");

    auto finished = s.call("gitflow_finish_release", args);
    ASSERT_TRUE(finished.ok) << finished.body.dump();
    EXPECT_EQ(finished.body, "develop");
    EXPECT_EQ(repo_.rev_parse("v1.0^{commit}"), repo_.rev_parse("main"));
    EXPECT_EQ(trim(repo_.git("rev-list", "--count", "--merges", "main")), "1");
    EXPECT_EQ(repo_.run({"merge-base", "--is-ancestor", release_tip, "develop"}).exit_code, 0);
    EXPECT_EQ(repo_.run({"rev-parse", "-q", "--verify", "refs/heads/release/1.0"}).exit_code, 1);
    EXPECT_EQ(trim(repo_.git("symbolic-ref", "HEAD")), "refs/heads/develop");
    EXPECT_EQ(status(), "");
    expect_fsck_clean();

    const std::string develop_tip = repo_.head();
    auto gone = s.call("gitflow_finish_release", args);
    ASSERT_FALSE(gone.ok);
    EXPECT_EQ(gone.body, "Branch 'release/1.0' not found");
    EXPECT_EQ(trim(repo_.git("symbolic-ref", "HEAD")), "refs/heads/develop");
    EXPECT_EQ(repo_.head(), develop_tip);
  }
}

// A merge killed while it wrote the work tree leaves MERGE_HEAD and git's lock but none of its
// result in the index: the abort puts back every file the merge wrote, and nothing else.
TEST_F(Interrupted, MergeKilledMidWayIsAbortedWithItsFiles) {
  many_file_commit(repo_);  // main and other have diverged: a real merge
  user_changes();
  const std::string before = repo_.head();
  ASSERT_NO_FATAL_FAILURE(kill_during("merge", "merge_branch", {{"branchName", "other"}}));
  ASSERT_TRUE(repo_.exists(".git/MERGE_HEAD"));
  ASSERT_NE(status(), " M mine.txt\n?? notes.txt\n") << "nothing was half-done";
  age(repo_.file(".git/index.lock"));

  ServedBinary s(log_path("again"));
  ASSERT_TRUE(s.ready()) << s.output();
  std::string id = open(s);
  ASSERT_TRUE(s.call("remove_index_lock", {{"repoId", id}}).ok);
  auto aborted = s.call("abort_merge", {{"repoId", id}});
  ASSERT_TRUE(aborted.ok) << aborted.body.dump();
  EXPECT_EQ(repo_.head(), before);
  EXPECT_FALSE(repo_.exists(".git/MERGE_HEAD"));
  EXPECT_EQ(repo_.read_file("f07.txt"), "base 7\n");
  expect_user_changes_kept();
  expect_fsck_clean();
}

}  // namespace
}  // namespace sarovel
