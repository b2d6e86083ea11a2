// The account checks of the connection forms against loopback fakes of the providers: the
// documented request of each, its answer read into the account record, and error texts that
// never carry the secret, also when the server quotes it back.
#include <string>
#include <vector>

#include "commands/accounts/keyring_fixture.h"
#include "services/hosting/request.h"
#include "support/provider_fakes.h"

namespace sarovel::test {
namespace {

class ProviderAccounts : public KeyringFixture {
 protected:
  void SetUp() override {
    KeyringFixture::SetUp();
    if (IsSkipped()) return;
    fakes_.install(env_);
  }
  ProviderFakes fakes_;
};

TEST_F(ProviderAccounts, EachProviderIsAskedItsOwnWayAndItsAnswersRead) {
  const std::string P = profile("P");
  // The Jira form saves first and then asks who the account is.
  ok("save_jira_token",
     R"({"profileId":")" + P +
         R"(","domain":"acme.atlassian.net","email":"j@example.org","token":"jira-Distinct4"})");

  struct Case {
    const char* provider;
    const char* command;
    std::string args;
    std::string header;  // the credential the server must get
    std::string secret;
    const char* field;  // a member of the answer
    const char* value;
    const char* prefix;  // of every failure that the server caused
  };
  const std::vector<Case> cases = {
      {"github", "github_validate_token", R"({"token":"ghp_Distinct1"})", "Bearer ghp_Distinct1",
       "ghp_Distinct1", "login", "octo", "Invalid or expired token: GitHub API error: "},
      {"gitlab", "gitlab_validate_token", R"({"token":"glpat-Distinct2"})", "glpat-Distinct2",
       "glpat-Distinct2", "username", "tanuki", "GitLab API error: "},
      {"bitbucket", "bitbucket_validate_credentials",
       R"({"username":"bucket","appPassword":"bbpass-Distinct3"})",
       services::hosting::basic_auth("bucket", "bbpass-Distinct3"), "bbpass-Distinct3", "username",
       "bucket", "Bitbucket API error: "},
      {"jira", "jira_get_user", R"({"profileId":")" + P + "\"}",
       services::hosting::basic_auth("j@example.org", "jira-Distinct4"), "jira-Distinct4",
       "display_name", "Jira Person", "Error getting Jira user: Jira API error: "},
      {"azure", "get_azure_projects", R"({"token":"azpat-Distinct5","organization":"contoso"})",
       services::hosting::basic_auth("", "azpat-Distinct5"), "azpat-Distinct5", "", "",
       "Azure DevOps API error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fakes_.expect(c.provider, c.header);

    fakes_.mode(c.provider, ProviderFakes::Mode::Account);
    auto got = ok(c.command, c.args);
    if (*c.field)
      EXPECT_EQ(got[c.field], c.value);
    else
      EXPECT_EQ(got[0]["name"], "Apollo");

    fakes_.mode(c.provider, ProviderFakes::Mode::EchoingRefusal);
    auto refused = fails(c.command, c.args);
    // GitHub's refusal is said by its message, not by its JSON body
    const std::string refusal = std::string(c.provider) == "github"
                                    ? "401 Unauthorized: Bad credentials: "
                                    : "Status 401 Unauthorized: ";
    EXPECT_EQ(refused.rfind(std::string(c.prefix) + refusal, 0), 0u) << refused;
    if (std::string(c.provider) == "github")
      EXPECT_EQ(refused.find("{\"message\""), std::string::npos) << refused;
    EXPECT_EQ(refused.find(c.secret), std::string::npos) << refused;
    EXPECT_EQ(refused.find(c.header.substr(c.header.find(' ') + 1)), std::string::npos) << refused;

    fakes_.mode(c.provider, ProviderFakes::Mode::NotJson);
    auto page = fails(c.command, c.args);
    EXPECT_EQ(page.rfind(c.prefix, 0), 0u) << page;
    EXPECT_NE(page.find("Invalid JSON"), std::string::npos) << page;
    EXPECT_NE(page.find("<html>"), std::string::npos) << page;

    bool asked = false;
    for (const auto& s : fakes_.seen())
      asked |= s.provider == c.provider && s.credential == c.header;
    EXPECT_TRUE(asked);
  }
  for (const auto& [event, payload] : h_.app().events())
    for (const auto& c : cases) EXPECT_EQ(payload.find(c.secret), std::string::npos) << event;
}

TEST_F(ProviderAccounts, AGithubTokenIsReachableFromAnotherProfileOnlyWhileShared) {
  const std::string A = profile("A"), B = profile("B");
  fakes_.expect("github", "Bearer ghp_OnlyForA");
  auto it = ok("save_github_token",
               R"({"profileId":")" + A + R"(","token":"ghp_OnlyForA","githubUsername":"octo"})");
  EXPECT_EQ(ok("github_get_user", R"({"profileId":")" + A + "\"}")["login"], "octo");
  auto requests = [&] { return fakes_.seen().size(); };

  struct Step {
    const char* what;
    const char* command;  // null: only look
    bool reachable;
  };
  for (const Step& s :
       {Step{"before sharing", nullptr, false}, Step{"shared", "share_integration", true},
        Step{"unshared", "unshare_integration", false}}) {
    SCOPED_TRACE(s.what);
    if (s.command)
      ok(s.command, R"({"integrationId":")" + it["id"].get<std::string>() +
                        R"(","targetProfileId":")" + B + "\"}");
    auto before = requests();
    auto r = h_.invoke("github_get_user", R"({"profileId":")" + B + "\"}");
    EXPECT_EQ(r.ok, s.reachable) << r.body;
    if (!s.reachable) {
      EXPECT_EQ(r.body, "GitHub token not configured");
      EXPECT_EQ(requests(), before) << "no request without a token";
    }
  }
}

TEST_F(ProviderAccounts, SavedProfilesAskWithTheirOwnCredentials) {
  const std::string P = profile("P");
  ok("save_gitlab_token",
     R"({"profileId":")" + P + R"(","token":"glpat-Saved","gitlabUsername":"tanuki"})");
  ok("save_bitbucket_token",
     R"({"profileId":")" + P + R"(","username":"bucket","appPassword":"bb-Saved"})");
  fakes_.expect("gitlab", "glpat-Saved");
  fakes_.expect("bitbucket", services::hosting::basic_auth("bucket", "bb-Saved"));
  EXPECT_EQ(ok("gitlab_get_user", R"({"profileId":")" + P + "\"}")["id"], 42);
  auto bb = ok("bitbucket_get_user", R"({"profileId":")" + P + "\"}");
  EXPECT_EQ(bb["web_url"], "https://bitbucket.example/bucket");
  EXPECT_EQ(bb["avatar_url"], "https://bb.example/a.png");

  const std::string Q = profile("Q");
  EXPECT_EQ(fails("gitlab_get_user", R"({"profileId":")" + Q + "\"}"),
            "GitLab token not configured. Add your PAT in the profile settings.");
  EXPECT_EQ(fails("bitbucket_get_user", R"({"profileId":")" + Q + "\"}"),
            "Bitbucket credentials not configured");
  EXPECT_EQ(fails("jira_get_user", R"({"profileId":")" + Q + "\"}"),
            "Jira credentials not configured");
}

}  // namespace
}  // namespace sarovel::test
