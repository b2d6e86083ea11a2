// The options of the git runs the program starts by itself, checked against the real git.
#include "services/system_git/automatic_runs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "services/repository/git_service.h"
#include "services/system_git/git_executable.h"
#include "support/git_repo.h"
#include "support/hostile_repo.h"
#include "support/libgit2_home.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

namespace ge = git_executable;
using services::GitService;

class AutomaticRuns : public test::TempEnvTest {
 protected:
  void SetUp() override {
    git_ = ge::cached_system_git_path();
    ASSERT_TRUE(git_) << "these tests need git on PATH";
  }
  void append(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::app) << text;
  }
  std::optional<std::string> git_;
};

TEST_F(AutomaticRuns, OnlyWhatTheRepositoryDefinesIsTakenBack) {
  test::Libgit2GlobalConfigIn global(env_.home());
  append(env_.git_config(),
         "[filter \"user\"]\n\tclean = user-clean\n"
         "[filter \"both\"]\n\tclean = user-both-clean\n\trequired = true\n"
         "[merge \"um\"]\n\tdriver = user-merge %A\n");
  test::GitRepo repo;
  repo.git("config", "filter.both.clean", "repo-both-clean");
  repo.git("config", "filter.Own.smudge", "repo-own-smudge");
  repo.git("config", "filter.Own.required", "true");
  repo.git("config", "merge.own.driver", "repo-merge %A");
  // An included file counts as the repository's own.
  append(repo.file(".git/extra.gitconfig"), "[filter \"inc\"]\n\tprocess = repo-inc\n");
  repo.git("config", "include.path", "extra.gitconfig");

  auto svc = GitService::open(repo.path().string());
  ASSERT_TRUE(svc.ok()) << svc.error();
  auto options = ge::automatic_run_options(svc->raw());
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(*options,
            (ge::Args{"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",  //
                      "-c", "filter.Own.smudge=", "-c", "filter.both.clean=user-both-clean", "-c",
                      "filter.inc.process=", "-c", "merge.own.driver=",  //
                      "-c", "filter.Own.required=false", "-c", "filter.inc.required=false"}));
}

TEST_F(AutomaticRuns, GitTakesTheOptionsAndStartsNothingTheRepositoryNames) {
  test::HostileRepo r;
  auto svc = GitService::open(r.path().string());
  ASSERT_TRUE(svc.ok()) << svc.error();
  // The same reads without the options, for the contrast.
  ASSERT_TRUE(ge::run_git(*git_, {"status", "--porcelain=v2"}, r.path()).ok());
  EXPECT_NE(r.marks(), "");
  r.clear_marks();
  r.touch_tracked();

  for (const ge::Args& args :
       {ge::Args{"status", "--porcelain=v2", "-z", "--untracked-files=all"}, ge::Args{"rerere"},
        ge::Args{"rerere", "remaining"}, ge::Args{"remote", "get-url", "--", "origin"}}) {
    auto out = ge::run_automatic_git(*git_, svc->raw(), args, r.path());
    EXPECT_TRUE(out.ok()) << args[0] << ": " << out.error();
    EXPECT_EQ(r.marks(), "") << args[0];
  }
}

// A submodule's git folder whose work tree is gone still has its drivers switched off, and does
// not stop the run: git answers on such a repository. A .git that names no repository stops git,
// and the options say which submodule it is.
TEST_F(AutomaticRuns, ASubmoduleWithoutItsWorkTreeKeepsItsDriversOff) {
  test::GitRepo sub;
  sub.commit_file("lib.c", "int lib;\n", "lib");
  test::GitRepo repo;
  repo.commit_file("app.c", "int main;\n", "app");
  repo.git("-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.path().string(),
           "libs");
  repo.git("commit", "-q", "-m", "add libs");
  repo.git("-C", "libs", "config", "filter.sub.clean", "sub-clean");
  std::filesystem::remove_all(repo.file("libs"));

  auto svc = GitService::open(repo.path().string());
  ASSERT_TRUE(svc.ok()) << svc.error();
  auto options = ge::automatic_run_options(svc->raw());
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(*options, (ge::Args{"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
                                "-c", "filter.sub.clean=", "-c", "filter.sub.required=false"}));
  auto status = ge::run_automatic_git(*git_, svc->raw(), {"status", "--porcelain"}, repo.path());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, repo.git("status", "--porcelain"));

  repo.write_file("libs/.git", "gitdir: ../.git/modules/gone\n");
  EXPECT_FALSE(repo.run({"status", "--porcelain"}).success());
  options = ge::automatic_run_options(svc->raw());
  ASSERT_FALSE(options.ok());
  EXPECT_EQ(options.error(),
            "The submodule at libs can't be opened: its .git file names a folder that is not a "
            "git repository");
}

TEST_F(AutomaticRuns, ADriverTheOptionsCannotReachStopsTheRun) {
  test::GitRepo repo;
  append(repo.file(".git/config"), "[filter \"a=b\"]\n\tclean = repo-clean\n");
  auto svc = GitService::open(repo.path().string());
  ASSERT_TRUE(svc.ok()) << svc.error();
  auto options = ge::automatic_run_options(svc->raw());
  ASSERT_FALSE(options.ok());
  EXPECT_EQ(options.error(),
            "The repository's configuration names a driver that can't be switched off: 'a=b'");
  auto run = ge::run_automatic_git(*git_, svc->raw(), {"status"}, repo.path());
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(),
            "Error executing Git: The repository's configuration names a driver that can't be "
            "switched off: 'a=b'");
}

}  // namespace
}  // namespace sarovel
