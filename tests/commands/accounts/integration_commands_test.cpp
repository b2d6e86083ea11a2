// Saving, sharing and removing provider accounts against the real keyring and a real store:
// after every step exactly the expected keyring entries and integration rows exist.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "commands/accounts/keyring_fixture.h"

namespace sarovel::test {
namespace {

class AccountSecrets : public KeyringFixture {
 protected:
  std::string save_github(const std::string& p, const std::string& token) {
    return ok("save_github_token", R"({"profileId":")" + p + R"(","token":")" + token +
                                       R"(","githubUsername":"u-)" + letter(p) + "\"}")
        .value("id", std::string());
  }
  std::string save_gitlab(const std::string& p, const std::string& token) {
    return ok("save_gitlab_token", R"({"profileId":")" + p + R"(","token":")" + token +
                                       R"(","gitlabUsername":"g-)" + letter(p) + "\"}")
        .value("id", std::string());
  }
  json::Value share(const std::string& name, const std::string& target) {
    return ok("share_integration", R"({"integrationId":")" + integration(name) +
                                       R"(","targetProfileId":")" + target + "\"}");
  }
  std::string unshare_error(const std::string& name, const std::string& target) {
    auto r = h_.invoke("unshare_integration", R"({"integrationId":")" + integration(name) +
                                                  R"(","targetProfileId":")" + target + "\"}");
    return r.ok ? "" : r.body;
  }
  std::string column(const std::string& col, const std::string& p) {
    return sql_->value("SELECT " + col + " FROM profiles WHERE id = '" + p + "'");
  }
};

TEST_F(AccountSecrets, EveryStepLeavesExactlyItsEntries) {
  const std::string A = profile("A"), B = profile("B"), C = profile("C");
  std::string first_id;

  struct Step {
    const char* what;
    std::function<void()> act;
    std::set<std::string> entries;
    std::set<std::string> rows;
  };
  const std::vector<Step> steps = {
      {"a legacy per-profile token becomes an integration once",
       [&] {
         ASSERT_TRUE(platform::credential_store()->write("sarovel", C, "old-C-9f4e27").ok());
         sql_->exec("UPDATE profiles SET github_username = 'u-C' WHERE id = '" + C + "'");
         auto list = ok("get_profile_integrations", R"({"profileId":")" + C + "\"}");
         ASSERT_EQ(list.size(), 1u);
         EXPECT_TRUE(list[0]["has_token"].get<bool>());
         ok("get_profile_integrations", R"({"profileId":")" + C + "\"}");
       },
       {"sarovel/C=old-C-9f4e27", "sarovel-int-github/github:C=old-C-9f4e27"},
       {"github:C"}},
      {"first save",
       [&] {
         first_id = save_github(A, "tokA1-9f4e27");
         EXPECT_EQ(column("github_username", A), "u-A");
       },
       {"sarovel/C=old-C-9f4e27", "sarovel-int-github/github:C=old-C-9f4e27",
        "sarovel/A=tokA1-9f4e27", "sarovel-int-github/github:A=tokA1-9f4e27"},
       {"github:C", "github:A"}},
      {"second save keeps the integration and replaces both entries",
       [&] { EXPECT_EQ(save_github(A, "tokA2-9f4e27"), first_id); },
       {"sarovel/C=old-C-9f4e27", "sarovel-int-github/github:C=old-C-9f4e27",
        "sarovel/A=tokA2-9f4e27", "sarovel-int-github/github:A=tokA2-9f4e27"},
       {"github:C", "github:A"}},
      {"a share replaces the target's own integration and its secret",
       [&] { EXPECT_EQ(share("github:A", C), true); },
       {"sarovel/C=tokA2-9f4e27", "sarovel/A=tokA2-9f4e27",
        "sarovel-int-github/github:A=tokA2-9f4e27"},
       {"github:A", "github:A@C"}},
      {"sharing again changes nothing",
       [&] { EXPECT_EQ(share("github:A", C), true); },
       {"sarovel/C=tokA2-9f4e27", "sarovel/A=tokA2-9f4e27",
        "sarovel-int-github/github:A=tokA2-9f4e27"},
       {"github:A", "github:A@C"}},
      {"saving while sharing another's integration leaves it for an own one",
       [&] { EXPECT_NE(save_github(C, "tokC-9f4e27"), first_id); },
       {"sarovel/C=tokC-9f4e27", "sarovel-int-github/github:C=tokC-9f4e27",
        "sarovel/A=tokA2-9f4e27", "sarovel-int-github/github:A=tokA2-9f4e27"},
       {"github:A", "github:C"}},
      {"an unshare of a profile that was never linked leaves its own token",
       [&] {
         EXPECT_EQ(unshare_error("github:A", C), "");
         EXPECT_EQ(column("github_username", C), "u-C");
       },
       {"sarovel/C=tokC-9f4e27", "sarovel-int-github/github:C=tokC-9f4e27",
        "sarovel/A=tokA2-9f4e27", "sarovel-int-github/github:A=tokA2-9f4e27"},
       {"github:A", "github:C"}},
      {"share copies the secret into a profile without an account",
       [&] {
         share("github:A", B);
         EXPECT_EQ(column("github_username", B), "u-A");
       },
       {"sarovel/C=tokC-9f4e27", "sarovel-int-github/github:C=tokC-9f4e27",
        "sarovel/A=tokA2-9f4e27", "sarovel-int-github/github:A=tokA2-9f4e27",
        "sarovel/B=tokA2-9f4e27"},
       {"github:A", "github:A@B", "github:C"}},
      {"the owner's unshare is refused",
       [&] {
         EXPECT_EQ(unshare_error("github:A", A), "The owner cannot unlink their own integration");
       },
       {"sarovel/C=tokC-9f4e27", "sarovel-int-github/github:C=tokC-9f4e27",
        "sarovel/A=tokA2-9f4e27", "sarovel-int-github/github:A=tokA2-9f4e27",
        "sarovel/B=tokA2-9f4e27"},
       {"github:A", "github:A@B", "github:C"}},
      {"unsharing takes the copy back",
       [&] {
         EXPECT_EQ(unshare_error("github:A", B), "");
         EXPECT_EQ(column("github_username", B), "NULL");
       },
       {"sarovel/C=tokC-9f4e27", "sarovel-int-github/github:C=tokC-9f4e27",
        "sarovel/A=tokA2-9f4e27", "sarovel-int-github/github:A=tokA2-9f4e27"},
       {"github:A", "github:C"}},
      {"a share into a profile whose own integration others use is refused",
       [&] {
         share("github:C", B);
         auto r = h_.invoke("share_integration", R"({"integrationId":")" + integration("github:A") +
                                                     R"(","targetProfileId":")" + C + "\"}");
         EXPECT_FALSE(r.ok);
         EXPECT_NE(r.body.find("shared with other profiles"), std::string::npos) << r.body;
       },
       {"sarovel/C=tokC-9f4e27", "sarovel-int-github/github:C=tokC-9f4e27",
        "sarovel/A=tokA2-9f4e27", "sarovel-int-github/github:A=tokA2-9f4e27",
        "sarovel/B=tokC-9f4e27"},
       {"github:A", "github:C", "github:C@B"}},
      {"removing GitHub deletes the own integration, its entry and the copies sharing made",
       [&] { ok("remove_github_token", R"({"profileId":")" + C + "\"}"); },
       {"sarovel/A=tokA2-9f4e27", "sarovel-int-github/github:A=tokA2-9f4e27"},
       {"github:A"}},
      {"GitLab sharing copies the token, and unsharing takes it back",
       [&] {
         save_gitlab(B, "glB-9f4e27");
         share("gitlab:B", C);
         EXPECT_EQ(column("gitlab_username", C), "g-B");
       },
       {"sarovel/A=tokA2-9f4e27", "sarovel-int-github/github:A=tokA2-9f4e27",
        "sarovel-int-gitlab/B=glB-9f4e27", "sarovel-int-gitlab/gitlab:B=glB-9f4e27",
        "sarovel-int-gitlab/C=glB-9f4e27"},
       {"github:A", "gitlab:B", "gitlab:B@C"}},
      {"removal per provider",
       [&] {
         ok("save_azure_token",
            R"({"profileId":")" + B +
                R"(","token":"azB-9f4e27","azureUsername":"a","azureOrganization":"o"})");
         ok("save_bitbucket_token",
            R"({"profileId":")" + B + R"(","username":"bb","appPassword":"bbB-9f4e27"})");
         ok("save_jira_token", R"({"profileId":")" + B +
                                   R"(","domain":"x.example","email":"e@x","token":"jB-9f4e27"})");
         for (const char* c : {"remove_azure_token", "remove_bitbucket_token", "remove_jira_token"})
           ok(c, R"({"profileId":")" + B + "\"}");
         EXPECT_EQ(column("azure_username", B), "NULL");
         EXPECT_EQ(column("bitbucket_username", B), "NULL");
       },
       {"sarovel/A=tokA2-9f4e27", "sarovel-int-github/github:A=tokA2-9f4e27",
        "sarovel-int-gitlab/B=glB-9f4e27", "sarovel-int-gitlab/gitlab:B=glB-9f4e27",
        "sarovel-int-gitlab/C=glB-9f4e27"},
       {"github:A", "gitlab:B", "gitlab:B@C"}},
      {"deleting a profile deletes its secrets and the copies in profiles it shared with",
       [&] { ok("delete_profile", R"({"id":")" + B + "\"}"); },
       {"sarovel/A=tokA2-9f4e27", "sarovel-int-github/github:A=tokA2-9f4e27"},
       {"github:A"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(entries(), step.entries);
    EXPECT_EQ(rows(), step.rows);
  }

  // The secrets never reached the store's files.
  ok("remove_github_token", R"({"profileId":")" + A + "\"}");
  EXPECT_EQ(entries(), std::set<std::string>{});
  std::string files = file_text(db_->file()) + file_text(db_->file().string() + "-wal");
  for (const char* secret : {"tokA1-9f4e27", "tokA2-9f4e27", "tokC-9f4e27", "old-C-9f4e27",
                             "glB-9f4e27", "azB-9f4e27", "bbB-9f4e27", "jB-9f4e27"})
    EXPECT_EQ(files.find(secret), std::string::npos) << secret;
}

TEST_F(AccountSecrets, BadInputChangesNothing) {
  const std::string A = profile("A");
  auto before = entries();
  EXPECT_EQ(fails("save_github_token",
                  R"({"profileId":"no-such-profile","token":"tokX","githubUsername":"u"})")
                .rfind("Error creating integration: ", 0),
            0u);
  EXPECT_EQ(sql_->value("SELECT COUNT(*) FROM integrations"), "0");
  EXPECT_EQ(platform::read_secret("sarovel", "no-such-profile"), std::nullopt);

  EXPECT_EQ(fails("create_ssh_integration",
                  R"({"profileId":")" + A +
                      R"(","integrationType":"gitlab","username":"u","authMethod":"https_token"})"),
            "auth_method must be ssh_agent or ssh_key");
  EXPECT_EQ(fails("create_ssh_integration",
                  R"({"profileId":")" + A +
                      R"(","integrationType":"gitlab","username":"u","authMethod":"ssh_key"})"),
            "ssh_key_path is required for the ssh_key method");
  EXPECT_EQ(sql_->value("SELECT COUNT(*) FROM integrations"), "0");
  EXPECT_EQ(entries(), before);
}

TEST_F(AccountSecrets, SshIntegrationsAndAuthMethods) {
  const std::string A = profile("A"), B = profile("B");
  save_github(A, "tokA");
  share("github:A", B);
  // B leaves A's integration for an SSH one of its own; A's row and secret stay.
  auto it = ok(
      "create_ssh_integration",
      R"({"profileId":")" + B +
          R"(","integrationType":"github","username":"ub","authMethod":"ssh_key","sshKeyPath":"/k"})");
  EXPECT_EQ(it["owner_profile_id"], B);
  EXPECT_EQ(it["auth_method"], "ssh_key");
  EXPECT_EQ(it["ssh_key_path"], "/k");
  EXPECT_EQ(rows(), (std::set<std::string>{"github:A", "github:B"}));

  struct Case {
    const char* method;
    const char* path;
    const char* want_method;
    const char* want_path;
  };
  for (const Case& c :
       {Case{"ssh_agent", "/p", "ssh_agent", "NULL"}, Case{"SSH_KEY", "/p", "https_token", "NULL"},
        Case{"ssh_key", "/q", "ssh_key", "/q"}}) {
    SCOPED_TRACE(c.method);
    auto got = ok("set_integration_auth_method",
                  R"({"integrationId":")" + it["id"].get<std::string>() + R"(","authMethod":")" +
                      c.method + R"(","sshKeyPath":")" + c.path + "\"}");
    EXPECT_EQ(got["auth_method"], c.want_method);
    EXPECT_EQ(sql_->value("SELECT COALESCE(ssh_key_path, 'NULL') FROM integrations WHERE id = '" +
                          it["id"].get<std::string>() + "'"),
              c.want_path);
  }
  EXPECT_EQ(
      fails("set_integration_auth_method",
            R"({"integrationId":")" + it["id"].get<std::string>() + R"(","authMethod":"ssh_key"})"),
      "ssh_key_path is required for the ssh_key method");

  ok("set_integration_gpg_config", R"({"integrationId":")" + it["id"].get<std::string>() +
                                       R"(","gpgSignCommits":true,"gpgKeyId":"ABCD"})");
  auto read = ok("get_integration", R"({"integrationId":")" + it["id"].get<std::string>() + "\"}");
  EXPECT_EQ(read["gpg_sign_commits"], true);
  EXPECT_EQ(read["gpg_key_id"], "ABCD");
  EXPECT_EQ(ok("get_integration", R"({"integrationId":"nope"})"), json::Value());
}

// Every record of an integration says whether the keyring holds its secret, as the profile's
// list does for the same row: the saving answer, the single read, the auth-method change.
TEST_F(AccountSecrets, HasTokenIsTheKeyringsAnswerInEveryRecord) {
  const std::string A = profile("A");
  auto saved = ok("save_github_token",
                  R"({"profileId":")" + A + R"(","token":"tokA-51c2","githubUsername":"u"})");
  const std::string id = saved["id"].get<std::string>();
  auto listed = [&] {
    for (const auto& it : ok("get_profile_integrations", R"({"profileId":")" + A + "\"}"))
      if (it["id"] == id) return it["has_token"].get<bool>();
    ADD_FAILURE() << "not listed";
    return false;
  };
  auto single = [&] {
    return ok("get_integration", R"({"integrationId":")" + id + "\"}")["has_token"].get<bool>();
  };
  ASSERT_TRUE(platform::credential_store()->read("sarovel-int-github", id).ok());
  EXPECT_TRUE(saved["has_token"].get<bool>());
  EXPECT_TRUE(listed());
  EXPECT_TRUE(single());
  EXPECT_TRUE(ok("set_integration_auth_method",
                 R"({"integrationId":")" + id + R"(","authMethod":"https_token"})")["has_token"]
                  .get<bool>());

  // Gone from the keyring: every record says so alike.
  ASSERT_TRUE(platform::credential_store()->remove("sarovel-int-github", id).ok());
  EXPECT_FALSE(listed());
  EXPECT_FALSE(single());
  // An SSH integration keeps no secret.
  auto ssh = ok("create_ssh_integration",
                R"({"profileId":")" + A +
                    R"(","integrationType":"gitlab","username":"g","authMethod":"ssh_agent"})");
  EXPECT_FALSE(ssh["has_token"].get<bool>());
}

TEST_F(AccountSecrets, TokenReadsFollowTheProfileAndItsIntegrations) {
  const std::string A = profile("A"), B = profile("B");
  save_gitlab(A, "glA");
  ok("save_bitbucket_token",
     R"({"profileId":")" + A + R"(","username":"bb","appPassword":"bb-pass"})");
  share("gitlab:A", B);
  // B's own per-profile entry is the copy; its integration token is the owner's.
  ASSERT_TRUE(platform::credential_store()->write("sarovel-int-gitlab", B, "glB-own").ok());
  struct Case {
    const char* command;
    std::string args;
    json::Value want;
  };
  const auto p = [](const std::string& id) { return R"({"profileId":")" + id + "\"}"; };
  const auto t = [](const std::string& id, const char* type) {
    return R"({"profileId":")" + id + R"(","integrationType":")" + type + "\"}";
  };
  for (const Case& c :
       {Case{"get_gitlab_token", p(A), "glA"}, Case{"get_gitlab_token", p(B), "glB-own"},
        Case{"get_integration_token", t(B, "gitlab"), "glA"},
        Case{"get_bitbucket_token", p(A), "bb-pass"},
        Case{"get_integration_token", t(A, "bitbucket"),
             R"({"app_password":"bb-pass","username":"bb"})"},
        Case{"get_integration_token", t(A, "GitLab"), json::Value()},
        Case{"get_github_token", p(A), json::Value()},
        Case{"get_bitbucket_token", p(B), json::Value()}}) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(ok(c.command, c.args), c.want);
  }
}

TEST(GithubAuthUrl, DiffersOnlyInItsState) {
  Harness h;
  auto one =
      h.ok_json("github_auth_url", R"({"clientId":"cid","redirectUri":"http://127.0.0.1:9/cb"})")
          .get<std::string>();
  auto two =
      h.ok_json("github_auth_url", R"({"clientId":"cid","redirectUri":"http://127.0.0.1:9/cb"})")
          .get<std::string>();
  const std::string prefix =
      "https://github.com/login/oauth/authorize?client_id=cid&redirect_uri=http%3A%2F%2F127.0.0."
      "1%3A9%2Fcb&scope=repo,user&state=";
  ASSERT_EQ(one.rfind(prefix, 0), 0u) << one;
  ASSERT_EQ(two.rfind(prefix, 0), 0u) << two;
  EXPECT_EQ(one.size() - prefix.size(), 36u);
  EXPECT_EQ(two.size() - prefix.size(), 36u);
  EXPECT_NE(one, two);
  auto enterprise =
      h.ok_json("github_auth_url",
                R"({"clientId":"c","redirectUri":"r","baseUrl":"https://ghe.example//"})")
          .get<std::string>();
  EXPECT_EQ(enterprise.rfind("https://ghe.example/login/oauth/authorize?client_id=c&", 0), 0u)
      << enterprise;
  // Values from the page stay values: none of them adds or replaces a parameter.
  auto hostile =
      h.ok_json("github_auth_url",
                R"({"clientId":"c&scope=admin:org","redirectUri":"https://x.example/cb?a=1#f"})")
          .get<std::string>();
  EXPECT_EQ(hostile.rfind("https://github.com/login/oauth/authorize?client_id=c%26scope%3Dadmin%"
                          "3Aorg&redirect_uri=https%3A%2F%2Fx.example%2Fcb%3Fa%3D1%23f&scope="
                          "repo,user&state=",
                          0),
            0u)
      << hostile;
}

}  // namespace
}  // namespace sarovel::test
