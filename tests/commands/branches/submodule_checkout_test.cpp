// A branch switch between a branch with a submodule and one without, through the command and
// with git on a copy of the same repository: the submodule's folder, its files and its .git
// stay where git leaves them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "commands/branches/branch_merge_fixture.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::jq;

// Every name below `root` with its kind (and a file's bytes), without following links.
std::string tree_listing(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (rel == ".git" || rel.rfind(".git/", 0) == 0) continue;
    if (it->is_directory()) {
      out.insert(rel + "/");
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      out.insert(rel + " = " + std::string(std::istreambuf_iterator<char>(in), {}));
    }
  }
  std::string s;
  for (const auto& l : out) s += l + "\n";
  return s;
}

class SubmoduleCheckout : public test::BranchMergeFixture {};

TEST_F(SubmoduleCheckout, TheSubmodulesFolderStaysAsGitLeavesIt) {
  GitRepo sub;
  sub.commit_file("lib.c", "int lib;\n", "lib");
  GitRepo r;
  r.commit_file("app.c", "int main;\n", "app");
  r.create_branch("plain");
  r.git("-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.path().string(), "libs");
  r.git("commit", "-q", "-m", "add libs");
  const fs::path copy = r.path().parent_path() / "copy";
  fs::copy(r.path(), copy, fs::copy_options::recursive);
  auto git_copy = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", copy.string()});
    return r.git_args(args);
  };

  auto id = add_row(r);
  ok("checkout_branch", id, ",\"branchName\":\"plain\"");
  git_copy({"checkout", "-q", "plain"});
  EXPECT_TRUE(r.exists("libs/lib.c"));
  EXPECT_TRUE(r.exists("libs/.git"));
  EXPECT_EQ(tree_listing(r.path()), tree_listing(copy));
  EXPECT_EQ(r.git("status", "--porcelain"), git_copy({"status", "--porcelain"}));
  EXPECT_EQ(r.git("-C", "libs", "rev-parse", "HEAD"), sub.head() + "\n");

  // Back again the submodule is there as it was: nothing to update.
  ok("checkout_branch", id, ",\"branchName\":\"main\"");
  git_copy({"checkout", "-q", "main"});
  EXPECT_EQ(tree_listing(r.path()), tree_listing(copy));
  EXPECT_EQ(r.git("status", "--porcelain"), "");
  EXPECT_EQ(r.git("submodule", "status"), git_copy({"submodule", "status"}));
}

// A merge (not a fast-forward) of a branch that removed the submodule: git takes the submodule
// out of the index and leaves its folder, files and .git ("unable to rmdir"), whether the merge
// commits or stops at a conflict elsewhere, whether the submodule's git folder is kept under the
// repository's or in the submodule's own folder, and whether its files are edited.
TEST_F(SubmoduleCheckout, AMergeThatRemovesTheSubmoduleLeavesItsFolder) {
  struct Case {
    const char* name;
    bool conflict;
    bool own_git_folder;
    bool edited;
    bool populated = true;
    bool registered = true;  // named in the repository's own configuration
  };
  for (const Case& c : {
           Case{"clean", false, false, false},
           Case{"clean, own git folder", false, true, false},
           Case{"clean, edited submodule", false, false, true},
           Case{"stopping at a conflict", true, false, false},
           Case{"stopping at a conflict, own git folder, edited", true, true, true},
           // A submodule never checked out is an empty folder, which git's merge removes.
           Case{"not checked out", false, false, false, false},
           Case{"not registered", false, false, false, true, false},
       }) {
    SCOPED_TRACE(c.name);
    GitRepo sub;
    sub.commit_file("lib.c", "int lib;\n", "lib");
    GitRepo r;
    r.commit_file("app.c", "int main;\n", "app");
    // A clone already in place is added as it is, its .git a folder of its own.
    if (c.own_git_folder) r.git("clone", "-q", sub.path().string(), "libs");
    r.git("-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.path().string(),
          "libs");
    r.git("commit", "-q", "-m", "add libs");
    r.checkout_new_branch("drop");
    // What `git rm libs` commits (the entry and its .gitmodules section), the folder left here.
    r.git("rm", "-q", "--cached", "libs");
    r.git("config", "-f", ".gitmodules", "--remove-section", "submodule.libs");
    r.git("add", ".gitmodules");
    if (c.conflict) r.write_file("app.c", "int theirs;\n");
    r.git("commit", "-q", "-a", "-m", "drop libs");
    r.checkout("main");
    r.commit_file(c.conflict ? "app.c" : "main.c", "int ours;\n", "main moves on");
    ASSERT_TRUE(r.exists("libs/lib.c"));
    const std::string lib = c.edited ? "int lib; /* edited */\n" : "int lib;\n";
    r.write_file("libs/lib.c", lib);
    if (!c.registered) r.git("config", "--remove-section", "submodule.libs");
    if (!c.populated) {
      fs::remove_all(r.path() / "libs");
      fs::create_directory(r.path() / "libs");
    }
    auto id = add_row(r);
    const fs::path copy = r.path().parent_path() / "copy";
    fs::remove_all(copy);
    fs::copy(r.path(), copy, fs::copy_options::recursive);
    auto git_copy = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"-C", copy.string()});
      return r.git_args(args);
    };

    auto merged = call("merge_branch", id, ",\"branchName\":\"drop\"");
    ASSERT_TRUE(merged.ok) << merged.body;
    EXPECT_EQ(merged.body, c.conflict ? "false" : "true");
    auto theirs = r.run({"-C", copy.string(), "merge", "-q", "--no-edit", "drop"});
    EXPECT_EQ(theirs.success(), !c.conflict) << theirs.err;

    if (c.populated) {
      EXPECT_EQ(r.read_file("libs/lib.c"), lib);
      EXPECT_TRUE(r.exists("libs/.git"));
      EXPECT_EQ(r.git("-C", "libs", "rev-parse", "HEAD"), sub.head() + "\n");
    }
    EXPECT_EQ(tree_listing(r.path()), tree_listing(copy));
    EXPECT_EQ(r.git("status", "--porcelain"), git_copy({"status", "--porcelain"}));
    EXPECT_EQ(r.git("submodule", "status"), git_copy({"submodule", "status"}));
    EXPECT_EQ(r.git("ls-files", "--stage"), git_copy({"ls-files", "--stage"}));
    EXPECT_EQ(r.git("rev-parse", "HEAD^{tree}"), git_copy({"rev-parse", "HEAD^{tree}"}));
    if (!c.conflict) continue;

    // Abandoned, the merge gives the submodule back its entry, its folder untouched.
    ok("abort_merge", id);
    git_copy({"merge", "--abort"});
    EXPECT_EQ(tree_listing(r.path()), tree_listing(copy));
    EXPECT_EQ(r.git("status", "--porcelain"), git_copy({"status", "--porcelain"}));
    EXPECT_EQ(r.git("ls-files", "--stage"), git_copy({"ls-files", "--stage"}));
  }
}

// A merge of a branch that added the submodule, while the folder is there from an earlier
// switch: git enters the submodule in the index and leaves the folder as it is.
TEST_F(SubmoduleCheckout, AMergeThatAddsTheSubmoduleTakesTheFolderThatIsThere) {
  GitRepo sub;
  sub.commit_file("lib.c", "int lib;\n", "lib");
  GitRepo r;
  r.commit_file("app.c", "int main;\n", "app");
  r.checkout_new_branch("with");
  r.git("-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.path().string(), "libs");
  r.git("commit", "-q", "-m", "add libs");
  r.checkout("main");
  ASSERT_TRUE(r.exists("libs/lib.c"));
  r.commit_file("main.c", "int ours;\n", "main moves on");
  auto id = add_row(r);
  const fs::path copy = r.path().parent_path() / "copy";
  fs::copy(r.path(), copy, fs::copy_options::recursive);
  auto git_copy = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", copy.string()});
    return r.git_args(args);
  };

  auto theirs = r.run({"-C", copy.string(), "merge", "-q", "--no-edit", "with"});
  ASSERT_TRUE(theirs.success()) << theirs.err;
  auto merged = call("merge_branch", id, ",\"branchName\":\"with\"");
  ASSERT_TRUE(merged.ok) << merged.body;
  EXPECT_EQ(tree_listing(r.path()), tree_listing(copy));
  EXPECT_EQ(r.git("status", "--porcelain"), git_copy({"status", "--porcelain"}));
  EXPECT_EQ(r.git("submodule", "status"), git_copy({"submodule", "status"}));
  EXPECT_EQ(r.git("rev-parse", "HEAD^{tree}"), git_copy({"rev-parse", "HEAD^{tree}"}));
}

// A pull of upstream's removal of a submodule, as a fast-forward and as a merge: the submodule
// leaves the index and keeps its folder, as git's pull on a copy of the same clone leaves it.
TEST_F(SubmoduleCheckout, APullThatRemovesTheSubmoduleLeavesItsFolder) {
  for (const bool diverged : {false, true}) {
    SCOPED_TRACE(diverged ? "merge" : "fast-forward");
    GitRepo sub;
    sub.commit_file("lib.c", "int lib;\n", "lib");
    GitRepo origin;
    origin.commit_file("app.c", "int main;\n", "app");
    origin.git("-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.path().string(),
               "libs");
    origin.git("commit", "-q", "-m", "add libs");
    GitRepo r = GitRepo::clone(origin.path().string());
    r.git("-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init");
    r.git("config", "pull.rebase", "false");
    ASSERT_TRUE(r.exists("libs/lib.c"));
    origin.git("rm", "-q", "--cached", "libs");
    origin.git("config", "-f", ".gitmodules", "--remove-section", "submodule.libs");
    origin.git("add", ".gitmodules");
    origin.git("commit", "-q", "-m", "drop libs");
    if (diverged) r.commit_file("main.c", "int ours;\n", "main moves on");
    r.write_file("libs/lib.c", "int lib; /* edited */\n");
    auto id = add_row(r);
    const fs::path copy = r.path().parent_path() / "copy";
    fs::copy(r.path(), copy, fs::copy_options::recursive);
    auto git_copy = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"-C", copy.string()});
      return r.git_args(args);
    };

    auto pulled = call("pull_branch", id, ",\"branchName\":\"main\",\"remoteName\":\"origin\"");
    ASSERT_TRUE(pulled.ok) << pulled.body;
    auto theirs = r.run({"-C", copy.string(), "pull", "-q", "--no-edit", "origin", "main"});
    ASSERT_TRUE(theirs.success()) << theirs.err;
    EXPECT_EQ(r.read_file("libs/lib.c"), "int lib; /* edited */\n");
    EXPECT_EQ(tree_listing(r.path()), tree_listing(copy));
    EXPECT_EQ(r.git("status", "--porcelain"), git_copy({"status", "--porcelain"}));
    EXPECT_EQ(r.git("ls-files", "--stage"), git_copy({"ls-files", "--stage"}));
    EXPECT_EQ(r.git("rev-parse", "HEAD^{tree}"), git_copy({"rev-parse", "HEAD^{tree}"}));
  }
}

}  // namespace
}  // namespace sarovel
