// The path guard on its own: its reading of a path's spelling held to git's own, and what it
// finds on disk for the work-tree and file-content reaches.
#include "services/repository/path_guard.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "services/repository/git_service.h"
#include "services/repository/working_tree_fixture.h"
#include "support/git_repo.h"
#include "support/temp_dir.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using services::guard_repo_path;
using services::PathReach;

// Git is the judge here: each spelling goes both to `git update-index` and to the guard, and the
// two must agree. A wrong guess about which group a path belongs to therefore can't slip through;
// the "refused" mark in the list is only for the reader.
TEST(PathGuard, RefusesExactlyTheSpellingsGitRefusesAsIndexPaths) {
  test::TempEnv env;
  test::GitRepo r;
  // Any file will do as content, and HEAD exists even before the first commit. `-w` stores the
  // blob, and the cut to 40 characters keeps the hex id and drops the newline after it.
  std::string blob = r.git("hash-object", "-w", "--", r.file(".git/HEAD").string());
  blob.resize(40);
  int n = 0;
  for (const char* p : {"a.txt", "d/x.txt", "[id].tsx", "-rf", ".gitignore", ".gitx/y", ".git. x/y",
                        "git~10/x", "git~1x/y", ".git~1/y", "a\\..\\b", "naïve.txt",
                        // refused
                        "", "/abs", ".", "./a", "a/./b", "a//b", "d/", "..", "../x", "a/../b",
                        "a/..", ".git", ".git/config", ".GIT/x", ".Git/x", "sub/.git/x", "sub/.GIT",
                        "git~1/x", "GIT~1", ".git./x", ".git /x", ".git. . /x", ".git\\x",
                        "d/.git\\x", ".git:x/y", ".git::$INDEX_ALLOCATION/x", "x/.GIT./y"}) {
    SCOPED_TRACE(p);
    platform::ProcessOptions fresh;
    // Each path gets an index file of its own, beside the repository folder. In a shared one, git
    // could refuse a path for clashing with an earlier entry (a file where a folder is recorded),
    // and that would look like a refusal of the spelling.
    fresh.set("GIT_INDEX_FILE",
              (r.path().parent_path() / ("index-" + std::to_string(++n))).string());
    // `--cacheinfo` records an entry without a file on disk, so only the name can decide the exit
    // code. Mode, id and path form one argument, "100644,<id>,-rf" for instance, so a leading dash
    // isn't read as an option and the empty path still reaches git.
    bool git_takes =
        r.run({"update-index", "--add", "--cacheinfo", "100644," + blob + "," + p}, fresh)
            .exit_code == 0;
    auto judged = guard_repo_path(nullptr, p, PathReach::Name);
    EXPECT_EQ(judged.ok(), git_takes);
    if (!judged.ok()) {
      EXPECT_EQ(judged.error(), services::path_refusal(p));
    }
  }
  // What git's command line cannot even be handed.
  EXPECT_FALSE(guard_repo_path(nullptr, std::string("a\0b", 3), PathReach::Name).ok());
}

TEST(PathGuard, TheRefusalNamesThePathAndTheRule) {
  // The length 5 is given because a plain literal would end at the NUL. The message shows that
  // byte as a backslash and a zero.
  EXPECT_EQ(services::path_refusal(std::string(".git\0", 5)),
            "Path refused: \".git\\0\" must be relative to the work tree, without \"..\", outside "
            ".git and not "
            "beyond a symbolic link");
}

// A work tree whose git folder lives inside it under another name, beside links of every kind.
class PathGuardOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(wt() / "d");
    fs::create_directories(outside());
    std::ofstream(outside() / "x") << "outside\n";
    std::ofstream(wt() / "a.txt") << "a\n";
    std::ofstream(wt() / "d" / "x.txt") << "x\n";
    // The repository goes into wt/meta and wt/.git becomes a plain file pointing there, so the
    // name ".git" alone doesn't give the real git folder away.
    auto run = test::wt::run(
        {"git", "init", "-q", "--separate-git-dir=" + (wt() / "meta").string(), wt().string()},
        dir_.path());
    ASSERT_EQ(run.code, 0) << run.out;
    // Relative link targets are resolved from the folder that holds the link, so "d" means wt/d. A
    // target needn't exist when its link is made: d/.git follows its link, and "nowhere" is never
    // created.
    fs::create_symlink(outside(), wt() / "out");
    fs::create_symlink("d", wt() / "in");
    fs::create_symlink(outside() / "x", wt() / "ln");
    fs::create_symlink("a.txt", wt() / "lin");
    fs::create_symlink("meta/config", wt() / "lgit");
    fs::create_symlink("d/.git", wt() / "lnested");
    fs::create_directories(wt() / "d" / ".git");
    std::ofstream(wt() / "d" / ".git" / "config") << "nested\n";
    fs::create_symlink("nowhere", wt() / "dangling");
    services::ensure_libgit2();
    ASSERT_EQ(git_repository_open(&repo_, wt().c_str()), 0);
  }
  // Runs even when an assertion in SetUp failed; repo_ is then still null, which
  // git_repository_free accepts.
  void TearDown() override { git_repository_free(repo_); }

  fs::path wt() const { return dir_.path() / "wt"; }
  fs::path outside() const { return dir_.path() / "outside"; }

  test::TempEnv env_;
  test::TempDir dir_;
  git_repository* repo_ = nullptr;
};

TEST_F(PathGuardOnDisk, FoldersOnTheWayMustBeRealFoldersOfTheWorkTree) {
  struct Case {
    const char* path;
    bool entry, contents;
  };
  for (const auto& c : std::vector<Case>{
           {"a.txt", true, true},
           {"d/x.txt", true, true},
           {"missing/deeper/x", true, true},  // nothing there: the operation says so
           {"a.txt/below", true, true},
           {"out/x", false, false},     // beyond a link leading outside
           {"in/x.txt", false, false},  // beyond a link, even one that stays inside
           {"ln", true, false},         // a link is an entry; its target is outside
           {"lgit", true, false},       // ... or in the git folder
           {"lnested", true, false},    // ... or in a nested one
           {"dangling", true, false},   // ... or nowhere
           {"meta", false, false},      // the git folder under another name
           {"meta/config", false, false},
       }) {
    SCOPED_TRACE(c.path);
    auto entry = guard_repo_path(repo_, c.path, PathReach::Entry);
    EXPECT_EQ(entry.ok(), c.entry) << entry.error();
    if (entry.ok()) {
      // libgit2 gives the work tree with a trailing slash, so plain joining is right. For "ln"
      // this is the link's own path, not its target.
      EXPECT_EQ(entry->file, std::string(git_repository_workdir(repo_)) + c.path);
      EXPECT_EQ(entry->name, c.path);
    } else {
      EXPECT_EQ(entry.error(), services::path_refusal(c.path));
    }
    auto contents = guard_repo_path(repo_, c.path, PathReach::Contents);
    EXPECT_EQ(contents.ok(), c.contents) << contents.error();
    // Every row is well spelled, so the refusals above come from what is on disk.
    EXPECT_TRUE(guard_repo_path(repo_, c.path, PathReach::Name).ok()) << "nothing on disk is asked";
  }
  // A link inside the work tree is read and written where it leads.
  auto lin = guard_repo_path(repo_, "lin", PathReach::Contents);
  ASSERT_TRUE(lin.ok()) << lin.error();
  // The file is the resolved target, while the name below stays as it was asked for.
  EXPECT_EQ(lin->file, fs::canonical(wt() / "a.txt").string());
  EXPECT_EQ(lin->name, "lin");
}

TEST_F(PathGuardOnDisk, ABareRepositoryHasNoWorkTreeToBeInside) {
  auto bare = dir_.path() / "bare.git";
  ASSERT_EQ(test::wt::run({"git", "init", "-q", "--bare", bare.string()}, dir_.path()).code, 0);
  git_repository* b = nullptr;
  ASSERT_EQ(git_repository_open(&b, bare.c_str()), 0);
  for (auto reach : {PathReach::Entry, PathReach::Contents}) {
    // A bare repository has a file called "config" at its top, so the refusal isn't for want of a
    // file.
    auto judged = guard_repo_path(b, "config", reach);
    ASSERT_FALSE(judged.ok());
    EXPECT_EQ(judged.error(), "No working directory");
  }
  git_repository_free(b);
}

TEST(PathGuard, TargetFoldersMustBeFullPaths) {
  EXPECT_TRUE(services::guard_target_folder("/home/u/new").ok());
  for (const char* p : {"new", "./new", "../new", "~/new", ""})
    EXPECT_EQ(services::guard_target_folder(p).error(),
              "The folder must be a full path starting with /, not \"" + std::string(p) + "\"");
  // This path does start with a slash, so only the NUL byte, kept by the explicit length of 8, can
  // cause the refusal.
  EXPECT_EQ(services::guard_target_folder(std::string("/tmp/a\0b", 8)).error(),
            "The folder path must not contain a NUL byte");
}

}  // namespace
}  // namespace sarovel
