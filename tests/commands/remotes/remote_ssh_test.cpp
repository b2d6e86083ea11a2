// Fetch, push and pull over SSH against a real sshd on 127.0.0.1: with a key file and with an
// agent, through the system git (the commands, with a mapped integration) and through libgit2
// (the remote operations with their callbacks), key paths that a shell would read as commands,
// and the host-key check of libgit2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "commands/remotes/remote_fixture.h"
#include "commands/remotes/ssh_server.h"
#include "services/remotes/git_remote_ops.h"
#include "services/repository/git_service.h"

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;
namespace svc = services;

std::string trim_nl(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string bare_tip(const GitRepo& bare, const std::string& branch = "main") {
  return trim_nl(bare.run({"rev-parse", "--verify", "-q", "refs/heads/" + branch}).out);
}

// A copy of `key` at `path` that ssh accepts (private to its owner).
void copy_key(const fs::path& key, const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file(key, path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

int count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

class RemoteSshTest : public RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    server_ = std::make_unique<SshServer>();
    if (!server_->unavailable.empty())
      GTEST_SKIP() << "no SSH server for this test: " << server_->unavailable;
    auto real_ssh = platform::find_program("ssh");
    ASSERT_TRUE(real_ssh.has_value());
    wrapper_ = std::make_unique<SshWrapper>(*real_ssh);
    const char* path = std::getenv("PATH");
    env_.set("PATH", wrapper_->folder().string() + ":" + (path ? path : "/usr/bin:/bin"));
    // Only the credentials a test hands out: no agent of the machine's session takes part.
    env_.set("SSH_AUTH_SOCK", std::nullopt);

    seed_ = std::make_unique<GitRepo>(GitRepo::clone(bare_.path().string()));
    identity(*seed_);
    seed_->commit_file("a.txt", "base\n", "base");
    seed_->git("push", "-q", "origin", "HEAD:main");
    mine_ = std::make_unique<GitRepo>(GitRepo::clone(bare_.path().string()));
    mine_->git("config", "pull.rebase", "false");
    mine_->git("remote", "set-url", "origin", server_->url(bare_.path()));
  }

  // The remote of `row` authenticates through an integration of this method.
  void map_integration(const std::string& row, const std::string& method,
                       const std::string& key_path = "") {
    add_profile("ssh-owner");
    std::string id = "ssh-" + std::to_string(++integrations_);
    add_integration(id, "github", "ssh-owner", "git", method, "", key_path);
    map_remote(row, "origin", id);
  }

  std::string push(const std::string& row) {
    auto r = call("push_branch",
                  "{\"repoId\":" + jq(row) +
                      ",\"branchName\":\"main\",\"remoteName\":\"origin\",\"force\":false,"
                      "\"forceWithLease\":false}");
    return r.ok ? "" : r.body;
  }
  std::string fetch(const std::string& row) {
    auto r = call("fetch_repo", "{\"repoId\":" + jq(row) + ",\"remoteName\":\"origin\"}");
    return r.ok ? "" : r.body;
  }
  std::string pull(const std::string& row) {
    auto r = call("pull_branch",
                  "{\"repoId\":" + jq(row) + ",\"branchName\":\"main\",\"remoteName\":\"origin\"}");
    return r.ok ? "" : r.body;
  }
  // Someone else's commit on the server's main.
  std::string theirs(const std::string& file) {
    seed_->git("pull", "-q", "--no-rebase", "origin", "main");
    auto c = seed_->commit_file(file, file + "\n", "theirs " + file);
    seed_->git("push", "-q", "origin", "HEAD:main");
    return c;
  }
  // libgit2 reads the known_hosts of $HOME.
  void trust_in_home(const std::string& line) {
    fs::create_directories(env_.home() / ".ssh");
    write_text(env_.home() / ".ssh" / "known_hosts", line);
  }

  std::unique_ptr<SshServer> server_;
  std::unique_ptr<SshWrapper> wrapper_;
  GitRepo bare_ = GitRepo::bare();
  std::unique_ptr<GitRepo> seed_, mine_;
  int integrations_ = 0;
};

// ---- the system git ------------------------------------------------------------------------

TEST_F(RemoteSshTest, SystemGitPushesFetchesAndPullsWithAKeyFileWhosePathHasSpaces) {
  TempDir keys;
  const fs::path key = keys.path() / "my keys" / "id ed25519 work";
  copy_key(server_->client_key(), key);
  auto row = add_row(*mine_);
  map_integration(row, "ssh_key", key.string());

  auto mine = mine_->commit_file("m.txt", "mine\n", "mine");
  ASSERT_EQ(push(row), "") << server_->log();
  EXPECT_EQ(bare_tip(bare_), mine);

  auto other = theirs("t.txt");
  ASSERT_EQ(fetch(row), "");
  EXPECT_EQ(mine_->rev_parse("refs/remotes/origin/main"), other);
  auto more = theirs("u.txt");
  ASSERT_EQ(pull(row), "");
  EXPECT_EQ(mine_->head(), more);

  // Every ssh run got the path as one argument after -i, and only that key.
  auto runs = wrapper_->runs();
  ASSERT_FALSE(runs.empty());
  for (const auto& args : runs) {
    auto i = std::find(args.begin(), args.end(), "-i");
    ASSERT_NE(i, args.end());
    ASSERT_NE(i + 1, args.end());
    EXPECT_EQ(*(i + 1), key.string());
    EXPECT_NE(std::find(args.begin(), args.end(), "IdentitiesOnly=yes"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "BatchMode=yes"), args.end());
  }
  EXPECT_GE(count(server_->log(), "Accepted publickey for root"), 3);

  // A key the server does not know fails the push, and nothing moves.
  const fs::path stranger = keys.path() / "stranger";
  ASSERT_FALSE(run_tool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", stranger.string()})
                   .has_value());
  GitRepo other_clone = GitRepo::clone(bare_.path().string());
  other_clone.git("remote", "set-url", "origin", server_->url(bare_.path()));
  auto other_row = add_row(other_clone);
  map_integration(other_row, "ssh_key", stranger.string());
  other_clone.commit_file("x.txt", "x\n", "x");
  auto refused = push(other_row);
  EXPECT_EQ(refused.rfind("Error pushing: Git command failed: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("Permission denied"), std::string::npos) << refused;
  EXPECT_EQ(bare_tip(bare_), more);
}

TEST_F(RemoteSshTest, SystemGitPushesAndFetchesWithTheAgent) {
  SshAgent agent;
  ASSERT_TRUE(fs::exists(agent.socket()));
  TempDir keys;
  // The agent holds the key; the file is gone before git runs.
  const fs::path key = keys.path() / "agent_key";
  copy_key(server_->client_key(), key);
  auto added = agent.add(key);
  ASSERT_FALSE(added.has_value()) << *added;
  fs::remove(key);
  env_.set("SSH_AUTH_SOCK", agent.socket().string());

  auto row = add_row(*mine_);
  map_integration(row, "ssh_agent");
  auto mine = mine_->commit_file("m.txt", "mine\n", "mine");
  ASSERT_EQ(push(row), "") << server_->log();
  EXPECT_EQ(bare_tip(bare_), mine);
  auto other = theirs("t.txt");
  ASSERT_EQ(fetch(row), "");
  EXPECT_EQ(mine_->rev_parse("refs/remotes/origin/main"), other);

  for (const auto& args : wrapper_->runs())
    EXPECT_EQ(std::find(args.begin(), args.end(), "-i"), args.end());
  EXPECT_GE(count(server_->log(), "Accepted publickey for root"), 2);

  // Without the agent the same remote has no way in.
  env_.set("SSH_AUTH_SOCK", std::nullopt);
  EXPECT_NE(fetch(row), "");
}

TEST_F(RemoteSshTest, KeyPathsAShellWouldReadAsCommandsAreRefusedBeforeSshRuns) {
  TempDir keys;
  const std::vector<std::string> names = {
      "it's mine",             // would close a single-quoted word
      "a\"; touch pwned; \"",  // would close the double-quoted path
      "$(touch pwned)",        // command substitution inside double quotes
      "`touch pwned`",         // the old form of it
      "k\\\"; touch pwned",    // an escaped quote
  };
  auto row = add_row(*mine_);
  auto before = bare_tip(bare_);
  mine_->commit_file("m.txt", "mine\n", "mine");
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const fs::path key = keys.path() / name;
    copy_key(server_->client_key(), key);  // a working key: only the refusal stops it
    command_log::clear_command_log();
    sql_->exec("DELETE FROM remote_integrations");
    map_integration(row, "ssh_key", key.string());
    auto pushed = push(row);
    EXPECT_NE(pushed.find("SSH key path contains invalid characters"), std::string::npos) << pushed;
    auto fetched = fetch(row);
    EXPECT_NE(fetched.find("SSH key path contains invalid characters"), std::string::npos)
        << fetched;
  }
  EXPECT_TRUE(wrapper_->runs().empty());
  EXPECT_EQ(bare_tip(bare_), before);
  EXPECT_FALSE(fs::exists(mine_->path() / "pwned"));
  EXPECT_FALSE(fs::exists(keys.path() / "pwned"));
}

// ---- libgit2 -------------------------------------------------------------------------------

TEST_F(RemoteSshTest, Libgit2PushesFetchesAndPullsWithAKeyFileAndWithTheAgent) {
  trust_in_home(server_->known_hosts_line());
  TempDir keys;
  // No shell sees the path on this way: spaces and quotes of both kinds are fine.
  const fs::path key = keys.path() / "it's \"my\" key";
  copy_key(server_->client_key(), key);
  svc::RemoteAuth by_key;
  by_key.value = svc::RemoteAuth::SshKey{key.string(), std::nullopt};

  auto opened = svc::GitService::open(mine_->path().string());
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto mine = mine_->commit_file("m.txt", "mine\n", "mine");
  auto pushed =
      svc::push_branch(opened->raw(), "main", "origin", by_key, false, false, std::nullopt);
  ASSERT_TRUE(pushed.ok()) << pushed.error() << "\n" << server_->log();
  EXPECT_EQ(bare_tip(bare_), mine);

  auto other = theirs("t.txt");
  auto fetched = svc::fetch_remote(opened->raw(), "origin", by_key, std::nullopt);
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(mine_->rev_parse("refs/remotes/origin/main"), other);
  auto more = theirs("u.txt");
  auto pulled = svc::pull_branch(opened->raw(), "origin", "main", by_key, std::nullopt);
  ASSERT_TRUE(pulled.ok()) << pulled.error();
  EXPECT_EQ(mine_->head(), more);

  // The agent: the key lives only there.
  SshAgent agent;
  auto added = agent.add(key);
  ASSERT_FALSE(added.has_value()) << *added;
  fs::remove(key);
  env_.set("SSH_AUTH_SOCK", agent.socket().string());
  svc::RemoteAuth by_agent;
  by_agent.value = svc::RemoteAuth::SshAgent{};
  auto last = mine_->commit_file("n.txt", "n\n", "next");
  pushed = svc::push_branch(opened->raw(), "main", "origin", by_agent, false, false, std::nullopt);
  ASSERT_TRUE(pushed.ok()) << pushed.error() << "\n" << server_->log();
  EXPECT_EQ(bare_tip(bare_), last);
  auto again = theirs("v.txt");
  fetched = svc::fetch_remote(opened->raw(), "origin", by_agent, std::nullopt);
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(mine_->rev_parse("refs/remotes/origin/main"), again);

  // A key file that is gone fails; it is never taken for success.
  pushed = svc::push_branch(opened->raw(), "main", "origin", by_key, false, false, std::nullopt);
  EXPECT_FALSE(pushed.ok());
}

TEST_F(RemoteSshTest, Libgit2RefusesAHostUntilKnownHostsHasItsKey) {
  TempDir keys;
  const fs::path key = keys.path() / "key";
  copy_key(server_->client_key(), key);
  svc::RemoteAuth by_key;
  by_key.value = svc::RemoteAuth::SshKey{key.string(), std::nullopt};
  auto opened = svc::GitService::open(mine_->path().string());
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto other = theirs("t.txt");
  const std::string refusal =
      "The SSH host key of 127.0.0.1 is not in known_hosts or does not match the key recorded "
      "there. Connect to "
      "it once with ssh, check its key and accept it, then try again.";

  struct Case {
    const char* what;
    std::optional<std::string> known_hosts;
  };
  const Case refused[] = {
      {"no known_hosts at all", std::nullopt},
      {"known_hosts without this host",
       "[127.0.0.1]:1 " +
           server_->known_hosts_line().substr(server_->known_hosts_line().find(' ') + 1)},
      {"this host with another key", server_->wrong_known_hosts_line()},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    fs::remove_all(env_.home() / ".ssh");
    if (c.known_hosts) trust_in_home(*c.known_hosts);
    auto fetched = svc::fetch_remote(opened->raw(), "origin", by_key, std::nullopt);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error(), refusal);
    auto pushed =
        svc::push_branch(opened->raw(), "main", "origin", by_key, true, false, std::nullopt);
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error(), refusal);
  }
  // Refused before any key was offered.
  EXPECT_EQ(count(server_->log(), "Accepted publickey"), 0);
  EXPECT_EQ(bare_tip(bare_), other);

  trust_in_home(server_->known_hosts_line());
  auto fetched = svc::fetch_remote(opened->raw(), "origin", by_key, std::nullopt);
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(mine_->rev_parse("refs/remotes/origin/main"), other);
}

}  // namespace
}  // namespace sarovel::test
