// The credentials the provider commands act with, read back from the real keyring after the
// accounts services saved or shared them: which profile gets which secret and which server, and
// what a missing or malformed entry says.
#include <string>

#include "commands/accounts/keyring_fixture.h"
#include "platform/credential_store.h"
#include "services/accounts/integrations.h"
#include "services/accounts/provider_credentials.h"

namespace sarovel::test {
namespace {

namespace accounts = services::accounts;

class ProviderCredentials : public KeyringFixture {
 protected:
  models::Integration save(const std::string& profile, const std::string& type,
                           const std::string& secret, std::optional<std::string> base_url) {
    accounts::SecretSave s;
    s.profile_id = profile;
    s.integration_type = type;
    s.secret = secret;
    s.username = "user-" + letter(profile);
    s.sets_base_url = true;
    s.base_url = std::move(base_url);
    auto saved = accounts::save_secret(*db_, s);
    EXPECT_TRUE(saved.ok()) << saved.error();
    return saved.ok() ? *saved : models::Integration{};
  }
  void put(std::string_view service, const std::string& account, const std::string& secret) {
    ASSERT_TRUE(platform::credential_store()->write(service, account, secret).ok());
  }
};

TEST_F(ProviderCredentials, EachProfileActsWithItsOwnOrItsSharedAccountOnThatAccountsServer) {
  const std::string A = profile("A"), B = profile("B"), C = profile("C");
  auto github = save(A, "github", "ghp-A-4e1a", "https://ghe.example.com");
  save(A, "gitlab", "glpat-A-77d2", std::nullopt);
  save(C, "github", "ghp-C-b930", std::nullopt);

  auto a = accounts::github_credentials_for_profile(*db_, A);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->token, "ghp-A-4e1a");
  EXPECT_EQ(a->base_url, "https://ghe.example.com");
  auto c = accounts::github_credentials_for_profile(*db_, C);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->token, "ghp-C-b930");
  EXPECT_EQ(c->base_url, std::nullopt);
  auto gitlab = accounts::gitlab_credentials_for_profile(*db_, A);
  ASSERT_TRUE(gitlab.ok()) << gitlab.error();
  EXPECT_EQ(gitlab->token, "glpat-A-77d2");
  EXPECT_EQ(gitlab->base_url, std::nullopt);

  // Nothing of A's reaches B until A shares it; then B acts with A's token on A's server.
  auto none = accounts::github_credentials_for_profile(*db_, B);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "GitHub token not configured");
  auto no_gitlab = accounts::gitlab_credentials_for_profile(*db_, B);
  ASSERT_FALSE(no_gitlab.ok());
  EXPECT_EQ(no_gitlab.error(),
            "GitLab token not configured. Add your PAT in the profile settings.");
  ASSERT_TRUE(accounts::share(*db_, github.id, B).ok());
  auto shared = accounts::github_credentials_for_profile(*db_, B);
  ASSERT_TRUE(shared.ok()) << shared.error();
  EXPECT_EQ(shared->token, "ghp-A-4e1a");
  EXPECT_EQ(shared->base_url, "https://ghe.example.com");

  // Unsharing takes both away again; A keeps its own.
  ASSERT_TRUE(accounts::unshare(*db_, github.id, B).ok());
  EXPECT_FALSE(accounts::github_credentials_for_profile(*db_, B).ok());
  EXPECT_TRUE(accounts::github_credentials_for_profile(*db_, A).ok());

  // A profile about to be deleted takes the copies it shared with it, and only those.
  ASSERT_TRUE(accounts::share(*db_, github.id, B).ok());
  accounts::forget_shared_copies(*db_, A);
  EXPECT_EQ(platform::read_secret(platform::kGithubService, B), std::nullopt);
  EXPECT_EQ(platform::read_secret(platform::kGithubService, C), "ghp-C-b930");
}

TEST_F(ProviderCredentials, JiraAndBitbucketEntriesAreReadWholeOrRefusedByName) {
  const std::string P = profile("P");
  struct Case {
    const char* what;
    std::optional<std::string> jira;
    std::string jira_answer;  // "domain|email|token" or the error
    std::optional<std::string> bitbucket;
    std::string bitbucket_answer;  // "username|app_password" or the error
  };
  const Case cases[] = {
      {"nothing saved", std::nullopt, "Jira credentials not configured", std::nullopt,
       "Bitbucket credentials not configured"},
      {"not JSON", "domain=acme", "Invalid Jira credentials format", "user:pass",
       "Invalid Bitbucket credentials format"},
      {"a member missing", R"({"domain":"acme.atlassian.net","token":"t-1"})",
       "Missing email in Jira credentials", R"({"app_password":"pw-1"})",
       "Missing username in Bitbucket credentials"},
      {"a member of another kind", R"({"domain":"acme.atlassian.net","email":"e@x","token":7})",
       "Missing token in Jira credentials", R"({"username":"u","app_password":["pw"]})",
       "Missing app_password in Bitbucket credentials"},
      {"not an object", R"(["acme.atlassian.net","e@x","t"])", "Missing domain in Jira credentials",
       R"("u")", "Missing username in Bitbucket credentials"},
      {"whole", R"({"domain":"acme.atlassian.net","email":"e@x","token":"t-9","extra":1})",
       "acme.atlassian.net|e@x|t-9", R"({"username":"u-2","app_password":"pw-2"})", "u-2|pw-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::credential_store()->remove(platform::kIntJiraService, P);
    platform::credential_store()->remove(platform::kIntBitbucketService, P);
    if (c.jira) put(platform::kIntJiraService, P, *c.jira);
    if (c.bitbucket) put(platform::kIntBitbucketService, P, *c.bitbucket);
    auto jira = accounts::get_jira_credentials(P);
    EXPECT_EQ(jira.ok() ? jira->domain + "|" + jira->email + "|" + jira->token : jira.error(),
              c.jira_answer);
    auto bitbucket = accounts::get_bitbucket_credentials(P);
    EXPECT_EQ(bitbucket.ok() ? bitbucket->username + "|" + bitbucket->app_password
                             : bitbucket.error(),
              c.bitbucket_answer);
  }
}

}  // namespace
}  // namespace sarovel::test
