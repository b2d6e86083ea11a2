// Subtrees through the dispatcher with Debian's git subtree, from local repositories.
#include <gtest/gtest.h>

#include "commands/remotes/repo_tools_fixture.h"
#include "services/remotes/subtrees.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::cq;
using test::GitRepo;

class Subtrees : public test::RepoToolsFixture {
 protected:
  std::string remote_args(const std::string& prefix, const GitRepo& from, bool squash) {
    return ",\"prefix\":" + cq(prefix) + ",\"remoteUrl\":" + cq(from.path().string()) +
           ",\"remoteRef\":\"main\",\"squash\":" + (squash ? "true" : "false");
  }
};

TEST_F(Subtrees, AddPullPushSplitAndList) {
  GitRepo lib;
  lib.commit_file("lib.txt", "1\n", "lib one");
  GitRepo lib2;
  lib2.commit_file("two.txt", "2\n", "lib2 one");
  src_.commit_file("top.txt", "t\n", "top");
  auto id = add_row(src_);

  auto added = call("subtree_add", id, remote_args("lib", lib, true));
  ASSERT_TRUE(added.ok) << added.body;
  EXPECT_EQ(src_.read_file("lib/lib.txt"), "1\n");
  ASSERT_TRUE(call("subtree_add", id, remote_args("lib2", lib2, true)).ok);

  lib.commit_file("lib.txt", "2\n", "lib two");
  auto pulled = call("subtree_pull", id, remote_args("lib", lib, true));
  ASSERT_TRUE(pulled.ok) << pulled.body;
  EXPECT_EQ(src_.read_file("lib/lib.txt"), "2\n");

  // Each prefix has the details of its own newest subtree commit, never the other one's.
  auto list = ok("list_subtrees", id);
  ASSERT_EQ(list.size(), 2u) << list.dump();
  std::map<std::string, std::string> split;
  for (const auto& s : list) split[s["prefix"]] = s["remote_ref"];
  EXPECT_EQ(split["lib"], lib.head());
  EXPECT_EQ(split["lib2"], lib2.head());
  for (const auto& s : list) EXPECT_EQ(s["remote_url"], "");

  // Split onto a branch: git's output, line end kept, equals the branch.
  src_.commit_file("lib/local.txt", "mine\n", "local change in lib");
  auto out = ok("subtree_split", id, ",\"prefix\":\"lib\",\"branchName\":\"lib-only\"");
  EXPECT_EQ(out.get<std::string>(), src_.rev_parse("lib-only") + "\n");

  GitRepo bare = GitRepo::bare();
  auto pushed = call(
      "subtree_push", id,
      ",\"prefix\":\"lib\",\"remoteUrl\":" + cq(bare.path().string()) + ",\"remoteRef\":\"main\"");
  ASSERT_TRUE(pushed.ok) << pushed.body;
  EXPECT_EQ(test::trim(bare.git("show", "main:local.txt")), "mine");

  // A folder removed from the work tree is left out.
  src_.git("rm", "-q", "-r", "--", "lib2");
  src_.commit_all("drop lib2");
  list = ok("list_subtrees", id);
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["prefix"], "lib");
}

TEST_F(Subtrees, OptionLikeValuesAreRefused) {
  GitRepo lib;
  lib.commit_file("lib.txt", "1\n", "lib one");
  src_.commit_file("top.txt", "t\n", "top");
  auto id = add_row(src_);
  fs::path marker = work_.path() / "marker";
  const std::string url = cq(lib.path().string());
  link_out_of_work_tree();
  const Refusal cases[] = {
      {"subtree_add",
       ",\"prefix\":\"../x\",\"remoteUrl\":" + url + ",\"remoteRef\":\"main\",\"squash\":false",
       "Subtree add failed: Subtree prefix must stay inside"},
      {"subtree_add",
       ",\"prefix\":\"/x\",\"remoteUrl\":" + url + ",\"remoteRef\":\"main\",\"squash\":false",
       "Subtree add failed: Subtree prefix must be relative"},
      {"subtree_add",
       ",\"prefix\":\"-P\",\"remoteUrl\":" + url + ",\"remoteRef\":\"main\",\"squash\":false",
       "Subtree add failed: Subtree prefix must not begin"},
      {"subtree_add",
       ",\"prefix\":\"out/lib\",\"remoteUrl\":" + url + ",\"remoteRef\":\"main\",\"squash\":false",
       "Subtree add failed: Path refused: \"out/lib\""},
      {"subtree_pull",
       ",\"prefix\":\"out/lib\",\"remoteUrl\":" + url + ",\"remoteRef\":\"main\",\"squash\":false",
       "Subtree pull failed: Path refused: \"out/lib\""},
      {"subtree_pull",
       ",\"prefix\":\"lib\",\"remoteUrl\":" + cq("--upload-pack=touch " + marker.string()) +
           ",\"remoteRef\":\"main\",\"squash\":false",
       "Subtree pull failed: Repository URL must not begin"},
      {"subtree_push", ",\"prefix\":\"lib\",\"remoteUrl\":" + url + ",\"remoteRef\":\"-m\"",
       "Subtree push failed: Reference must not begin"},
      {"subtree_split", ",\"prefix\":\"lib\",\"branchName\":\"-b\"",
       "Subtree split failed: Branch name must not begin"},
  };
  const std::string head = src_.head();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = call(c.command, id, c.args);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.body.rfind(c.lead, 0), 0u) << r.body;
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(src_.head(), head);
    EXPECT_TRUE(fs::is_empty(work_.path() / "outside"));
  }
}

TEST(SubtreeLog, EachPrefixTakesItsOwnNewestCommit) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "lib");
  fs::create_directories(dir.path() / "lib2");
  const std::string log =
      "Merge lib2\n\ngit-subtree-dir: lib2\ngit-subtree-split: bbbb\n\x1e"
      "Squashed 'lib/'\n\ngit-subtree-dir: lib\ngit-subtree-mainline: cccc\ngit-subtree-split: "
      "aaaa\r\n\x1e"
      "Older lib\n\ngit-subtree-dir: lib\ngit-subtree-split: old\ngit-subtree-repo: "
      "https://example.invalid/x\n\x1e"
      "Gone\n\ngit-subtree-dir: gone\ngit-subtree-split: dddd\n\x1e"
      "Escape\n\ngit-subtree-dir: ../lib\ngit-subtree-split: eeee\n\x1e";
  auto got = services::parse_subtree_log(log, dir.path());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].prefix, "lib2");
  EXPECT_EQ(got[0].remote_ref, "bbbb");
  EXPECT_EQ(got[1].prefix, "lib");
  EXPECT_EQ(got[1].remote_ref, "aaaa");
  EXPECT_EQ(got[1].remote_url, "");
}

}  // namespace
}  // namespace sarovel
