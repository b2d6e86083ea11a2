// Cherry-picks and reverts through the dispatcher: clean, conflicting, continued and aborted,
// checked with git.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/branches/branch_merge_fixture.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::jq;
using test::trim;

class Pick : public test::BranchMergeFixture {
 protected:
  static std::string status(const GitRepo& r) {
    return r.git("status", "--porcelain", "--untracked-files=all");
  }
};

// main and other fork at base; other has a clean commit (new file, by another author) and one
// that clashes with main's edit of c.txt.
struct Sides {
  std::string clean, clash, main_tip;
};
Sides sides(GitRepo& r) {
  Sides s;
  r.commit_file("c.txt", "base\n", "base");
  r.commit_file("keep.txt", "k\n", "keep");
  r.checkout_new_branch("other");
  r.write_file("new.txt", "new\n");
  r.git("add", "-A");
  r.git("-c", "user.name=Alice Author", "-c", "user.email=alice@example.com", "commit", "-q",
        "--date=2001-02-03T04:05:06Z", "-m", "add new\n\nwith a body");
  s.clean = r.head();
  s.clash = r.commit_file("c.txt", "other\n", "other edits c");
  r.checkout("main");
  s.main_tip = r.commit_file("c.txt", "main\n", "main edits c");
  return s;
}

TEST_F(Pick, CleanCherryPickKeepsTheAuthorAndMessage) {
  GitRepo r;
  auto s = sides(r);
  auto id = add_row(r);
  EXPECT_EQ(ok("cherry_pick", id, ",\"commitOid\":" + jq(s.clean)).dump(), "true");
  EXPECT_EQ(trim(r.git("log", "-1", "--format=%an <%ae> %aI|%cn|%B")),
            "Alice Author <alice@example.com> 2001-02-03T04:05:06+00:00|Test User|add new\n\nwith "
            "a body");
  EXPECT_EQ(r.rev_parse("HEAD~1"), s.main_tip);
  EXPECT_FALSE(fs::exists(r.file(".git/CHERRY_PICK_HEAD")));
  EXPECT_EQ(status(r), "");
  EXPECT_EQ(trim(r.git("symbolic-ref", "HEAD")), "refs/heads/main");
}

TEST_F(Pick, CleanRevertNamesTheRevertedCommit) {
  GitRepo r;
  auto s = sides(r);
  r.checkout("other");
  auto id = add_row(r);
  EXPECT_EQ(ok("revert_commit", id, ",\"commitOid\":" + jq(s.clean)).dump(), "true");
  EXPECT_EQ(trim(r.git("log", "-1", "--format=%an|%B")),
            "Test User|Revert \"add new\"\n\nThis reverts commit " + s.clean.substr(0, 7) + ".");
  EXPECT_FALSE(r.exists("new.txt"));
  EXPECT_EQ(status(r), "");
}

// Conflicting picks and reverts: false, the state file, continue refused while conflicts stand,
// then the message rules of continue.
TEST_F(Pick, ConflictsStopAndContinueWithAndWithoutMessage) {
  struct Case {
    const char* name;
    const char* apply;
    const char* resume;
    const char* state_file;
    std::optional<std::string> message;
    bool clash_is_reverted;
    std::string (*expected)(const Sides&);
  };
  const std::vector<Case> cases = {
      {"cherry-pick, own message", "cherry_pick", "continue_cherry_pick", "CHERRY_PICK_HEAD",
       std::nullopt, false, [](const Sides&) { return std::string("other edits c"); }},
      {"cherry-pick, empty message", "cherry_pick", "continue_cherry_pick", "CHERRY_PICK_HEAD",
       std::string(), false, [](const Sides&) { return std::string("other edits c"); }},
      {"cherry-pick, given message", "cherry_pick", "continue_cherry_pick", "CHERRY_PICK_HEAD",
       std::string("Picked by hand"), false,
       [](const Sides&) { return std::string("Picked by hand"); }},
      {"revert", "revert_commit", "continue_revert", "REVERT_HEAD", std::nullopt, true,
       [](const Sides& s) {
         return "Revert \"other edits c\"\n\nThis reverts commit " + s.clash.substr(0, 7) + ".";
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    GitRepo r;
    auto s = sides(r);
    if (tc.clash_is_reverted) {
      // A revert of other's edit conflicts once c.txt moved on again.
      r.checkout("other");
      r.commit_file("c.txt", "later\n", "later c");
    }
    auto id = add_row(r);
    auto tip = r.head();
    EXPECT_EQ(ok(tc.apply, id, ",\"commitOid\":" + jq(s.clash)).dump(), "false");
    EXPECT_TRUE(fs::exists(r.file(std::string(".git/") + tc.state_file)));
    EXPECT_NE(status(r).find("UU c.txt"), std::string::npos) << status(r);
    EXPECT_NE(last_log().error.value_or("").find("with conflicts - requires manual resolution"),
              std::string::npos);
    auto early = call(tc.resume, id);
    ASSERT_FALSE(early.ok);
    EXPECT_NE(early.body.find("Resolve every conflict"), std::string::npos) << early.body;
    EXPECT_EQ(r.head(), tip);

    r.write_file("c.txt", "resolved\n");
    r.git("add", "c.txt");
    std::string more = tc.message ? ",\"message\":" + jq(*tc.message) : "";
    auto made = ok(tc.resume, id, more);
    ASSERT_TRUE(made.is_string()) << made.dump();
    EXPECT_EQ(made.get<std::string>(), r.head());
    EXPECT_EQ(r.rev_parse("HEAD~1"), tip);
    EXPECT_EQ(trim(r.git("log", "-1", "--format=%B")), tc.expected(s));
    EXPECT_FALSE(fs::exists(r.file(std::string(".git/") + tc.state_file)));
    EXPECT_EQ(status(r), "");
    // A continued pick keeps the picked commit's author; a revert is the user's own.
    std::string author =
        tc.clash_is_reverted ? "Test User" : trim(r.git("log", "-1", "--format=%an", s.clash));
    EXPECT_EQ(trim(r.git("log", "-1", "--format=%an|%cn")), author + "|Test User");
  }
}

// Abort resets only what the operation touched: an edit to an untouched file survives, and so
// do untracked files.
TEST_F(Pick, AbortKeepsEditsToUntouchedFiles) {
  for (const char* op : {"cherry_pick", "revert_commit"}) {
    SCOPED_TRACE(op);
    GitRepo r;
    auto s = sides(r);
    bool revert = std::string(op) == "revert_commit";
    if (revert) {
      r.checkout("other");
      r.commit_file("c.txt", "later\n", "later c");
    }
    auto id = add_row(r);
    auto tip = r.head();
    r.write_file("keep.txt", "my edit\n");
    r.write_file("scratch.txt", "s\n");
    EXPECT_EQ(ok(op, id, ",\"commitOid\":" + jq(s.clash)).dump(), "false");
    EXPECT_EQ(ok(revert ? "abort_revert" : "abort_cherry_pick", id).dump(), "null");
    EXPECT_EQ(r.head(), tip);
    EXPECT_EQ(r.read_file("keep.txt"), "my edit\n");
    EXPECT_EQ(r.read_file("c.txt"), revert ? "later\n" : "main\n");
    EXPECT_EQ(status(r), " M keep.txt\n?? scratch.txt\n");
    EXPECT_FALSE(fs::exists(r.file(".git/CHERRY_PICK_HEAD")));
    EXPECT_FALSE(fs::exists(r.file(".git/REVERT_HEAD")));
  }
}

TEST_F(Pick, StagedWorkAndTheWrongStateAreRefused) {
  GitRepo r;
  auto s = sides(r);
  auto id = add_row(r);
  auto tip = r.head();
  r.write_file("keep.txt", "staged\n");
  r.git("add", "keep.txt");
  auto refused = call("cherry_pick", id, ",\"commitOid\":" + jq(s.clean));
  ASSERT_FALSE(refused.ok);
  EXPECT_NE(refused.body.find("staged changes"), std::string::npos) << refused.body;
  EXPECT_EQ(r.head(), tip);
  EXPECT_EQ(status(r), "M  keep.txt\n");
  r.git("reset", "-q", "--hard");

  // A cherry-pick under way is not continued or aborted as a revert.
  ASSERT_EQ(ok("cherry_pick", id, ",\"commitOid\":" + jq(s.clash)).dump(), "false");
  auto wrong = call("continue_revert", id);
  ASSERT_FALSE(wrong.ok);
  EXPECT_NE(wrong.body.find("No revert in progress"), std::string::npos) << wrong.body;
  wrong = call("abort_revert", id);
  ASSERT_FALSE(wrong.ok);
  EXPECT_TRUE(fs::exists(r.file(".git/CHERRY_PICK_HEAD")));
  ASSERT_TRUE(call("abort_cherry_pick", id).ok);
  EXPECT_EQ(r.head(), tip);
}

TEST_F(Pick, UndoOfACherryPickRestoresTheBranch) {
  GitRepo r;
  auto s = sides(r);
  auto id = add_row(r);
  auto tip = r.head();
  ASSERT_EQ(ok("cherry_pick", id, ",\"commitOid\":" + jq(s.clean)).dump(), "true");
  auto entry = undo_->peek_latest(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->operation, "cherry_pick");
  EXPECT_EQ(entry->undo_data["branch"].get<std::string>(), "refs/heads/main");
  ASSERT_TRUE(call("undo_last_operation", id).ok);
  EXPECT_EQ(r.head(), tip);
  EXPECT_FALSE(r.exists("new.txt"));
}

}  // namespace
}  // namespace sarovel
