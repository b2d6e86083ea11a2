// Staging and unstaging everything against `git add -A` and `git reset -q`: each case builds the
// same work tree twice, git runs in one copy and the service in the other, and the two
// repositories must then hold the same index and the same status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/repository/git_service.h"
#include "services/repository/working_tree_fixture.h"
#include "services/system_git/git_executable.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using services::GitService;
using test::wt::Repo;

// What git itself says about a repository after the operation: every index entry (mode, id,
// stage, path), the status with untracked and ignored files, the entries whose recorded file
// data no longer fits the file (an index left like that makes every later status read files
// again), and whether a merge is still in progress.
std::string snapshot(const Repo& r, const fs::path& dir) {
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    auto out = test::wt::run(args, dir);
    return out.out;
  };
  std::string s = "index:\n" + git({"ls-files", "-s", "-z"});
  s +=
      "\nstatus:\n" + git({"status", "--porcelain=v2", "-z", "--untracked-files=all", "--ignored"});
  s += "\nstale:\n" + git({"diff-files", "--name-only", "-z"});
  s += "\nmerging: ";
  s += fs::exists(r.path() / ".git" / "MERGE_HEAD") ? "yes" : "no";
  return s;
}

void make_executable(const Repo& r, const std::string& rel) {
  ::chmod((r.path() / rel).c_str(), 0755);
}

void commit_all(const Repo& r) {
  r.git({"add", "-A"});
  r.git({"commit", "-q", "-m", "base"});
}

struct Case {
  const char* name;
  // Builds the work tree; gives the folder the operations run in (the work tree itself unless
  // the case is about another one).
  std::function<fs::path(Repo&)> build;
  // A case that needs a HEAD commit to unstage to.
  bool unstage = true;
  // libgit2 alone can match git here; it can't run filter drivers and refuses repositories
  // inside the work tree.
  bool in_process_too = true;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"new, modified, deleted and ignored",
       [](Repo& r) {
         r.commit_file(".gitignore", "*.log\nbuild/\n!keep.log\n");
         r.commit_file("mod.txt", "1");
         r.commit_file("del.txt", "d");
         r.write("mod.txt", "2");
         fs::remove(r.path() / "del.txt");
         r.write("new dir/new.txt", "n");
         r.write("debug.log", "ignored");
         r.write("keep.log", "not ignored");
         r.write("build/out.o", "ignored folder");
         fs::create_directories(r.path() / "empty-folder");
         return r.path();
       }},
      {"renamed and moved between folders",
       [](Repo& r) {
         r.write("a/one.txt", "one\n");
         r.write("a/two.txt", "two\n");
         commit_all(r);
         fs::rename(r.path() / "a/one.txt", r.path() / "a/uno.txt");
         fs::create_directories(r.path() / "b");
         fs::rename(r.path() / "a/two.txt", r.path() / "b/two.txt");
         return r.path();
       }},
      {"tracked files that the rules ignore now",
       [](Repo& r) {
         r.write("cache/data.bin", "v1");
         r.write("trace.log", "v1");
         commit_all(r);
         r.commit_file(".gitignore", "cache/\n*.log\n");
         r.write("cache/data.bin", "v2");
         fs::remove(r.path() / "trace.log");
         r.write("cache/fresh.bin", "untracked and ignored");
         return r.path();
       }},
      {"executable bits followed",
       [](Repo& r) {
         r.git({"config", "core.filemode", "true"});
         r.write("run.sh", "echo\n");
         r.write("tool.sh", "echo\n");
         make_executable(r, "tool.sh");
         commit_all(r);
         make_executable(r, "run.sh");
         ::chmod((r.path() / "tool.sh").c_str(), 0644);
         r.write("new.sh", "echo\n");
         make_executable(r, "new.sh");
         return r.path();
       }},
      {"executable bits ignored",
       [](Repo& r) {
         r.git({"config", "core.filemode", "false"});
         r.commit_file("run.sh", "echo\n");
         make_executable(r, "run.sh");
         return r.path();
       }},
      {"symbolic links",
       [](Repo& r) {
         r.write("target.txt", "t");
         r.write("was-file", "plain");
         fs::create_symlink("target.txt", r.path() / "link");
         commit_all(r);
         fs::remove(r.path() / "link");
         fs::create_symlink("elsewhere.txt", r.path() / "link");
         fs::remove(r.path() / "was-file");
         fs::create_symlink("target.txt", r.path() / "was-file");
         fs::create_symlink("gone/nowhere", r.path() / "dangling");
         fs::create_symlink("target.txt", r.path() / "new-link");
         return r.path();
       }},
      {"files and folders changing places",
       [](Repo& r) {
         r.write("x", "file");
         r.write("y/inner.txt", "in a folder");
         commit_all(r);
         fs::remove(r.path() / "x");
         r.write("x/now-a-folder.txt", "f");
         fs::remove_all(r.path() / "y");
         r.write("y", "now a file");
         return r.path();
       }},
      {"names that look like patterns or options",
       [](Repo& r) {
         r.commit_file("[id].tsx", "orig");
         r.commit_file("i.tsx", "orig");
         r.write("[id].tsx", "changed");
         r.write("*", "star");
         r.write("-n", "dash");
         r.write(":(top)x", "magic");
         r.write("sp ace/naïve.txt", "unicode");
         return r.path();
       }},
      {"a conflicted merge",
       [](Repo& r) {
         r.conflicted_merge("side");
         r.write("f.txt", "resolved\n");
         return r.path();
       }},
      {"an entry added with intent to add",
       [](Repo& r) {
         r.commit_file("a.txt", "a");
         r.write("later.txt", "content");
         r.git({"add", "-N", "later.txt"});
         return r.path();
       }},
      {"line endings normalised by the attributes",
       [](Repo& r) {
         r.commit_file(".gitattributes", "* text=auto\n*.bin binary\n");
         r.write("dos.txt", "one\r\ntwo\r\n");
         r.write("data.bin", "a\r\nb\r\n");
         return r.path();
       }},
      {"a submodule whose commit moved",
       [](Repo& r) {
         // Beside the work tree and named relatively, so that both copies record the same URL.
         auto source = r.tmp() / "module";
         fs::create_directories(source);
         test::wt::run({"git", "init", "-q", "-b", "main"}, source);
         test::wt::run({"git", "commit", "-q", "--allow-empty", "-m", "first"}, source);
         r.commit_file("top.txt", "t");
         r.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", "../module", "sub"});
         r.git({"commit", "-q", "-m", "add sub"});
         auto sub = r.path() / "sub";
         test::wt::run({"git", "commit", "-q", "--allow-empty", "-m", "moved"}, sub);
         std::ofstream(sub / "dirty.txt") << "untracked inside the submodule";
         return r.path();
       }},
      {"a repository of its own inside the work tree",
       [](Repo& r) {
         r.commit_file("top.txt", "t");
         auto nested = r.path() / "nested";
         fs::create_directories(nested);
         test::wt::run({"git", "init", "-q", "-b", "main"}, nested);
         std::ofstream(nested / "n.txt") << "n";
         test::wt::run({"git", "add", "n.txt"}, nested);
         test::wt::run({"git", "commit", "-q", "-m", "n"}, nested);
         return r.path();
       },
       true, false},
      {"a filter driver of the repository's own configuration",
       [](Repo& r) {
         r.git({"config", "filter.upper.clean", "tr a-z A-Z"});
         r.git({"config", "filter.upper.smudge", "cat"});
         r.commit_file(".gitattributes", "*.up filter=upper\n");
         r.write("shout.up", "quiet words\n");
         return r.path();
       },
       true, false},
      {"a linked work tree",
       [](Repo& r) {
         r.commit_file("a.txt", "a");
         auto wt = r.tmp() / "linked";
         r.git({"worktree", "add", "-q", "-b", "linked", wt.string()});
         std::ofstream(wt / "a.txt") << "changed in the linked tree";
         std::ofstream(wt / "b.txt") << "new in the linked tree";
         r.write("main-only.txt", "stays untracked in the main tree");
         return wt;
       }},
      {"no commit yet",
       [](Repo& r) {
         r.write("first.txt", "1");
         r.write("dir/second.txt", "2");
         return r.path();
       },
       false},
  };
  return all;
}

GitService open_at(const fs::path& dir) {
  auto s = GitService::open(dir.string());
  if (!s) throw std::runtime_error(s.error());
  return std::move(s).value();
}

// Git's own run and ours on two copies of every case, the staging first and then, where there
// is a HEAD, the unstaging.
void expect_same_as_git(const std::function<Status(GitService&)>& stage,
                        const std::function<Status(GitService&)>& unstage, bool in_process) {
  // Commits of submodules and embedded repositories are index entries: both copies must make
  // the same ones.
  test::TempEnv env;
  env.set("GIT_AUTHOR_DATE", "1700000000 +0000");
  env.set("GIT_COMMITTER_DATE", "1700000000 +0000");
  for (const auto& c : cases()) {
    if (in_process && !c.in_process_too) continue;
    SCOPED_TRACE(c.name);
    Repo by_git, by_us;
    auto git_dir = c.build(by_git);
    auto our_dir = c.build(by_us);
    test::wt::run({"git", "add", "-A"}, git_dir);
    {
      auto svc = open_at(our_dir);
      auto s = stage(svc);
      if (!s.ok()) {
        ADD_FAILURE() << "staging failed: " << s.error();
        continue;
      }
    }
    EXPECT_EQ(snapshot(by_us, our_dir), snapshot(by_git, git_dir));
    if (!c.unstage) continue;
    test::wt::run({"git", "reset", "-q"}, git_dir);
    {
      auto svc = open_at(our_dir);
      auto s = unstage(svc);
      if (!s.ok()) {
        ADD_FAILURE() << "unstaging failed: " << s.error();
        continue;
      }
    }
    EXPECT_EQ(snapshot(by_us, our_dir), snapshot(by_git, git_dir));
  }
}

std::string system_git() {
  auto git = git_executable::cached_system_git_path();
  if (!git) throw std::runtime_error("these tests need the git command");
  return *git;
}

TEST(StageAll, ThroughGitEqualsGitAddAndGitReset) {
  auto git = git_executable::user_git(system_git());
  expect_same_as_git([&](GitService& s) { return s.stage_all(git); },
                     [&](GitService& s) { return s.unstage_all(git); }, false);
}

TEST(StageAll, InProcessEqualsGitAddAndGitReset) {
  expect_same_as_git([](GitService& s) { return s.stage_all(nullptr); },
                     [](GitService& s) { return s.unstage_all(nullptr); }, true);
}

TEST(StageAll, GitWorksOnTheOpenedRepositoryWhateverOurEnvironmentNames) {
  test::TempEnv env;
  Repo mine, other;
  mine.commit_file("a.txt", "a");
  mine.write("a.txt", "changed");
  other.commit_file("b.txt", "b");
  other.write("b.txt", "changed");
  auto svc = open_at(mine.path());
  env.set("GIT_DIR", (other.path() / ".git").string());
  env.set("GIT_WORK_TREE", other.dir());
  ASSERT_TRUE(svc.stage_all(git_executable::user_git(system_git())).ok());
  env.set("GIT_DIR", std::nullopt);
  env.set("GIT_WORK_TREE", std::nullopt);
  EXPECT_EQ(mine.porcelain(), std::vector<std::string>{"M  a.txt"});
  EXPECT_EQ(other.porcelain(), std::vector<std::string>{" M b.txt"});
}

// git's refusal is the error, and the index stays as it was.
TEST(StageAll, ALockedIndexIsAnErrorAndChangesNothing) {
  Repo r;
  r.commit_file("a.txt", "a");
  r.write("a.txt", "changed");
  r.write("new.txt", "n");
  r.git({"add", "a.txt"});
  std::ofstream(r.path() / ".git" / "index.lock") << "";
  auto svc = open_at(r.path());
  auto git = git_executable::user_git(system_git());
  for (auto s : {svc.stage_all(git), svc.unstage_all(git)}) {
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("index.lock"), std::string::npos) << s.error();
  }
  fs::remove(r.path() / ".git" / "index.lock");
  EXPECT_EQ(r.porcelain(), (std::vector<std::string>{"M  a.txt", "?? new.txt"}));
}

}  // namespace
}  // namespace sarovel
