// Merge messages and conflict markers, held against what `git merge` writes on the same
// histories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/branches/branch_merge_fixture.h"

namespace sarovel {
namespace {

using test::GitRepo;
using test::jq;
using test::trim;

// The message of a commit exactly as stored (after the header's blank line).
std::string raw_message(const GitRepo& r, const std::string& rev = "HEAD") {
  std::string text = r.git("cat-file", "commit", rev);
  return text.substr(text.find("\n\n") + 2);
}

// base, then on main "main work" (m.txt); `side` adds s.txt and a second commit; `clash`
// changes c.txt as main does; `topic` and `master` stay at base; a lightweight tag, an
// annotated one and a remote-tracking branch name side's tip.
void histories(GitRepo& r) {
  r.commit_file("c.txt", "base\n", "base");
  r.create_branch("topic");
  r.create_branch("master");
  r.create_branch("side");
  r.create_branch("clash");
  r.write_file("m.txt", "m\n");
  r.write_file("c.txt", "main\n");
  r.commit_all("main work");
  r.checkout("side");
  r.commit_file("s.txt", "s\n", "side one");
  r.commit_file("s2.txt", "s2\n", "side two");
  r.tag("light");
  r.annotated_tag("v2", "Release two\n\nWith notes.");
  r.git("update-ref", "refs/remotes/origin/side", "side");
  r.checkout("clash");
  r.commit_file("c.txt", "clash\n", "clash work");
  r.checkout("main");
}

class MergeMessage : public test::BranchMergeFixture {
 protected:
  void SetUp() override {
    BranchMergeFixture::SetUp();
    histories(repo_);
    id_ = add_row(repo_);
  }
  // Puts `branch` (or a detached HEAD at `branch` when `detach`) back where the histories left it.
  void start_on(const std::string& branch, const std::string& at, bool detach) {
    repo_.git("reset", "-q", "--hard");
    repo_.git("clean", "-qfd");
    if (repo_.exists(".git/MERGE_HEAD")) repo_.git("merge", "--abort");
    if (detach) {
      repo_.git("checkout", "-q", "--detach", at);
    } else {
      repo_.git("checkout", "-q", branch);
      repo_.git("reset", "-q", "--hard", at);
    }
  }
  GitRepo repo_;
  std::string id_;
};

struct Start {
  const char* branch;
  const char* at;  // where that branch (or the detached HEAD) stands before the merge
  bool detach = false;
};

TEST_F(MergeMessage, CleanMergesAreTitledAsGitTitlesThem) {
  struct Case {
    Start start;
    std::string incoming;
  };
  const std::string base = repo_.rev_parse("main~1");
  const std::string main_tip = repo_.head();
  const std::vector<Case> cases = {
      {{"main", main_tip.c_str()}, "side"},
      {{"master", base.c_str()}, "side"},  // a fast-forward for git; --no-ff below
      {{"topic", main_tip.c_str()}, "side"},
      {{"topic", main_tip.c_str()}, "origin/side"},
      {{"topic", main_tip.c_str()}, "light"},
      {{"topic", main_tip.c_str()}, "v2"},
      {{"topic", main_tip.c_str()}, "side~1"},
      {{"topic", main_tip.c_str()}, "side~0"},
      {{"topic", main_tip.c_str()}, repo_.rev_parse("side")},
      {{"HEAD", main_tip.c_str(), true}, "side"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start.branch) + " <- " + c.incoming);
    start_on(c.start.branch, c.start.at, c.start.detach);
    EXPECT_EQ(ok("merge_branch", id_, ",\"branchName\":" + jq(c.incoming)), true);
    std::string ours = raw_message(repo_);

    start_on(c.start.branch, c.start.at, c.start.detach);
    repo_.git("merge", "-q", "--no-ff", "--no-edit", c.incoming);
    EXPECT_EQ(ours, raw_message(repo_));
  }
}

TEST_F(MergeMessage, SuppressedDestinationsFollowGitsSetting) {
  const std::string main_tip = repo_.head();
  struct Case {
    const char* branch;
    std::vector<std::string> settings;  // merge.suppressDest values, in order
  };
  const std::vector<Case> cases = {
      {"topic", {"top*"}},
      {"main", {"topic"}},       // a setting of one's own replaces main and master
      {"topic", {"topic", ""}},  // an empty value empties the list
      {"feat/x", {"feat*"}},     // a star stops at a slash
      {"feat/x", {"feat/*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.branch) + " with " + std::to_string(c.settings.size()) +
                 " settings");
    repo_.run({"config", "--unset-all", "merge.suppressDest"});
    for (const auto& s : c.settings) repo_.git("config", "--add", "merge.suppressDest", s);
    repo_.run({"branch", c.branch, main_tip});
    start_on(c.branch, main_tip.c_str(), false);
    EXPECT_EQ(ok("merge_branch", id_, ",\"branchName\":\"side\""), true);
    std::string ours = raw_message(repo_);
    start_on(c.branch, main_tip.c_str(), false);
    repo_.git("merge", "-q", "--no-ff", "--no-edit", "side");
    EXPECT_EQ(ours, raw_message(repo_));
  }
}

TEST_F(MergeMessage, ConflictedMergesWriteGitsMessageMarkersAndCleanedCommit) {
  const std::string main_tip = repo_.head();
  struct Case {
    const char* branch;
    const char* incoming;
    bool message_from_page;  // the page sends MERGE_MSG back as it shows it, trimmed
  };
  const Case cases[] = {
      {"main", "clash", false},
      {"main", "clash", true},
      {"topic", "clash", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.branch) + " <- " + c.incoming +
                 (c.message_from_page ? " (page)" : ""));
    // topic takes main's c.txt so that clash conflicts there too.
    start_on(c.branch, main_tip.c_str(), false);
    EXPECT_EQ(ok("merge_branch", id_, ",\"branchName\":" + jq(c.incoming)), false);
    std::string our_msg = repo_.read_file(".git/MERGE_MSG");
    std::string our_markers = repo_.read_file("c.txt");
    repo_.write_file("c.txt", "resolved\n");
    ASSERT_TRUE(call("mark_conflict_resolved", id_, ",\"filePath\":\"c.txt\"").ok);
    std::string sent = c.message_from_page ? trim(our_msg) : "";
    ASSERT_TRUE(ok("commit_merge", id_, ",\"message\":" + jq(sent)).is_string());
    std::string our_commit = raw_message(repo_);

    start_on(c.branch, main_tip.c_str(), false);
    EXPECT_NE(repo_.run({"merge", c.incoming}).exit_code, 0);
    EXPECT_EQ(our_msg, repo_.read_file(".git/MERGE_MSG"));
    EXPECT_EQ(our_markers, repo_.read_file("c.txt"));
    repo_.write_file("c.txt", "resolved\n");
    repo_.git("add", "c.txt");
    platform::ProcessOptions editor;
    editor.set("GIT_EDITOR", "true");
    auto committed = repo_.run({"commit", "-q"}, std::move(editor));
    ASSERT_TRUE(committed.success()) << committed.err;
    EXPECT_EQ(our_commit, raw_message(repo_));
  }
}

}  // namespace
}  // namespace sarovel
