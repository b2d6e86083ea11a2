// Who a pull's merge commit and fast-forward are written as, in a home where git itself knows
// nobody, through libgit2 and through the system git.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "commands/remotes/remote_fixture.h"
#include "support/app_store.h"
#include "support/no_git_identity.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::jq;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class PullIdentity : public test::RemoteFixture {
 protected:
  std::string row_with_profile(const GitRepo& r, const std::string& git_name,
                               const std::string& git_email) {
    models::Profile p;
    p.id = "pull-profile-" + std::to_string(++profiles_);
    p.name = "Work";
    p.git_name = git_name;
    p.git_email = git_email;
    return test::add_repo_with_profile(*db_, p, "pull-row-" + std::to_string(profiles_), r.path());
  }
  // The pull as the page asks for it, with the fixture's author out of the environment so that
  // the system git sees no identity but the one the program gives it.
  std::string pull(const std::string& row) {
    for (const char* v :
         {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"})
      env_.set(v, std::nullopt);
    auto r = call("pull_branch",
                  "{\"repoId\":" + jq(row) + ",\"branchName\":\"main\",\"remoteName\":\"origin\"}");
    env_.set("GIT_AUTHOR_NAME", test::kFixtureAuthor);
    env_.set("GIT_AUTHOR_EMAIL", test::kFixtureEmail);
    env_.set("GIT_COMMITTER_NAME", test::kFixtureAuthor);
    env_.set("GIT_COMMITTER_EMAIL", test::kFixtureEmail);
    return r.ok ? "" : r.body;
  }
  void via_system_git(const std::string& row) {
    add_profile("agent-owner");
    add_integration("agent-" + row, "github", "agent-owner", "git", "ssh_agent");
    map_remote(row, "origin", "agent-" + row);
  }

  test::NoGitIdentity no_identity_{env_};
  int profiles_ = 0;
};

TEST_F(PullIdentity, MergesAndFastForwardsAreTheProfiles) {
  for (bool system_git : {false, true}) {
    SCOPED_TRACE(system_git ? "system git" : "libgit2");
    GitRepo bare = GitRepo::bare();
    GitRepo seed = GitRepo::clone(bare.path().string());
    seed.commit_file("a.txt", "a\n", "base");
    seed.git("push", "-q", "origin", "HEAD:main");
    GitRepo mine = GitRepo::clone(bare.path().string());
    mine.git("config", "pull.rebase", "false");
    auto row = row_with_profile(mine, "Pro File", "pro@example.com");
    if (system_git) via_system_git(row);
    const std::string me = "Pro File <pro@example.com>";

    auto theirs = seed.commit_file("b.txt", "b\n", "theirs");
    seed.git("push", "-q", "origin", "HEAD:main");
    ASSERT_EQ(pull(row), "");
    EXPECT_EQ(mine.head(), theirs);
    if (!system_git) {
      EXPECT_EQ(trimmed(mine.git("log", "-g", "-1", "--format=%gn <%ge>", "main")), me);
    }

    mine.commit_file("m.txt", "m\n", "mine");
    seed.commit_file("s.txt", "s\n", "theirs again");
    seed.git("push", "-q", "origin", "HEAD:main");
    ASSERT_EQ(pull(row), "");
    EXPECT_EQ(trimmed(mine.git("log", "-1", "--format=%an <%ae> / %cn <%ce> %P")),
              me + " / " + me + " " + mine.rev_parse("HEAD^1") + " " + mine.rev_parse("HEAD^2"));
  }
}

TEST_F(PullIdentity, WithoutAnyIdentityADivergedPullMergesNothing) {
  GitRepo bare = GitRepo::bare();
  GitRepo seed = GitRepo::clone(bare.path().string());
  seed.commit_file("a.txt", "a\n", "base");
  seed.git("push", "-q", "origin", "HEAD:main");
  GitRepo mine = GitRepo::clone(bare.path().string());
  auto row = row_with_profile(mine, "", "");
  auto mine_head = mine.commit_file("m.txt", "m\n", "mine");
  seed.commit_file("s.txt", "s\n", "theirs");
  seed.git("push", "-q", "origin", "HEAD:main");

  auto refused = pull(row);
  EXPECT_EQ(refused.rfind("Error pulling: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("git config --global user.name"), std::string::npos) << refused;
  EXPECT_EQ(mine.head(), mine_head);
  EXPECT_EQ(mine.git("status", "--porcelain"), "");
  EXPECT_FALSE(fs::exists(mine.path() / ".git" / "MERGE_HEAD"));
}

}  // namespace
}  // namespace sarovel
