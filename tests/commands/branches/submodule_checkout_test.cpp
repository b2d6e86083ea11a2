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
  r.git("-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.path().string(),
        "libs");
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

}  // namespace
}  // namespace sarovel
