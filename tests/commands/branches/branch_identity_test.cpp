// Who the merge and branch commands write commits and reference-log entries as, in a home
// where git itself knows nobody.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/branches/branch_merge_fixture.h"
#include "support/no_git_identity.h"

namespace sarovel {
namespace {

using test::GitRepo;
using test::jq;
using test::trim;

constexpr const char* kSetIdentity = "git config --global user.name";

class MergeIdentity : public test::BranchMergeFixture {
 protected:
  // A profile with these git fields; blank ones are what a profile made without them holds.
  std::string profile(const std::string& git_name, const std::string& git_email) {
    models::Profile p;
    p.id = "profile-" + std::to_string(++profiles_);
    p.name = "Work";
    p.git_name = git_name;
    p.git_email = git_email;
    auto s = db_->insert_profile(p);
    if (!s) throw std::runtime_error(s.error());
    return p.id;
  }
  std::string row_for(const GitRepo& r, std::optional<std::string> profile_id) {
    models::Repository row;
    row.id = "identity-row-" + std::to_string(++rows_);
    row.name = "r";
    row.path = r.path().string();
    row.profile_id = std::move(profile_id);
    auto up = db_->upsert_repository(row);
    if (!up) throw std::runtime_error(up.error());
    return up->id;
  }

  test::NoGitIdentity no_identity_{env_};
  int profiles_ = 0;
};

// Everything a refused command could have left behind: the work tree and index, every
// reference with HEAD and its log, and the files of a merge in progress.
std::string repository_state(const GitRepo& r) {
  std::string out = r.git("status", "--porcelain=v1", "--untracked-files=all");
  out += "--\n" + r.git("ls-files", "--stage");
  out += "--\n" + r.git("for-each-ref", "--format=%(refname) %(objectname)");
  out += "--\n" + r.git("rev-parse", "HEAD");
  out += "--\n" + r.git("reflog", "--format=%H %gs");
  for (const char* f : {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE", "ORIG_HEAD"})
    out += std::string("--\n") + f + ": " +
           (r.exists(std::string(".git/") + f) ? r.read_file(std::string(".git/") + f) : "-");
  return out;
}

// main at "base" plus "main work"; `ahead` is main's old tip plus one commit (a fast-forward
// for "behind"), `side` diverges without touching main's files, `clash` changes c.txt too.
void histories(GitRepo& r) {
  r.commit_file("c.txt", "base\n", "base");
  r.create_branch("behind");
  r.commit_file("c.txt", "main\n", "main work");
  r.create_branch("side", "HEAD~1");
  r.create_branch("clash", "HEAD~1");
  r.checkout("side");
  r.commit_file("s.txt", "s\n", "side work");
  r.checkout("clash");
  r.commit_file("c.txt", "clash\n", "clash work");
  r.checkout("main");
}

std::string who(const GitRepo& r, const char* format, const std::string& rev = "HEAD") {
  return trim(r.git("log", "-1", std::string("--format=") + format, rev));
}

TEST_F(MergeIdentity, MergeCommitsAndTheirLogEntriesCarryTheProfile) {
  GitRepo r;
  histories(r);
  auto id = row_for(r, profile("Pro File", "pro@example.com"));
  const std::string me = "Pro File <pro@example.com>";

  // A clean merge of a diverged branch.
  EXPECT_EQ(ok("merge_branch", id, ",\"branchName\":\"side\""), true);
  EXPECT_EQ(who(r, "%an <%ae>"), me);
  EXPECT_EQ(who(r, "%cn <%ce>"), me);
  EXPECT_EQ(trim(r.git("log", "-g", "-1", "--format=%gn <%ge>", "HEAD")), me);
  EXPECT_EQ(trim(r.git("log", "-g", "-1", "--format=%gn <%ge>", "main")), me);

  // A conflicted one, finished by commit_merge.
  EXPECT_EQ(ok("merge_branch", id, ",\"branchName\":\"clash\""), false);
  ASSERT_TRUE(
      call("write_conflict_resolution", id, ",\"filePath\":\"c.txt\",\"content\":\"both\\n\"").ok);
  ASSERT_TRUE(call("mark_conflict_resolved", id, ",\"filePath\":\"c.txt\"").ok);
  auto made = ok("commit_merge", id, ",\"message\":\"\"");
  ASSERT_TRUE(made.is_string());
  EXPECT_EQ(who(r, "%an <%ae> %P"), me + " " + r.rev_parse("HEAD^1") + " " + r.rev_parse("clash"));
  EXPECT_EQ(who(r, "%cn <%ce>"), me);
  EXPECT_EQ(trim(r.git("log", "-g", "-1", "--format=%gn <%ge>", "HEAD")), me);

  // A merge that could fast-forward still makes its commit, and logs the move as the profile.
  r.checkout("behind");
  EXPECT_EQ(ok("merge_branch", id, ",\"branchName\":\"main\""), true);
  EXPECT_EQ(who(r, "%an <%ae> / %cn <%ce>"), me + " / " + me);
  EXPECT_EQ(trim(r.git("log", "-g", "-1", "--format=%gn <%ge>", "behind")), me);
  EXPECT_EQ(r.git("status", "--porcelain"), "");
}

TEST_F(MergeIdentity, GitsOwnIdentityStandsInForAProfileWithout) {
  GitRepo r;
  histories(r);
  r.git("config", "user.name", "Local Person");
  r.git("config", "user.email", "local@example.com");
  // A profile without an e-mail (or without anything) takes git's whole identity, never half.
  const std::string local = "Local Person <local@example.com>";
  auto id = row_for(r, profile("Named Only", ""));
  EXPECT_EQ(ok("merge_branch", id, ",\"branchName\":\"side\""), true);
  EXPECT_EQ(who(r, "%an <%ae> / %cn <%ce>"), local + " / " + local);

  r.git("reset", "-q", "--hard", "HEAD~1");
  ASSERT_TRUE(db_->set_repository_profile(id, profile("", "")).ok());
  EXPECT_EQ(ok("merge_branch", id, ",\"branchName\":\"side\""), true);
  EXPECT_EQ(who(r, "%an <%ae>"), local);
  EXPECT_EQ(trim(r.git("log", "-g", "-1", "--format=%gn <%ge>", "HEAD")), local);
}

TEST_F(MergeIdentity, WithoutAnyIdentityTheMergeIsRefusedBeforeAnythingChanges) {
  struct Case {
    const char* what;
    const char* branch;
    bool profile_with_name;  // a profile that gives a name but no e-mail, else no profile
  };
  const Case cases[] = {
      {"a clean merge", "side", false},
      {"a conflicted merge", "clash", false},
      {"a merge that could fast-forward", "main", false},
      {"a clean merge with a profile that has no e-mail", "side", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GitRepo r;
    histories(r);
    if (std::string(c.branch) == "main") r.checkout("behind");
    r.write_file("notes.txt", "untracked\n");
    auto id =
        row_for(r, c.profile_with_name ? std::optional(profile("Named Only", "")) : std::nullopt);
    auto before = repository_state(r);

    auto refused = call("merge_branch", id, ",\"branchName\":" + jq(c.branch));
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.body.rfind("Error merging: ", 0), 0u) << refused.body;
    EXPECT_NE(refused.body.find(kSetIdentity), std::string::npos) << refused.body;
    EXPECT_EQ(repository_state(r), before);
    EXPECT_TRUE(undo_->history(id).empty());
  }
}

TEST_F(MergeIdentity, WithoutAnyIdentityCommitMergeKeepsTheMergeInProgress) {
  GitRepo r;
  histories(r);
  // The test's own git (with its environment's author) stops on the conflict.
  EXPECT_NE(r.run({"merge", "clash"}).exit_code, 0);
  r.write_file("c.txt", "both\n");
  r.git("add", "c.txt");
  auto id = row_for(r, std::nullopt);
  auto before = repository_state(r);

  auto refused = call("commit_merge", id, ",\"message\":\"Merged\"");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.body.rfind("Error committing merge: ", 0), 0u) << refused.body;
  EXPECT_NE(refused.body.find(kSetIdentity), std::string::npos) << refused.body;
  EXPECT_EQ(repository_state(r), before);

  // Once the profile has an identity, the same merge is committed.
  ASSERT_TRUE(db_->set_repository_profile(id, profile("Pro File", "pro@example.com")).ok());
  ASSERT_TRUE(ok("commit_merge", id, ",\"message\":\"Merged\"").is_string());
  EXPECT_EQ(who(r, "%an %P"), "Pro File " + r.rev_parse("HEAD^1") + " " + r.rev_parse("clash"));
  EXPECT_FALSE(r.exists(".git/MERGE_HEAD"));
}

TEST_F(MergeIdentity, ACheckoutThatFastForwardsLogsTheMoveAsTheProfile) {
  GitRepo origin = GitRepo::bare();
  GitRepo seed = GitRepo::clone(origin.path().string());
  seed.commit_file("a.txt", "1\n", "one");
  seed.git("push", "-q", "origin", "HEAD:main");
  seed.git("checkout", "-q", "-b", "topic");
  seed.commit_file("t.txt", "1\n", "topic one");
  seed.commit_file("t.txt", "2\n", "topic two");
  seed.git("push", "-q", "origin", "topic");
  GitRepo mine = GitRepo::clone(origin.path().string());
  mine.git("branch", "topic", "origin/topic~1");
  auto id = row_for(mine, profile("Pro File", "pro@example.com"));

  EXPECT_EQ(ok("checkout_branch", id, ",\"branchName\":\"origin/topic\""), true);
  EXPECT_EQ(mine.rev_parse("topic"), mine.rev_parse("origin/topic"));
  EXPECT_EQ(trim(mine.git("log", "-g", "-1", "--format=%gs | %gn <%ge>", "topic")),
            "checkout: fast-forward to origin/topic | Pro File <pro@example.com>");
}

}  // namespace
}  // namespace sarovel
