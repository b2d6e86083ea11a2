// Remote URLs, where a credential may go, and how progress lines read.
#include <gtest/gtest.h>

#include "commands/remotes/remote_fixture.h"
#include "services/remotes/git_network.h"
#include "services/remotes/remote_auth.h"
#include "services/remotes/remote_url.h"

namespace sarovel::test {
namespace {

namespace svc = services;

TEST(RemoteUrlTest, KindsServicesAndConversions) {
  EXPECT_TRUE(svc::is_ssh_url("git@github.com:o/r.git"));
  EXPECT_TRUE(svc::is_ssh_url("ssh://host/r"));
  EXPECT_FALSE(svc::is_ssh_url("https://github.com/o/r"));
  EXPECT_FALSE(svc::is_ssh_url("/srv/repo.git"));

  EXPECT_EQ(svc::detect_hosting_service("https://GITHUB.COM/o/r"), svc::HostingService::GitHub);
  EXPECT_EQ(svc::detect_hosting_service("https://mirror.example/github.com/o/r"), svc::HostingService::GitHub);
  EXPECT_EQ(svc::detect_hosting_service("https://gitlab.corp.example/o/r"), svc::HostingService::GitLab);
  EXPECT_EQ(svc::detect_hosting_service("git@ssh.dev.azure.com:v3/o/p/r"), svc::HostingService::Azure);
  EXPECT_EQ(svc::detect_hosting_service("https://git.example/o/r"), svc::HostingService::Unknown);

  EXPECT_EQ(svc::parse_remote_url("https://github.com/o/r.git"), "git@github.com:o/r.git");
  EXPECT_EQ(svc::parse_remote_url("https://www.github.com/o/r.git"), "git@github.com:o/r.git");
  EXPECT_EQ(svc::parse_remote_url("HTTPS://GITHUB.COM/o/r"), std::nullopt);
  EXPECT_EQ(svc::parse_remote_url("https://u@github.com/o/r"), std::nullopt);
  EXPECT_EQ(svc::parse_remote_url("https://dev.azure.com/org/proj/_git/repo"), "git@ssh.dev.azure.com:v3/org/proj/repo");
  EXPECT_EQ(svc::parse_azure_ssh_url("git@github.com:o/r.git"), "https://github.com/o/r.git");
  EXPECT_EQ(svc::parse_azure_ssh_url("GIT@github.com:o/r.git"), std::nullopt);
  EXPECT_EQ(svc::parse_azure_ssh_url("git@ssh.dev.azure.com:v3/org/proj/repo"), "https://dev.azure.com/org/proj/_git/repo");
  EXPECT_EQ(svc::parse_azure_ssh_url("git@ssh.dev.azure.com:v3/org/proj/repo/"), std::nullopt);
  EXPECT_EQ(svc::parse_azure_ssh_url("ssh://git@github.com/o/r"), std::nullopt);
}

TEST(RemoteUrlTest, CredentialsNeverSurviveInShownUrls) {
  EXPECT_EQ(svc::strip_url_credentials("https://user:TOKEN@host/o/r.git"), "https://host/o/r.git");
  EXPECT_EQ(svc::strip_url_credentials("https://TOKEN@host/o/r.git"), "https://host/o/r.git");
  EXPECT_EQ(svc::strip_url_credentials("ssh://git:pw@host/r"), "ssh://git@host/r");
  EXPECT_EQ(svc::strip_url_credentials("git@host:r"), "git@host:r");
  EXPECT_EQ(svc::strip_credentials_in_text("fatal: unable to access 'https://u:TOKEN@h/r/': 403"),
            "fatal: unable to access 'https://h/r/': 403");

  svc::RemoteAuth auth;
  auth.value = svc::RemoteAuth::HttpsToken{"alice", "s3cr3t-token", std::nullopt};
  auto header = git_executable::basic_auth_header("alice", "s3cr3t-token");
  auto scrubbed = svc::scrub_secrets("x s3cr3t-token y " + header, auth);
  EXPECT_EQ(scrubbed.find("s3cr3t-token"), std::string::npos);
  EXPECT_EQ(scrubbed.find(header.substr(21)), std::string::npos);
}

TEST(RemoteUrlTest, TokensOnlyTravelOverHttpsOrToLoopback) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {{"https://github.com/o/r", true},  {"http://github.com/o/r", false}, {"http://127.0.0.1:8080/r", true},
               {"http://localhost/r", true},      {"git://github.com/o/r", false},  {"/srv/r.git", false},
               {"file:///srv/r.git", false},      {"git@github.com:o/r", false}};
  for (const auto& c : cases) EXPECT_EQ(svc::url_may_carry_token(c.url), c.ok) << c.url;
  svc::TokenBinding b{"github.com", std::nullopt};
  EXPECT_TRUE(b.allows("https://github.com/o/r"));
  EXPECT_FALSE(b.allows("https://github.com.evil.example/o/r"));
  EXPECT_FALSE(b.allows("https://evil.example/github.com/o/r"));
  EXPECT_FALSE(b.allows("http://github.com/o/r"));
}

TEST(RemoteUrlTest, ProgressLinesParse) {
  auto p = svc::parse_clone_progress("Receiving objects:  45% (450/1000), 1.20 MiB | 2.00 MiB/s");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->stage, "downloading");
  EXPECT_EQ(p->received_objects, 450u);
  EXPECT_EQ(p->total_objects, 1000u);
  EXPECT_EQ(p->received_bytes, 1258291u);
  EXPECT_FLOAT_EQ(p->percent, 45.0f);
  auto done = svc::parse_clone_progress("Resolving deltas: 100% (20/20), done.");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->received_objects, 20u);
  EXPECT_EQ(done->received_bytes, 0u);
  auto start = svc::parse_clone_progress("Cloning into 'repo'...");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->stage, "starting");
  EXPECT_FALSE(svc::parse_clone_progress("remote: Enumerating objects: 5, done."));
  EXPECT_FALSE(svc::parse_clone_progress("abc%"));
  EXPECT_EQ(svc::parse_clone_progress("Receiving objects: 5% (1/20), 3 XB | 1 KiB/s")->received_bytes, 0u);

  std::deque<std::string> tail;
  for (int i = 0; i < 50; ++i) svc::stderr_tail(tail, "line " + std::to_string(i));
  svc::stderr_tail(tail, "Receiving objects: 10%");
  svc::stderr_tail(tail, "   ");
  ASSERT_EQ(tail.size(), 40u);
  EXPECT_EQ(tail.front(), "line 10");
  EXPECT_EQ(tail.back(), "line 49");

  RecordingAppHandle app;
  svc::emit_network_progress(&app, "r1", "fetch", "Receiving objects:  45% (450/1000)");
  svc::emit_network_progress(&app, "r1", "fetch", "fatal: repository not found");
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].second,
            R"({"repo_id":"r1","operation":"fetch","stage":"downloading","received_objects":450,"total_objects":1000,"percent":45.0})");
}

class RemoteAuthTest : public RemoteFixture {
 protected:
  svc::RemoteAuth resolve(const std::optional<std::string>& repo, const std::optional<std::string>& profile,
                          const std::string& url) {
    return svc::resolve_remote_auth(*db_, repo, std::string("origin"), profile, url);
  }
};

TEST_F(RemoteAuthTest, CredentialsFollowTheRemoteAndStayOnTheirHost) {
  GitRepo repo;
  add_profile("p", "alice");
  auto row = add_row(repo, "p");
  creds_->put(std::string(platform::kGithubService), "p", "profile-token");

  // The profile's GitHub token goes to GitHub only.
  auto a = resolve(row, "p", "https://github.com/o/r.git");
  ASSERT_TRUE(a.token());
  EXPECT_EQ(a.token()->username, "alice");
  EXPECT_TRUE(a.token()->binding->allows("https://github.com/o/r.git"));
  EXPECT_TRUE(resolve(row, "p", "https://mirror.example/github.com/o/r").is_none());
  EXPECT_TRUE(resolve(row, "p", "http://github.com/o/r").is_none());
  EXPECT_TRUE(resolve(row, "p", "git://github.com/o/r").is_none());
  // An SSH GitHub URL without SSH credentials takes the token for its HTTPS form.
  EXPECT_TRUE(resolve(row, "p", "git@github.com:o/r.git").token());

  // An SSH key integration wins for an SSH URL in the first pass, even over a mapped token.
  add_integration("tok", "github", "p", "alice", "https_token");
  creds_->put(std::string(platform::kIntGithubService), "tok", "int-token");
  add_integration("key", "github", "p", "alice", "ssh_key", "", "/home/u/.ssh/id");
  map_remote(row, "origin", "tok");
  auto k = resolve(row, "p", "git@github.com:o/r.git");
  ASSERT_TRUE(std::holds_alternative<svc::RemoteAuth::SshKey>(k.value));
  EXPECT_EQ(std::get<svc::RemoteAuth::SshKey>(k.value).key_path, "/home/u/.ssh/id");

  // A self-hosted server: no token, unless mapped or named by an integration's base URL (the
  // SSH key is still the second pass's answer there).
  EXPECT_FALSE(resolve(std::nullopt, "p", "https://git.example/o/r").token());
  add_integration("ghe", "github", "p", "bob", "https_token", "https://git.example");
  creds_->put(std::string(platform::kIntGithubService), "ghe", "ghe-token");
  auto e = resolve(std::nullopt, "p", "https://git.example/o/r");
  ASSERT_TRUE(e.token());
  EXPECT_EQ(e.token()->token, "ghe-token");
  EXPECT_FALSE(e.token()->binding->allows("https://other.example/o/r"));
  EXPECT_FALSE(resolve(std::nullopt, "p", "https://git.example:8443/o/r").token());
}

TEST_F(RemoteAuthTest, BitbucketApiTokensUseTheFixedUserName) {
  add_profile("p");
  sql_->exec("UPDATE profiles SET bitbucket_username = 'bb-user' WHERE id = 'p'");
  creds_->put(std::string(platform::kIntBitbucketService), "p", R"({"app_password":"ATATT3xFfGF0abc"})");
  auto a = resolve(std::nullopt, "p", "https://bitbucket.org/w/r.git");
  ASSERT_TRUE(a.token());
  EXPECT_EQ(a.token()->username, "x-bitbucket-api-token-auth");
  EXPECT_EQ(a.token()->token, "ATATT3xFfGF0abc");
  creds_->put(std::string(platform::kIntBitbucketService), "p", "ATAT-app-password");
  auto b = resolve(std::nullopt, "p", "https://bitbucket.org/w/r.git");
  ASSERT_TRUE(b.token());
  EXPECT_EQ(b.token()->username, "bb-user");
}

TEST_F(RemoteAuthTest, RemoteTargetsAndConfigUrls) {
  svc::RemoteAuth token;
  token.value = svc::RemoteAuth::HttpsToken{"u", "t", svc::TokenBinding{"github.com", std::nullopt}};
  svc::RemoteAuth agent;
  agent.value = svc::RemoteAuth::SshAgent{};
  EXPECT_EQ(svc::choose_remote_target("origin", "git@github.com:o/r.git", std::nullopt, token), "https://github.com/o/r.git");
  EXPECT_EQ(svc::choose_remote_target("origin", "ssh://git@host.example/r", std::nullopt, token), "origin");
  EXPECT_EQ(svc::choose_remote_target("origin", "https://github.com/o/r", "git@github.com:o/r", agent), "git@github.com:o/r");
  EXPECT_EQ(svc::choose_remote_target("origin", "https://github.com/o/r", "https://github.com/o/r", agent), "origin");

  GitRepo repo;
  repo.git("config", "remote.origin.url", "git@github.com:o/r.git");
  repo.git("config", "url.https://github.com/.insteadOf", "git@github.com:");
  EXPECT_EQ(svc::read_remote_url_from_config(repo.path().string(), "origin"), "git@github.com:o/r.git");
  auto reported = svc::get_remote_url(repo.path().string(), "origin", false);
  EXPECT_EQ(reported, "https://github.com/o/r.git");
  EXPECT_TRUE(svc::ssh_url_rewritten(reported, std::string("git@github.com:o/r.git")));
  EXPECT_EQ(svc::read_remote_url_from_config(repo.path().string(), "upstream"), std::nullopt);

  // A worktree-style .git file with a relative gitdir line.
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "real");
  {
    std::ofstream(dir.path() / "real" / "config") << "[remote \"origin\"]\n\turl = /srv/x.git\n";
    std::filesystem::create_directories(dir.path() / "wt");
    std::ofstream(dir.path() / "wt" / ".git") << "gitdir: ../real\n";
  }
  EXPECT_EQ(svc::read_remote_url_from_config((dir.path() / "wt").string(), "origin"), "/srv/x.git");
}

TEST_F(RemoteAuthTest, AuthInfoReportsWithoutTheSecret) {
  GitRepo repo;
  repo.add_remote("origin", "https://github.com/o/r.git");
  add_profile("p", "alice");
  auto row = add_row(repo, "p");
  creds_->put(std::string(platform::kGithubService), "p", "profile-token");
  add_integration("gh", "github", "p", "alice", "ssh_agent");
  auto info = call("get_remote_auth_info", "{\"repoId\":" + jq(row) + ",\"remoteName\":\"origin\"}");
  EXPECT_EQ(info.body,
            R"({"auth_type":"https_token","username":"alice","has_token":true,"ssh_key_path":null,"integration_id":"gh","integration_type":"github","service_detected":"github","url_type":"https","profile_id_used":"p"})");
  auto missing = call("get_remote_auth_info", "{\"repoId\":" + jq(row) + ",\"remoteName\":\"nope\"}");
  EXPECT_EQ(missing.body, "Remote 'nope' not found");
}

}  // namespace
}  // namespace sarovel::test
