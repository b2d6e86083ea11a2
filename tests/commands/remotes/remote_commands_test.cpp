// Fetch, push and pull against real remotes on this machine: bare repositories by path, and a
// smart-HTTP server on 127.0.0.1 that demands a token.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "commands/remotes/remote_fixture.h"
#include "services/repository/undo_service.h"
#include "services/system_git/git_executable.h"
#include "support/hostile_repo.h"

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;

void run_ok(const std::vector<std::string>& argv) {
  auto r = platform::run_process(argv);
  if (!r || !r->success()) throw std::runtime_error("failed: " + argv.at(1) + (r ? " " + r->err : ""));
}

std::string bare_head(const GitRepo& bare, const std::string& branch = "main") {
  auto r = bare.run({"rev-parse", "--verify", "-q", "refs/heads/" + branch});
  return trim(r.out);
}

class RemoteCommandsTest : public RemoteFixture {
 protected:
  std::string push(const std::string& row, bool force = false, bool lease = false, const std::string& branch = "main",
                   const std::string& remote = "origin") {
    auto r = call("push_branch", "{\"repoId\":" + jq(row) + ",\"branchName\":" + jq(branch) +
                                     ",\"remoteName\":" + jq(remote) + ",\"force\":" + (force ? "true" : "false") +
                                     ",\"forceWithLease\":" + (lease ? "true" : "false") + "}");
    return r.ok ? "" : r.body;
  }
  std::string pull(const std::string& row, const std::string& branch = "main", const std::string& remote = "origin") {
    auto r = call("pull_branch", "{\"repoId\":" + jq(row) + ",\"branchName\":" + jq(branch) +
                                     ",\"remoteName\":" + jq(remote) + "}");
    return r.ok ? "" : r.body;
  }
  // Routes the repository's remote through the system git: an SSH-agent integration mapped to
  // it is a credential (any kind is taken in the second pass) that needs no secret.
  void via_system_git(const std::string& row, const std::string& remote = "origin") {
    add_profile("agent-owner");
    std::string id = "agent-" + row + "-" + remote;
    add_integration(id, "github", "agent-owner", "git", "ssh_agent");
    map_remote(row, remote, id);
  }
};

// ---- token over HTTP ---------------------------------------------------------------------------

TEST_F(RemoteCommandsTest, TokenReachesTheServerOnlyAsAHeader) {
  const std::string token = "tok-9f8e7d6c5b4a-secret";
  // The Authorization header's value as the server receives it.
  const std::string header = git_executable::basic_auth_header("alice", token).substr(15);
  TempDir root;
  auto served = served_repo(root.path());
  GitHttpServer server(root.path(), header, token);

  GitRepo local;
  local.commit_file("a.txt", "one\n", "first");
  local.add_remote("origin", server.url("repo.git"));
  auto row = add_row_with_token(local, "http://127.0.0.1:" + std::to_string(server.port()), token);

  auto first_push = push(row);
  ASSERT_EQ(first_push, "");
  EXPECT_EQ(trim(platform::run_process({"git", "-C", served.string(), "rev-parse", "main"})->out), local.head());
  EXPECT_FALSE(progress_events("push").empty());

  // Someone else pushes; fetch and pull bring it in over the same authenticated way.
  GitRepo other = GitRepo::clone(served.string());
  identity(other);
  auto theirs = other.commit_file("b.txt", "two\n", "second");
  other.git("push", "-q", "origin", "HEAD:main");
  auto fetched = call("fetch_repo", "{\"repoId\":" + jq(row) + ",\"remoteName\":\"origin\"}");
  ASSERT_TRUE(fetched.ok) << fetched.body;
  EXPECT_EQ(local.rev_parse("refs/remotes/origin/main"), theirs);
  ASSERT_EQ(pull(row), "");
  EXPECT_EQ(local.head(), theirs);

  auto seen = server.auth_headers();
  EXPECT_NE(std::find(seen.begin(), seen.end(), header), seen.end());
  EXPECT_FALSE(server.secret_on_a_command_line());
  auto shown = everything_shown();
  EXPECT_EQ(shown.find(token), std::string::npos);
  EXPECT_EQ(shown.find(header.substr(6)), std::string::npos);

  // A token the server refuses fails the push; the error does not repeat it.
  const std::string wrong = "tok-WRONG-0000-secret";
  creds_->put(std::string(platform::kIntGithubService), "int1", wrong);
  local.commit_file("c.txt", "three\n", "third");
  auto failed = push(row);
  ASSERT_NE(failed, "");
  EXPECT_EQ(failed.rfind("Error pushing: ", 0), 0u) << failed;
  EXPECT_EQ(failed.find(wrong), std::string::npos);
  EXPECT_EQ(everything_shown().find(wrong), std::string::npos);
  EXPECT_FALSE(server.secret_on_a_command_line());
}

TEST_F(RemoteCommandsTest, TokenIsNotSentToAHostItDoesNotBelongTo) {
  const std::string token = "tok-bound-elsewhere";
  // The Authorization header's value as the server receives it.
  const std::string header = git_executable::basic_auth_header("alice", token).substr(15);
  TempDir root;
  auto served = served_repo(root.path());
  GitHttpServer server(root.path(), header, token);

  GitRepo local;
  local.commit_file("a.txt", "one\n", "first");
  local.add_remote("origin", server.url("repo.git"));
  add_profile("p1", "alice");
  auto row = add_row(local, "p1");
  // The profile's GitHub token and an integration for another server: neither may go to
  // 127.0.0.1; nor may a mapped integration whose base URL names another host.
  creds_->put(std::string(platform::kGithubService), "p1", token);
  add_integration("gh", "github", "p1", "alice", "https_token");
  creds_->put(std::string(platform::kIntGithubService), "gh", token);
  add_integration("ghe", "github", "p1", "alice", "https_token", "https://git.example.com");
  creds_->put(std::string(platform::kIntGithubService), "ghe", token);
  map_remote(row, "origin", "ghe");

  auto failed = push(row);
  EXPECT_NE(failed, "");
  for (const auto& h : server.auth_headers()) EXPECT_NE(h, header);
  auto info = h_.ok_json("get_remote_auth_info", "{\"repoId\":" + jq(row) + ",\"remoteName\":\"origin\"}");
  EXPECT_EQ(info["auth_type"], "none");
  EXPECT_EQ(info["integration_id"], "ghe");
}

// Deleting a remote-tracking branch is local: nothing reaches the server, not even a request
// with the remote's token, and the server keeps its branch.
TEST_F(RemoteCommandsTest, DeletingARemoteBranchSendsNothingToTheServer) {
  const std::string token = "tok-delete-branch-secret";
  const std::string header = git_executable::basic_auth_header("alice", token).substr(15);
  TempDir root;
  auto served = served_repo(root.path(), {"main", "gone"});
  GitHttpServer server(root.path(), header, token);

  GitRepo local = GitRepo::clone(served.string());
  local.git("remote", "set-url", "origin", server.url("repo.git"));
  auto row = add_row_with_token(local, "http://127.0.0.1:" + std::to_string(server.port()), token);
  h_.state().manage<services::UndoService>("undoService", std::make_shared<services::UndoService>());

  auto r = call("delete_branch", "{\"repoId\":" + jq(row) + ",\"branchName\":\"origin/gone\",\"isRemote\":true}");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_NE(platform::run_process({"git", "-C", served.string(), "branch", "--list", "gone"})->out, "");
  EXPECT_EQ(local.run({"rev-parse", "--verify", "-q", "refs/remotes/origin/gone"}).exit_code, 1);
  EXPECT_TRUE(server.auth_headers().empty());
  EXPECT_EQ(everything_shown().find(token), std::string::npos);
  EXPECT_EQ(command_log::get_command_log().back().args,
            (std::vector<std::string>{"update-ref", "-d", "refs/remotes/origin/gone"}));
}

// ---- push --------------------------------------------------------------------------------

TEST_F(RemoteCommandsTest, PushRejectsNonFastForwardAndLeaseProtectsOtherWorkOnBothWays) {
  for (bool system_git : {false, true}) {
    SCOPED_TRACE(system_git ? "system git" : "libgit2");
    command_log::clear_command_log();
    GitRepo bare = GitRepo::bare();
    GitRepo seed = GitRepo::clone(bare.path().string());
    identity(seed);
    seed.commit_file("a.txt", "base\n", "base");
    seed.git("push", "-q", "origin", "HEAD:main");

    GitRepo mine = GitRepo::clone(bare.path().string());
    auto row = add_row(mine);
    if (system_git) via_system_git(row);
    GitRepo theirs = GitRepo::clone(bare.path().string());
    identity(theirs);
    auto their_commit = theirs.commit_file("t.txt", "theirs\n", "theirs");
    theirs.git("push", "-q", "origin", "HEAD:main");
    auto my_commit = mine.commit_file("m.txt", "mine\n", "mine");

    auto rejected = push(row);
    if (!system_git) {
      EXPECT_EQ(rejected,
                "Error pushing: Push was rejected. The remote has changes you don't have locally. Pull first or use "
                "force push.");
    } else {
      EXPECT_EQ(rejected.rfind("Error pushing: Git command failed: ", 0), 0u) << rejected;
    }
    auto log = command_log::get_command_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().error, rejected);
    EXPECT_EQ(bare_head(bare), their_commit);

    // Our remote-tracking branch is stale: the lease must not overwrite their commit.
    auto refused = push(row, /*force=*/true, /*lease=*/true);
    EXPECT_NE(refused, "");
    EXPECT_EQ(bare_head(bare), their_commit);
    EXPECT_EQ(command_log::get_command_log().back().args,
              (std::vector<std::string>{"push", "--force-with-lease", "origin", "main"}));

    // Once we have seen their commit, the lease holds and the forced push goes through.
    mine.git("fetch", "-q", "origin");
    EXPECT_EQ(push(row, false, true), "");
    EXPECT_EQ(bare_head(bare), my_commit);
    // The push fetched afterwards: our remote-tracking branch follows.
    EXPECT_EQ(mine.rev_parse("refs/remotes/origin/main"), my_commit);
  }
}

// The first push of a branch without an upstream sets it as `git push -u` does (checked on a
// twin clone pushed by git itself); a branch whose upstream is set elsewhere keeps it.
TEST_F(RemoteCommandsTest, AFirstPushSetsTheUpstreamAsPushDashUDoes) {
  for (bool system_git : {false, true}) {
    SCOPED_TRACE(system_git ? "system git" : "libgit2");
    GitRepo bare = GitRepo::bare();
    GitRepo seed = GitRepo::clone(bare.path().string());
    identity(seed);
    seed.commit_file("a.txt", "base\n", "base");
    seed.git("push", "-q", "origin", "HEAD:main");

    GitRepo mine = GitRepo::clone(bare.path().string());
    GitRepo twin = GitRepo::clone(bare.path().string());
    identity(mine);
    identity(twin);
    auto row = add_row(mine);
    if (system_git) via_system_git(row);
    for (GitRepo* r : {&mine, &twin}) {
      r->checkout_new_branch("develop");
      r->commit_file("d.txt", "d\n", "develop work");
    }
    ASSERT_EQ(mine.run({"rev-parse", "--abbrev-ref", "develop@{upstream}"}).exit_code, 128);
    EXPECT_EQ(push(row, false, false, "develop"), "");
    twin.git("push", "-q", "-u", "origin", "develop");
    for (const char* key : {"branch.develop.remote", "branch.develop.merge"})
      EXPECT_EQ(mine.run({"config", key}).out, twin.run({"config", key}).out) << key;
    EXPECT_EQ(trim(mine.git("rev-parse", "--abbrev-ref", "develop@{upstream}")), "origin/develop");
    EXPECT_EQ(trim(mine.git("rev-list", "--count", "develop@{upstream}..develop")), "0");

    // A branch that already has an upstream keeps it when pushed elsewhere.
    GitRepo other = GitRepo::bare();
    mine.add_remote("mirror", other.path().string());
    if (system_git) via_system_git(row, "mirror");
    EXPECT_EQ(push(row, false, false, "develop", "mirror"), "");
    EXPECT_EQ(bare_head(other, "develop"), mine.head());
    EXPECT_EQ(trim(mine.git("config", "branch.develop.remote")), "origin");
  }
}

TEST_F(RemoteCommandsTest, PushUsesTheRemotesPushUrl) {
  GitRepo fetch_side = GitRepo::bare();
  GitRepo push_side = GitRepo::bare();
  GitRepo mine;
  mine.commit_file("a.txt", "a\n", "a");
  mine.add_remote("origin", fetch_side.path().string());
  mine.git("remote", "set-url", "--push", "origin", push_side.path().string());
  auto row = add_row(mine);
  ASSERT_EQ(push(row), "");
  EXPECT_EQ(bare_head(push_side), mine.head());
  EXPECT_EQ(bare_head(fetch_side), "");
}

TEST_F(RemoteCommandsTest, NamesThatGitWouldReadAsOptionsAreRefused) {
  GitRepo mine;
  mine.commit_file("a.txt", "a\n", "a");
  auto row = add_row(mine);
  via_system_git(row, "--upload-pack=touch pwned");
  auto r = call("fetch_repo", "{\"repoId\":" + jq(row) + ",\"remoteName\":\"--upload-pack=touch pwned\"}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Error fetching: Invalid remote name: '--upload-pack=touch pwned'");
  EXPECT_EQ(push(row, false, false, "+main"), "Error pushing: Invalid branch name: '+main'");
  EXPECT_FALSE(fs::exists(mine.path() / "pwned"));
}

// ---- pull --------------------------------------------------------------------------------

TEST_F(RemoteCommandsTest, PullFastForwardsMergesAndLeavesConflicts) {
  for (bool system_git : {false, true}) {
    SCOPED_TRACE(system_git ? "system git" : "libgit2");
    GitRepo bare = GitRepo::bare();
    GitRepo seed = GitRepo::clone(bare.path().string());
    identity(seed);
    seed.commit_file("a.txt", "1\n2\n3\n", "base");
    seed.git("push", "-q", "origin", "HEAD:main");
    GitRepo mine = GitRepo::clone(bare.path().string());
    mine.git("config", "pull.rebase", "false");
    auto row = add_row(mine);
    if (system_git) via_system_git(row);

    // Up to date: nothing changes.
    auto before = mine.head();
    ASSERT_EQ(pull(row), "");
    EXPECT_EQ(mine.head(), before);

    // Behind: a fast-forward, no commit, and an unrelated uncommitted edit survives.
    auto ff = seed.commit_file("b.txt", "b\n", "second");
    seed.git("push", "-q", "origin", "HEAD:main");
    mine.write_file("a.txt", "1\n2\n3\nlocal edit\n");
    ASSERT_EQ(pull(row), "");
    EXPECT_EQ(mine.head(), ff);
    EXPECT_EQ(mine.read_file("a.txt"), "1\n2\n3\nlocal edit\n");
    if (!system_git) {
      EXPECT_NE(mine.git("reflog", "-1", "main").find("Fast-forward pull"), std::string::npos);
    }
    mine.git("checkout", "--", "a.txt");

    // Diverged, clean: one merge commit with HEAD's commit first.
    auto mine_commit = mine.commit_file("m.txt", "m\n", "mine");
    auto their_commit = seed.commit_file("s.txt", "s\n", "theirs");
    seed.git("push", "-q", "origin", "HEAD:main");
    ASSERT_EQ(pull(row), "");
    EXPECT_EQ(mine.rev_parse("HEAD^1"), mine_commit);
    EXPECT_EQ(mine.rev_parse("HEAD^2"), their_commit);
    if (!system_git) {
      EXPECT_EQ(trim(mine.git("log", "-1", "--format=%s")), "Merge main from origin/main");
    }

    // Conflicting: the pull fails and the conflict stays for the user.
    mine.commit_file("a.txt", "1\nmine\n3\n", "mine a");
    seed.git("pull", "-q", "--no-rebase", "origin", "main");
    seed.commit_file("a.txt", "1\ntheirs\n3\n", "theirs a");
    seed.git("push", "-q", "origin", "HEAD:main");
    auto conflict = pull(row);
    if (!system_git) {
      EXPECT_EQ(conflict, "Error pulling: Merge resulted in conflicts. Please resolve them manually.");
    } else {
      EXPECT_EQ(conflict.rfind("Error pulling: Git command failed: ", 0), 0u) << conflict;
    }
    EXPECT_NE(mine.read_file("a.txt").find("<<<<<<<"), std::string::npos);
    EXPECT_TRUE(fs::exists(mine.path() / ".git" / "MERGE_HEAD"));
    if (system_git) {
      EXPECT_FALSE(progress_events("pull").empty());
    }
  }
}

TEST_F(RemoteCommandsTest, PullRefusesWhatItCannotDoSafely) {
  GitRepo bare = GitRepo::bare();
  GitRepo seed = GitRepo::clone(bare.path().string());
  identity(seed);
  seed.commit_file("a.txt", "a\n", "base");
  seed.git("push", "-q", "origin", "HEAD:main");
  seed.git("push", "-q", "origin", "HEAD:other");
  GitRepo mine = GitRepo::clone(bare.path().string());
  auto row = add_row(mine);

  EXPECT_EQ(pull(row, "other"),
            "Error pulling: Cannot pull 'other': it is not the checked-out branch. Check it out first, then pull.");

  // A fast-forward that would overwrite an uncommitted edit moves nothing.
  auto before = mine.head();
  seed.commit_file("a.txt", "changed upstream\n", "change a");
  seed.git("push", "-q", "origin", "HEAD:main");
  mine.write_file("a.txt", "my edit\n");
  auto refused = pull(row);
  EXPECT_EQ(refused,
            "Error pulling: Your local changes would be overwritten by the pull. Commit or stash them, then pull again.");
  EXPECT_EQ(mine.head(), before);
  EXPECT_EQ(mine.read_file("a.txt"), "my edit\n");
}

// ---- fetch -------------------------------------------------------------------------------

TEST_F(RemoteCommandsTest, FetchProgressArrivesInOrderOnALargerFetch) {
  GitRepo bare = GitRepo::bare();
  GitRepo seed = GitRepo::clone(bare.path().string());
  identity(seed);
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) {
    std::string content;
    for (int k = 0; k < 2000; ++k) content.push_back(static_cast<char>('a' + rng() % 26));
    seed.write_file("f" + std::to_string(i) + ".txt", content);
  }
  seed.commit_all("many files");
  seed.git("push", "-q", "origin", "HEAD:main");

  GitRepo mine;
  mine.add_remote("origin", bare.path().string());
  auto row = add_row(mine);
  via_system_git(row);
  auto r = call("fetch_repo", "{\"repoId\":" + jq(row) + ",\"remoteName\":\"origin\"}");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "true");
  EXPECT_EQ(mine.rev_parse("refs/remotes/origin/main"), seed.head());

  auto events = progress_events("fetch");
  ASSERT_GT(events.size(), 3u);
  // Each phase climbs to 100 percent before the next begins, as git wrote them.
  bool climbed = false;
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["repo_id"], row);
    if (i > 0 && events[i]["percent"].get<float>() > events[i - 1]["percent"].get<float>()) climbed = true;
    if (i > 0 && events[i]["percent"].get<float>() < events[i - 1]["percent"].get<float>()) {
      EXPECT_FLOAT_EQ(events[i - 1]["percent"].get<float>(), 100.0f) << "a phase ended before 100 percent";
    }
  }
  EXPECT_TRUE(climbed);
  EXPECT_FLOAT_EQ(events.back()["percent"].get<float>(), 100.0f);
}

TEST_F(RemoteCommandsTest, FetchWithoutANameUsesOneRemoteForEverything) {
  GitRepo bare = GitRepo::bare();
  GitRepo seed = GitRepo::clone(bare.path().string());
  identity(seed);
  auto tip = seed.commit_file("a.txt", "a\n", "a");
  seed.git("push", "-q", "origin", "HEAD:main");
  GitRepo mine;
  mine.add_remote("upstream", bare.path().string());
  auto row = add_row(mine);
  auto r = call("fetch_repo", "{\"repoId\":" + jq(row) + "}");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(mine.rev_parse("refs/remotes/upstream/main"), tip);
  EXPECT_EQ(command_log::get_command_log().back().args, (std::vector<std::string>{"(default)"}));

  GitRepo empty;
  auto none = call("fetch_repo", "{\"repoId\":" + jq(add_row(empty)) + "}");
  EXPECT_EQ(none.body, "Error fetching: No remotes configured");
}

TEST_F(RemoteCommandsTest, FetchAllRemotesFetchesWhatItCanAndNamesFailures) {
  for (bool system_git : {false, true}) {
    SCOPED_TRACE(system_git ? "system git" : "libgit2");
    command_log::clear_command_log();
    GitRepo bare = GitRepo::bare();
    GitRepo seed = GitRepo::clone(bare.path().string());
    identity(seed);
    auto tip = seed.commit_file("a.txt", "a\n", "a");
    seed.git("push", "-q", "origin", "HEAD:main");
    GitRepo mine;
    mine.add_remote("origin", (mine.path() / "missing.git").string());
    mine.add_remote("upstream", bare.path().string());
    auto row = add_row(mine);
    if (system_git) {
      via_system_git(row, "origin");
      via_system_git(row, "upstream");
    }
    auto r = h_.ok_json("fetch_all_remotes", "{\"repoId\":" + jq(row) + "}");
    EXPECT_EQ(r, json::Value::parse("[\"upstream\"]"));
    EXPECT_EQ(mine.rev_parse("refs/remotes/upstream/main"), tip);
    auto log = command_log::get_command_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status, models::RunStatus::Success);
    ASSERT_TRUE(log[1].error.has_value());
    EXPECT_EQ(log[1].error->rfind("Some remotes could not be fetched: origin: ", 0), 0u) << *log[1].error;

    mine.git("remote", "set-url", "upstream", (mine.path() / "gone.git").string());
    auto both = call("fetch_all_remotes", "{\"repoId\":" + jq(row) + "}");
    EXPECT_FALSE(both.ok);
    EXPECT_EQ(both.body.rfind("Error fetching: origin: ", 0), 0u) << both.body;
    EXPECT_NE(both.body.find("; upstream: "), std::string::npos);
  }
  GitRepo lonely;
  EXPECT_EQ(h_.ok_json("fetch_all_remotes", "{\"repoId\":" + jq(add_row(lonely)) + "}"), json::Value::array());
}

// A stored token sends every fetch through the system git. The page's timer fetches with
// "automatic": nothing the repository names may start; the user's own fetch keeps git's hooks.
TEST_F(RemoteCommandsTest, TheTimedFetchRunsNothingTheRepositoryNamesTheUsersFetchKeepsHooks) {
  const std::string token = "tok-stored-1234";
  TempDir root;
  auto served = served_repo(root.path(), {}, false);
  GitHttpServer server(root.path(), git_executable::basic_auth_header("alice", token).substr(15),
                       token);
  GitRepo seed = GitRepo::clone(served.string());
  identity(seed);

  HostileRepo r({HostileRepo::Hooks::InHooksPath, false});
  // Plain configuration: git config starts nothing of the repository's.
  r.repo().git("config", "remote.origin.url", server.url("repo.git"));
  auto row =
      add_row_with_token(r.repo(), "http://127.0.0.1:" + std::to_string(server.port()), token);
  r.clear_marks();

  struct Case {
    const char* command;
    std::string more;
    bool by_user;
  } cases[] = {
      {"fetch_all_remotes", R"(,"automatic":true)", false},
      {"fetch_all_remotes", "", true},
      {"fetch_repo", R"(,"remoteName":"origin")", true},
      {"fetch_all_remotes", R"(,"automatic":false)", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + c.more);
    // Something new each time, so that the fetch moves a reference.
    auto tip = seed.commit_file("f.txt", std::to_string(++n) + "\n", "next");
    seed.git("push", "-q", "origin", "HEAD:main");
    r.touch_tracked();
    auto reply = call(c.command, "{\"repoId\":" + jq(row) + c.more + "}");
    ASSERT_TRUE(reply.ok) << reply.body;
    const std::string marks = r.marks();
    r.clear_marks();
    if (c.by_user)
      EXPECT_NE(marks.find("hook reference-transaction\n"), std::string::npos) << marks;
    else
      EXPECT_EQ(marks, "");
    EXPECT_EQ(r.repo().rev_parse("refs/remotes/origin/main"), tip);
  }
  EXPECT_FALSE(server.secret_on_a_command_line());
}

TEST_F(RemoteCommandsTest, UnknownRepositoryWritesNoLogEntry) {
  for (const char* name : {"fetch_repo", "pull_branch"}) {
    auto r = call(name, R"({"repoId":"nope","remoteName":"origin","branchName":"main"})");
    EXPECT_EQ(r.body, "Repository not found");
  }
  EXPECT_EQ(push("nope"), "Repository not found");
  EXPECT_TRUE(command_log::get_command_log().empty());
}

}  // namespace
}  // namespace sarovel::test
