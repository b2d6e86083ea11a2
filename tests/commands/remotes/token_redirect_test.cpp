// A stored token and a remote that redirects to another host: the token stays with the host it
// belongs to. The remote answers every request that carries the token with a 301 to a git
// server under another loopback name and port, which records the Authorization headers it is
// sent; the token comes from the real keyring.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/remotes/remote_fixture.h"
#include "platform/credential_store.h"
#include "services/remotes/git_clone.h"
#include "services/remotes/git_remote_ops.h"
#include "services/repository/git_service.h"
#include "services/system_git/git_executable.h"
#include "support/local_server.h"

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;
namespace svc = services;

const std::string kToken = "tok-redirect-7c1e-secret";

class TokenRedirectTest : public RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    // The Secret Service, not the fixture's memory store.
    platform::set_credential_store(nullptr);
    served_ = served_repo(root_.path(), {"main"});
    // The other origin serves anyone; it must simply never see the token.
    elsewhere_ = std::make_unique<GitHttpServer>(root_.path(), "", kToken);
    const std::string header = git_executable::basic_auth_header("alice", kToken).substr(15);
    const std::string target = "http://localhost:" + std::to_string(elsewhere_->port());
    auto moved = [header, target](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != header) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
        return;
      }
      res.status = 301;
      res.set_header("Location", target + req.target);
    };
    origin_.server().Get(".*", moved);
    origin_.server().Post(".*", moved);
    ASSERT_TRUE(
        platform::credential_store()->write(platform::kIntGithubService, "int1", kToken).ok());
  }
  void TearDown() override {
    (void)platform::credential_store()->remove(platform::kIntGithubService, "int1");
    RemoteFixture::TearDown();
  }

  // A clone of the served repository whose origin is the redirecting server, with the token's
  // integration mapped to it.
  std::string repo_row() {
    repos_.push_back(std::make_unique<GitRepo>(GitRepo::clone(served_.string())));
    GitRepo& r = *repos_.back();
    r.git("remote", "set-url", "origin", origin_.url("/repo.git"));
    add_profile("p1");
    auto row = add_row(r, "p1");
    if (!integration_) {
      add_integration("int1", "github", "p1", "alice", "https_token", origin_.base());
      integration_ = true;
    }
    map_remote(row, "origin", "int1");
    return row;
  }

  svc::RemoteAuth token() const {
    svc::RemoteAuth a;
    a.value = svc::RemoteAuth::HttpsToken{"alice", kToken,
                                          svc::TokenBinding{"127.0.0.1", origin_.port()}};
    return a;
  }

  // Requests the other origin received that carried the token.
  long leaks() const {
    auto seen = elsewhere_->auth_headers();
    return std::count_if(seen.begin(), seen.end(), [](const std::string& h) { return !h.empty(); });
  }

  TempDir root_;
  fs::path served_;
  LocalServer origin_;
  std::unique_ptr<GitHttpServer> elsewhere_;
  std::vector<std::unique_ptr<GitRepo>> repos_;
  bool integration_ = false;
};

TEST_F(TokenRedirectTest, CommandsWithAStoredTokenDoNotFollowARedirectToAnotherOrigin) {
  struct Case {
    const char* command;
    std::string more;
    const char* lead;
  } cases[] = {
      {"fetch_repo", ",\"remoteName\":\"origin\"", "Error fetching: "},
      {"test_remote_connection", ",\"remoteName\":\"origin\"", "Connection failed: "},
      {"pull_branch", ",\"branchName\":\"main\",\"remoteName\":\"origin\"", "Error pulling: "},
      {"push_branch",
       ",\"branchName\":\"main\",\"remoteName\":\"origin\",\"force\":false,\"forceWithLease\":"
       "false",
       "Error pushing: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto row = repo_row();
    auto r = call(c.command, "{\"repoId\":" + jq(row) + c.more + "}");
    ASSERT_FALSE(r.ok) << r.body;
    EXPECT_EQ(r.body.rfind(c.lead, 0), 0u) << r.body;
    EXPECT_NE(r.body.find("redirect"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find(kToken), std::string::npos);
    EXPECT_EQ(leaks(), 0);
  }
  EXPECT_FALSE(elsewhere_->secret_on_a_command_line());
  EXPECT_EQ(everything_shown().find(kToken), std::string::npos);
}

TEST_F(TokenRedirectTest, ClonesAndInProcessRunsWithATokenKeepItFromAnotherOrigin) {
  // The system git's clone.
  auto out = root_.path() / "out" / "cli";
  svc::CloneRequest req{origin_.url("/repo.git"), out.string(), std::nullopt, false, true};
  auto cloned = svc::clone_with_cli(req, token(), nullptr);
  ASSERT_FALSE(cloned.ok());
  EXPECT_NE(cloned.error().find("redirect"), std::string::npos) << cloned.error();
  EXPECT_EQ(leaks(), 0);

  // libgit2's clone and fetch, which the commands take without a system git.
  auto lib = svc::clone_repository(origin_.url("/repo.git"),
                                   (root_.path() / "out" / "lib").string(), token(), nullptr);
  EXPECT_FALSE(lib.ok());
  EXPECT_EQ(leaks(), 0);
  GitRepo local = GitRepo::clone(served_.string());
  local.git("remote", "set-url", "origin", origin_.url("/repo.git"));
  auto repo = svc::GitService::open(local.path().string());
  ASSERT_TRUE(repo.ok()) << repo.error();
  auto fetched = svc::fetch_remote(repo->raw(), "origin", token(), std::nullopt);
  EXPECT_FALSE(fetched.ok());
  EXPECT_EQ(leaks(), 0);
}

}  // namespace
}  // namespace sarovel::test
