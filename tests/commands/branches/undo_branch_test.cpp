// Every undo entry of an operation that moves a branch resets that branch only: refused while
// another branch is checked out or once the branch has moved on, applied when it is back as the
// operation left it. Checked with git.
#include <gtest/gtest.h>

#include <functional>

#include "commands/branches/branch_merge_fixture.h"

namespace sarovel {
namespace {

using test::GitRepo;
using test::jq;
using test::trim;

class UndoBranch : public test::BranchMergeFixture {};

TEST_F(UndoBranch, EachBranchMovingEntryIsRefusedOnAnotherBranchOrAMovedTip) {
  struct Case {
    const char* name;
    // runs the operation on "work" through the dispatcher; the fixture is given
    std::function<std::string(UndoBranch&, GitRepo&, const std::string&)> args;
    const char* command;
  };
  const std::vector<Case> cases = {
      {"commit",
       [](UndoBranch&, GitRepo& r, const std::string&) {
         r.write_file("w.txt", "staged\n");
         r.git("add", "w.txt");
         return std::string(R"(,"message":"made here")");
       },
       "create_commit"},
      {"reset",
       [](UndoBranch&, GitRepo& r, const std::string&) {
         return ",\"commitOid\":" + jq(r.rev_parse("HEAD~1")) + R"(,"mode":"hard")";
       },
       "reset_to_commit"},
      {"merge",
       [](UndoBranch&, GitRepo&, const std::string&) {
         return std::string(R"(,"branchName":"other")");
       },
       "merge_branch"},
      {"cherry-pick",
       [](UndoBranch&, GitRepo& r, const std::string&) {
         return ",\"commitOid\":" + jq(r.rev_parse("other"));
       },
       "cherry_pick"},
      {"revert",
       [](UndoBranch&, GitRepo& r, const std::string&) {
         return ",\"commitOid\":" + jq(r.rev_parse("HEAD"));
       },
       "revert_commit"},
      {"rebase",
       [](UndoBranch&, GitRepo&, const std::string&) {
         return std::string(R"(,"ontoBranch":"other")");
       },
       "rebase_branch"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    GitRepo r;
    r.commit_file("a.txt", "a\n", "base");
    r.create_branch("other");
    r.checkout_new_branch("work");
    r.commit_file("b.txt", "b\n", "work one");
    r.commit_file("c.txt", "c\n", "work two");
    r.checkout("other");
    r.commit_file("o.txt", "o\n", "other one");
    r.checkout("work");
    auto id = add_row(r);
    auto before = r.head();
    auto more = tc.args(*this, r, id);
    auto done = call(tc.command, id, more);
    ASSERT_TRUE(done.ok) << done.body;
    auto after = r.head();
    ASSERT_NE(after, before);
    auto entry = undo_->peek_latest(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->undo_data["branch"].get<std::string>(), "refs/heads/work");
    EXPECT_EQ(entry->undo_data["expected_tip"].get<std::string>(), after);

    // another branch checked out: refused, that branch stays where it is
    r.git("reset", "-q", "--hard");
    r.checkout("other");
    auto other_tip = r.head();
    auto refused = call("undo_last_operation", id);
    ASSERT_FALSE(refused.ok);
    EXPECT_NE(refused.body.find("it was made on branch work, but branch other is checked out"),
              std::string::npos)
        << refused.body;
    EXPECT_EQ(r.head(), other_tip);

    // a detached HEAD is not the branch either
    r.git("checkout", "-q", "--detach", "work");
    refused = call("undo_last_operation", id);
    ASSERT_FALSE(refused.ok);
    EXPECT_NE(refused.body.find("a detached HEAD is checked out"), std::string::npos)
        << refused.body;

    // the branch moved on since: refused, the later commit stays
    r.checkout("work");
    auto later = r.commit_file("later.txt", "l\n", "later");
    refused = call("undo_last_operation", id);
    ASSERT_FALSE(refused.ok);
    EXPECT_NE(refused.body.find("has moved since"), std::string::npos) << refused.body;
    EXPECT_EQ(r.head(), later);

    // back as the operation left it: the undo applies
    r.git("reset", "-q", "--hard", after);
    auto undone = call("undo_last_operation", id);
    ASSERT_TRUE(undone.ok) << undone.body;
    EXPECT_EQ(r.head(), before);
    EXPECT_EQ(trim(r.git("symbolic-ref", "HEAD")), "refs/heads/work");
    EXPECT_EQ(r.rev_parse("other"), other_tip);
  }
}

}  // namespace
}  // namespace sarovel
