// Branch creation, switching, renaming, deletion and upstreams through the dispatcher, checked
// with git itself.
#include <gtest/gtest.h>

#include "commands/branches/branch_merge_fixture.h"

namespace sarovel {
namespace {

using test::GitRepo;
using test::jq;
using test::trim;

class BranchManage : public test::BranchMergeFixture {};

TEST_F(BranchManage, CreateCheckoutRenameAndDeleteWithUndo) {
  GitRepo r;
  r.commit_file("a.txt", "1\n", "first");
  std::string first = r.head();
  r.create_branch("fix-404");
  r.commit_file("a.txt", "2\n", "second");
  auto id = add_row(r);

  // A slash in the name; HEAD stays where it is.
  EXPECT_EQ(ok("create_branch", id, ",\"branchName\":\"feature/login\""), true);
  EXPECT_EQ(trim(r.git("rev-parse", "feature/login")), r.head());
  EXPECT_EQ(r.current_branch(), "main");
  EXPECT_EQ(last_log().command, "git branch");

  // An existing name is never overwritten; the error says so in git's words (not libgit2's
  // reference-writing detail), and the "404" in the name is not read as a remote's answer.
  auto dup = call("create_branch", id, ",\"branchName\":\"fix-404\"");
  ASSERT_FALSE(dup.ok);
  EXPECT_EQ(dup.body.rfind("Error creating branch: ", 0), 0u) << dup.body;
  EXPECT_NE(dup.body.find("already exists"), std::string::npos) << dup.body;
  EXPECT_EQ(dup.body, "Error creating branch: A branch named 'fix-404' already exists");
  EXPECT_EQ(dup.body.find("class="), std::string::npos) << dup.body;
  EXPECT_EQ(dup.body.find("Repository not found"), std::string::npos) << dup.body;
  EXPECT_EQ(trim(r.git("rev-parse", "fix-404")), first);
  EXPECT_EQ(last_log().error, dup.body);

  // A name git would read as an option is refused before anything is written.
  auto opt = call("create_branch", id, ",\"branchName\":\"--force\"");
  EXPECT_FALSE(opt.ok);
  EXPECT_EQ(r.git("branch", "--list", "--", "--force"), "");

  EXPECT_EQ(ok("checkout_branch", id, ",\"branchName\":\"feature/login\""), true);
  EXPECT_EQ(trim(r.git("symbolic-ref", "HEAD")), "refs/heads/feature/login");

  EXPECT_EQ(
      ok("rename_branch", id, ",\"oldName\":\"feature/login\",\"newName\":\"feature/signin\""),
      true);
  EXPECT_EQ(trim(r.git("symbolic-ref", "HEAD")), "refs/heads/feature/signin");
  auto clash = call("rename_branch", id, ",\"oldName\":\"feature/signin\",\"newName\":\"main\"");
  ASSERT_FALSE(clash.ok);
  EXPECT_EQ(clash.body.rfind("Error renaming branch: ", 0), 0u);
  EXPECT_EQ(trim(r.git("rev-parse", "main")), r.head());

  // The current branch cannot go; another one can, and its undo brings it back.
  auto current = call("delete_branch", id, ",\"branchName\":\"feature/signin\",\"isRemote\":false");
  ASSERT_FALSE(current.ok);
  EXPECT_EQ(current.body.rfind("Error deleting branch: ", 0), 0u);
  EXPECT_TRUE(undo_->history(id).empty());

  EXPECT_EQ(ok("delete_branch", id, ",\"branchName\":\"fix-404\",\"isRemote\":false"), true);
  EXPECT_EQ(r.git("branch", "--list", "fix-404"), "");
  auto log = last_log();
  EXPECT_EQ(log.command, "git");
  EXPECT_EQ(log.args, (std::vector<std::string>{"branch", "-d", "fix-404"}));
  auto hist = undo_->history(id);
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0].operation, "branch_delete");
  EXPECT_EQ(hist[0].description, "Deleted branch fix-404");
  EXPECT_EQ(hist[0].undo_type, "branch_recreate");
  EXPECT_EQ(hist[0].undo_data["commit_oid"], first);
  ASSERT_TRUE(call("undo_last_operation", id).ok);
  EXPECT_EQ(trim(r.git("rev-parse", "fix-404")), first);

  auto missing = h_.invoke("delete_branch", "{\"repoId\":" + jq(id) + ",\"branchName\":\"x\"}");
  ASSERT_FALSE(missing.ok);
  EXPECT_NE(missing.body.find("isRemote"), std::string::npos);
}

TEST_F(BranchManage, CreateFromSources) {
  GitRepo remote = GitRepo::bare();
  GitRepo seed = GitRepo::clone(remote.path().string());
  test::set_identity(seed);
  seed.commit_file("a.txt", "1\n", "one");
  seed.git("push", "-q", "origin", "main");
  seed.checkout_new_branch("feature");
  seed.commit_file("f.txt", "remote\n", "remote feature");
  seed.git("push", "-q", "origin", "feature");

  GitRepo r = GitRepo::clone(remote.path().string());
  auto id = add_row(r);
  std::string one = r.head();
  std::string remote_feature = trim(r.git("rev-parse", "origin/feature"));

  // No local feature: the new branch starts at the remote-tracking commit and is checked out.
  EXPECT_EQ(
      ok("create_branch_from", id, ",\"branchName\":\"topic\",\"sourceBranch\":\"origin/feature\""),
      true);
  EXPECT_EQ(trim(r.git("rev-parse", "topic")), remote_feature);
  EXPECT_EQ(r.current_branch(), "topic");
  EXPECT_EQ(r.git("status", "--porcelain"), "");

  // A local feature wins over origin/feature.
  r.git("branch", "feature", one);
  EXPECT_EQ(ok("create_branch_from", id,
               ",\"branchName\":\"topic2\",\"sourceBranch\":\"origin/feature\""),
            true);
  EXPECT_EQ(trim(r.git("rev-parse", "topic2")), one);

  // A commit id, full or short.
  EXPECT_EQ(ok("create_branch_from", id,
               ",\"branchName\":\"at-id\",\"sourceBranch\":" + jq(remote_feature.substr(0, 10))),
            true);
  EXPECT_EQ(trim(r.git("rev-parse", "at-id")), remote_feature);

  auto none =
      call("create_branch_from", id, ",\"branchName\":\"x\",\"sourceBranch\":\"no-such-thing\"");
  ASSERT_FALSE(none.ok);
  EXPECT_EQ(none.body, "Error creating branch: Could not find the branch or commit: no-such-thing");
  EXPECT_EQ(r.git("branch", "--list", "x"), "");
}

TEST_F(BranchManage, CheckoutRemoteTrackingKeepsLocalWorkAndMatchesHead) {
  GitRepo remote = GitRepo::bare();
  GitRepo seed = GitRepo::clone(remote.path().string());
  test::set_identity(seed);
  seed.commit_file("a.txt", "1\n", "one");
  seed.git("push", "-q", "origin", "main");
  for (const char* b : {"ahead", "diverged", "fresh"}) {
    seed.git("checkout", "-q", "-b", b, "main");
    seed.commit_file(std::string(b) + ".txt", "remote\n", "remote work");
    seed.git("push", "-q", "origin", b);
  }

  GitRepo r = GitRepo::clone(remote.path().string());
  auto id = add_row(r);
  std::string one = r.head();
  r.git("branch", "ahead", one);  // an ancestor of origin/ahead
  r.git("checkout", "-q", "-b", "diverged", one);
  r.commit_file("local.txt", "mine\n", "local work");
  std::string local_diverged = r.head();
  r.git("checkout", "-q", "main");

  struct Case {
    const char* name;
    const char* branch;
    std::string expect_tip;
  };
  std::vector<Case> cases = {
      {"origin/ahead", "ahead", trim(r.git("rev-parse", "origin/ahead"))},  // fast-forwarded
      {"origin/diverged", "diverged", local_diverged},                      // its own commits kept
      {"origin/fresh", "fresh", trim(r.git("rev-parse", "origin/fresh"))},  // created there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok("checkout_branch", id, ",\"branchName\":" + jq(c.name)), true);
    EXPECT_EQ(trim(r.git("symbolic-ref", "HEAD")), std::string("refs/heads/") + c.branch);
    EXPECT_EQ(r.head(), c.expect_tip);
    EXPECT_EQ(trim(r.git("rev-parse", "--abbrev-ref", std::string(c.branch) + "@{upstream}")),
              c.name);
    // Index and work tree are exactly HEAD's tree.
    EXPECT_EQ(r.git("status", "--porcelain"), "");
    r.git("checkout", "-q", "main");
  }
  EXPECT_TRUE(r.exists("local.txt") == false);

  // A tag and a commit id leave HEAD detached; a local change the switch would overwrite
  // refuses it and stays.
  r.tag("v1", one);
  EXPECT_EQ(ok("checkout_branch", id, ",\"branchName\":\"v1\""), true);
  EXPECT_EQ(r.run({"symbolic-ref", "-q", "HEAD"}).exit_code, 1);
  EXPECT_EQ(r.head(), one);
  r.git("checkout", "-q", "diverged");
  r.write_file("local.txt", "edited\n");
  auto refused = call("checkout_branch", id, ",\"branchName\":\"main\"");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.body.rfind("Error checking out branch: ", 0), 0u);
  // the refusal names the file that blocks it, as git does
  EXPECT_NE(refused.body.find("Your local changes to these files would be overwritten by checkout: local.txt."),
            std::string::npos)
      << refused.body;
  EXPECT_EQ(r.current_branch(), "diverged");
  EXPECT_EQ(r.read_file("local.txt"), "edited\n");
}

// A checkout of a remote-tracking branch refused over local changes leaves no local branch and
// no upstream setting behind, as git's own refused checkout of the same name leaves none.
TEST_F(BranchManage, ARefusedRemoteCheckoutCreatesNoBranch) {
  GitRepo remote = GitRepo::bare();
  GitRepo seed = GitRepo::clone(remote.path().string());
  test::set_identity(seed);
  seed.commit_file("app.py", "base\n", "one");
  seed.git("push", "-q", "origin", "main");
  seed.git("checkout", "-q", "-b", "conflict");
  seed.commit_file("app.py", "theirs\n", "their change");
  seed.git("push", "-q", "origin", "conflict");

  GitRepo r = GitRepo::clone(remote.path().string());
  GitRepo theirs = GitRepo::clone(remote.path().string());
  auto id = add_row(r);
  r.write_file("app.py", "mine\n");
  theirs.write_file("app.py", "mine\n");
  EXPECT_NE(theirs.run({"checkout", "conflict"}).exit_code, 0);
  ASSERT_EQ(theirs.git("branch", "--list", "conflict"), "");

  auto refused = call("checkout_branch", id, ",\"branchName\":\"origin/conflict\"");
  ASSERT_FALSE(refused.ok);
  EXPECT_NE(refused.body.find("app.py"), std::string::npos) << refused.body;
  EXPECT_EQ(r.git("branch", "--list", "conflict"), theirs.git("branch", "--list", "conflict"));
  EXPECT_EQ(r.run({"config", "--get-regexp", "^branch\\.conflict\\."}).out, "");
  EXPECT_EQ(r.current_branch(), "main");
  EXPECT_EQ(r.read_file("app.py"), "mine\n");

  // Once the change is out of the way the same checkout makes the branch with its upstream.
  r.git("checkout", "--", "app.py");
  EXPECT_EQ(ok("checkout_branch", id, ",\"branchName\":\"origin/conflict\""), true);
  EXPECT_EQ(trim(r.git("rev-parse", "--abbrev-ref", "conflict@{upstream}")), "origin/conflict");
}

TEST_F(BranchManage, UpstreamOnAnotherRemoteAndCacheRefresh) {
  GitRepo origin = GitRepo::bare();
  GitRepo fork = GitRepo::bare();
  GitRepo r = GitRepo::clone(origin.path().string());
  auto id = add_row(r);
  r.commit_file("a.txt", "1\n", "one");
  r.git("push", "-q", "origin", "main");
  r.add_remote("upstream", fork.path().string());
  r.create_branch("team/x");

  // Prime the side bar's cache.
  auto before = ok("get_branches", id);
  // Never pushed to "upstream": the configuration is written directly.
  EXPECT_TRUE(
      ok("set_branch_upstream", id, ",\"branchName\":\"team/x\",\"remoteName\":\"upstream\"")
          .is_null());
  EXPECT_EQ(trim(r.git("config", "branch.team/x.remote")), "upstream");
  EXPECT_EQ(trim(r.git("config", "branch.team/x.merge")), "refs/heads/team/x");
  auto log = last_log();
  EXPECT_EQ(log.args,
            (std::vector<std::string>{"branch", "--set-upstream-to", "upstream/team/x", "team/x"}));

  r.git("push", "-q", "upstream", "team/x");
  auto up = ok("get_branch_upstream", id, ",\"branchName\":\"team/x\"");
  EXPECT_EQ(up["local_branch"], "team/x");
  EXPECT_EQ(up["remote_name"], "upstream");
  EXPECT_EQ(up["remote_branch"], "team/x");
  EXPECT_NE(r.git("branch", "-vv").find("[upstream/team/x]"), std::string::npos);

  // The list answered next shows the new upstream although no reference moved since.
  EXPECT_EQ(ok("set_branch_upstream", id, ",\"branchName\":\"team/x\",\"remoteName\":\"upstream\"")
                .is_null(),
            true);
  auto after = ok("get_branches", id);
  bool seen = false;
  for (const auto& b : after["local"])
    if (b["name"] == "team/x") seen = b["upstream"] == "upstream/team/x";
  EXPECT_TRUE(seen) << after.dump();

  auto none = ok("get_branch_upstream", id, ",\"branchName\":\"main\"");
  EXPECT_EQ(none["remote_name"], "origin");
  r.git("branch", "lonely");
  auto lonely = ok("get_branch_upstream", id, ",\"branchName\":\"lonely\"");
  EXPECT_TRUE(lonely["remote_name"].is_null());
  EXPECT_TRUE(lonely["remote_branch"].is_null());
  auto remote_name = call("get_branch_upstream", id, ",\"branchName\":\"origin/main\"");
  ASSERT_FALSE(remote_name.ok);
  EXPECT_EQ(remote_name.body.rfind("Error getting upstream: ", 0), 0u);

  auto bad = call("set_branch_upstream", id,
                  ",\"branchName\":\"team/x\",\"remoteName\":\"--upload-pack=x\"");
  EXPECT_FALSE(bad.ok);
}

// Deleting a remote-tracking branch removes our reference only: the servers keep their
// branches, and a fetch brings the reference back, as after `git branch -d -r`.
TEST_F(BranchManage, DeleteRemoteBranchRemovesOnlyTheLocalReference) {
  GitRepo origin = GitRepo::bare();
  GitRepo fork = GitRepo::bare();
  GitRepo r = GitRepo::clone(origin.path().string());
  auto id = add_row(r);
  r.commit_file("a.txt", "1\n", "one");
  r.git("push", "-q", "origin", "main");
  r.add_remote("upstream", fork.path().string());
  r.create_branch("gone");
  r.git("push", "-q", "upstream", "gone");
  r.git("push", "-q", "origin", "gone");
  const std::string on_server = trim(origin.git("rev-parse", "refs/heads/gone"));

  struct Case {
    std::string name, ref;
    GitRepo* server;
    std::string remote;
  };
  const std::vector<Case> cases = {
      {"upstream/gone", "refs/remotes/upstream/gone", &fork, "upstream"},
      {"origin/gone", "refs/remotes/origin/gone", &origin, "origin"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ok("delete_branch", id, ",\"branchName\":" + jq(k.name) + ",\"isRemote\":true"),
              true);
    EXPECT_EQ(r.run({"rev-parse", "--verify", "-q", k.ref}).exit_code, 1);
    // The server's branch is untouched.
    EXPECT_EQ(trim(k.server->git("rev-parse", "refs/heads/gone")), on_server);
    EXPECT_EQ(last_log().args, (std::vector<std::string>{"update-ref", "-d", k.ref}));
    EXPECT_TRUE(undo_->history(id).empty());
    // The next fetch brings it back.
    r.git("fetch", "-q", k.remote);
    EXPECT_EQ(trim(r.git("rev-parse", k.ref)), on_server);
  }

  auto missing = call("delete_branch", id, ",\"branchName\":\"origin/nothing\",\"isRemote\":true");
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.body,
            "Error deleting branch: Could not find the remote branch: origin/nothing");

  // A remote-tracking reference without a configured remote goes the same way.
  r.git("update-ref", "refs/remotes/old/thing", "HEAD");
  EXPECT_EQ(ok("delete_branch", id, ",\"branchName\":\"old/thing\",\"isRemote\":true"), true);
  EXPECT_EQ(r.run({"rev-parse", "--verify", "-q", "refs/remotes/old/thing"}).exit_code, 1);
  EXPECT_EQ(last_log().args,
            (std::vector<std::string>{"update-ref", "-d", "refs/remotes/old/thing"}));
}

}  // namespace
}  // namespace sarovel
