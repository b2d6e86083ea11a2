// The status a refresh reads (repo_status) against one plain `git status` run on the same
// repository: the tracked files' status and the untracked files' listing that it runs side by
// side must make the same record, whatever the ignore rules, names and submodules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "commands/git_command_support.h"
#include "services/repository/git_service.h"
#include "services/repository/index_file.h"
#include "services/repository/working_tree_fixture.h"

namespace sarovel {
namespace {

using services::GitService;
using test::wt::Repo;

std::string one_git_status(const Repo& r) {
  return r.git({"--no-optional-locks", "status", "--porcelain=v2", "-z", "--untracked-files=all",
                "--no-renames", "--ignored=no"});
}

// A repository to be a submodule: one commit.
std::filesystem::path make_inner(const Repo& r) {
  auto inner = r.tmp() / "inner";
  std::filesystem::create_directories(inner);
  test::wt::run({"git", "init", "-q", "-b", "main"}, inner);
  test::wt::run({"git", "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q",
                 "--allow-empty", "-m", "inner"},
                inner);
  return inner;
}

void add_submodule(Repo& r) {
  auto inner = make_inner(r);
  r.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.string(), "sm"});
  r.git({"commit", "-q", "-m", "submodule"});
}

using Names = std::vector<std::string>;

struct Case {
  const char* name;
  std::function<void(Repo&)> make;
  std::optional<std::vector<std::string>> gitlinks;  // the index's submodule entries, if told
  std::string shows;                  // a record git's own status has, that ours must keep
};

TEST(StatusRuns, TheSplitRunsAnswerAsOneGitStatus) {
  const std::vector<Case> cases = {
      {"ignore rules, nested repositories, odd names, staged and deleted files",
       [](Repo& r) {
         r.write(".gitignore", "ign/\n*.log\n!keep.log\n");
         r.commit_file("a/b/t.txt", "t\n");
         r.commit_file("gone.txt", "g\n");
         r.write("a/b/t.txt", "changed\n");
         r.write("staged.txt", "s\n");
         r.git({"add", "staged.txt"});
         std::filesystem::remove(r.path() / "gone.txt");
         r.write("a/b/u.txt", "u\n");
         r.write("sp ace.txt", "x\n");
         r.write("new\nline", "x\n");
         r.write("caf\xe9.txt", "x\n");
         r.write("x.log", "ignored\n");
         r.write("keep.log", "kept\n");
         r.write("d/ign/deep/z.txt", "ignored\n");
         r.write("u1/u2/v.txt", "v\n");
         r.write("excluded.txt", "x\n");
         r.write(".git/info/exclude", "excluded.txt\n");
         std::filesystem::create_directories(r.path() / "empty");
         std::filesystem::create_symlink("a/b/t.txt", r.path() / "link");
         test::wt::run({"git", "init", "-q", (r.path() / "nested").string()}, r.path());
       },
       Names{},
       "? nested/"},
      {"a submodule that is not checked out, beside untracked files",
       [](Repo& r) {
         r.commit_file("a.txt", "a\n");
         r.git({"update-index", "--add", "--cacheinfo",
                "160000," + r.head() + ",sm"});
         r.git({"commit", "-q", "-m", "gitlink"});
         r.write("sm/stray.txt", "x\n");
         r.write("top.txt", "t\n");
       },
       Names{"sm"},
       "? top.txt"},
      {"a checked-out submodule holding only untracked files",
       [](Repo& r) {
         r.commit_file("a.txt", "a\n");
         add_submodule(r);
         r.write("sm/untracked.txt", "x\n");
         r.write("top.txt", "t\n");
       },
       Names{"sm"},
       " sm"},
      // Its entries are partly in the shared index: the index alone does not tell, and one run
      // answers.
      {"a split index",
       [](Repo& r) {
         r.commit_file("a.txt", "a\n");
         r.git({"config", "core.splitIndex", "true"});
         r.git({"update-index", "--split-index"});
         r.write("a.txt", "changed\n");
         r.write("b.txt", "staged\n");
         r.git({"add", "b.txt"});
         r.write("u.txt", "u\n");
       },
       std::nullopt,
       "? u.txt"},
      {"a conflicted merge beside untracked files",
       [](Repo& r) {
         r.conflicted_merge("side");
         r.write("new.txt", "n\n");
       },
       Names{},
       " f.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo r;
    r.commit_file("base.txt", "base\n");
    c.make(r);
    auto svc = GitService::open(r.dir());
    ASSERT_TRUE(svc.ok()) << svc.error();
    auto links = services::index_gitlinks(git_repository_path(svc->raw()));
    EXPECT_EQ(links, c.gitlinks);

    const std::string git = one_git_status(r);
    ASSERT_NE(git.find(c.shows), std::string::npos) << git;
    auto expected = svc->status_from_porcelain(git, false);
    ASSERT_TRUE(expected.ok()) << expected.error();
    auto ours = commands::repo_status(*svc, false);
    ASSERT_TRUE(ours.ok()) << ours.error();
    EXPECT_EQ(*ours, *expected);
  }
}

// Without an index file (a repository with nothing added yet) there are no entries, and every
// file is untracked.
TEST(StatusRuns, ARepositoryWithoutAnIndexListsItsFilesUntracked) {
  Repo r;
  r.write("a.txt", "a\n");
  r.write("dir/b.txt", "b\n");
  ASSERT_FALSE(std::filesystem::exists(r.path() / ".git" / "index"));
  auto svc = GitService::open(r.dir());
  ASSERT_TRUE(svc.ok()) << svc.error();
  auto links = services::index_gitlinks(git_repository_path(svc->raw()));
  ASSERT_TRUE(links.has_value());
  EXPECT_TRUE(links->empty());
  auto expected = svc->status_from_porcelain(one_git_status(r), false);
  ASSERT_TRUE(expected.ok());
  auto ours = commands::repo_status(*svc, false);
  ASSERT_TRUE(ours.ok()) << ours.error();
  EXPECT_EQ(*ours, *expected);
  EXPECT_EQ(ours->untracked_count, 2u);
}

}  // namespace
}  // namespace sarovel
