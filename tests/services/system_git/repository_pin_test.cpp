// Which repository a git run acts on, asked of git itself in the run.
#include "services/system_git/repository_pin.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "services/system_git/git_executable.h"
#include "support/git_repo.h"
#include "support/temp_dir.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
namespace ge = git_executable;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class RepositoryPinTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    git_ = ge::cached_system_git_path();
    ASSERT_TRUE(git_) << "these tests need git on PATH";
  }
  // git's answer to `rev-parse <what>` in a run of ours in `folder`.
  Result<std::string> ask(const fs::path& folder, const std::string& what) {
    auto r = ge::run_git(*git_, {"rev-parse", what}, folder);
    if (!r) return r.take_error();
    return trimmed(*r);
  }
  std::optional<std::string> git_;
};

TEST_F(RepositoryPinTest, EachKindOfRepositoryIsNamedAsItself) {
  test::GitRepo main;
  main.commit_file("a.txt", "a\n", "first");
  test::TempDir place;
  fs::path linked = place.path() / "linked";
  main.git("worktree", "add", "-q", "-b", "side", linked.string());
  test::GitRepo bare = test::GitRepo::bare();

  // A linked worktree's `.git` is a file; git must still see that worktree, not the main one.
  auto top = ask(linked, "--show-toplevel");
  ASSERT_TRUE(top.ok()) << top.error();
  EXPECT_EQ(fs::canonical(*top), fs::canonical(linked));
  auto branch = ge::run_git(*git_, {"symbolic-ref", "--short", "HEAD"}, linked);
  ASSERT_TRUE(branch.ok()) << branch.error();
  EXPECT_EQ(trimmed(*branch), "side");

  auto is_bare = ask(bare.path(), "--is-bare-repository");
  ASSERT_TRUE(is_bare.ok()) << is_bare.error();
  EXPECT_EQ(*is_bare, "true");

  auto main_top = ask(main.path(), "--show-toplevel");
  ASSERT_TRUE(main_top.ok()) << main_top.error();
  EXPECT_EQ(fs::canonical(*main_top), fs::canonical(main.path()));
}

TEST_F(RepositoryPinTest, OurOwnEnvironmentDoesNotRedirectARun) {
  test::GitRepo mine;
  mine.commit_file("a.txt", "a\n", "mine");
  test::GitRepo other;
  other.commit_file("b.txt", "b\n", "other");
  // As when the program was started from a hook or a shell of another repository.
  ::setenv("GIT_DIR", (other.path() / ".git").c_str(), 1);
  ::setenv("GIT_INDEX_FILE", (other.path() / ".git" / "index").c_str(), 1);
  auto head = ask(mine.path(), "HEAD");
  auto files = ge::run_git(*git_, {"ls-files"}, mine.path());
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_INDEX_FILE");
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(*head, mine.head());
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_EQ(*files, "a.txt\n");
}

TEST_F(RepositoryPinTest, AFolderThatIsNoRepositoryIsRefusedAndOtherRunsStillWork) {
  test::GitRepo outer;
  outer.commit_file("sub/a.txt", "a\n", "first");
  fs::path sub = outer.path() / "sub";

  auto r = ge::run_git(*git_, {"rev-parse", "HEAD"}, sub);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a git repository: " + sub.string());

  // A folder that is not there: the run can't start, in the system's words, as before.
  auto missing = ge::run_git(*git_, {"status"}, outer.path() / "gone");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("IO error: ", 0), 0u) << missing.error();

  // A run that needs no repository.
  auto version = ge::run_git_outside_repository(*git_, {"--version"}, sub);
  ASSERT_TRUE(version.ok()) << version.error();
  EXPECT_EQ(version->rfind("git version", 0), 0u);
}

}  // namespace
}  // namespace sarovel
