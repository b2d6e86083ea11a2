// Profile commands, with their token flags and the secrets that go with a deleted profile.
#include <gtest/gtest.h>

#include "support/store_fixture.h"

namespace sarovel::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using platform::MemoryCredentialStore;

class StoreProfiles : public StoreFixture {};

TEST_F(StoreProfiles, CreateMakesOnlyTheFirstProfileTheDefault) {
  EXPECT_TRUE(ok("get_profiles").empty());
  auto first = ok("create_profile", R"({"input":{"name":"Work","git_name":"Ann","git_email":"ann@x"}})");
  EXPECT_TRUE(first["is_default"].get<bool>());
  auto id = first["id"].get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(h_.invoke("get_profile", R"({"id":")" + id + "\"}").body,
            R"({"id":")" + id +
                R"(","name":"Work","git_name":"Ann","git_email":"ann@x","github_username":null,"has_github_token":false,)"
                R"("azure_username":null,"has_azure_token":false,"azure_organization":null,"azure_project":null,)"
                R"("gitlab_username":null,"has_gitlab_token":false,"bitbucket_username":null,"has_bitbucket_token":false,)"
                R"("is_default":true,"workspace_path":null})");

  auto second = ok("create_profile", R"({"input":{"name":"Home","git_name":"A","git_email":"a@y","workspace_path":"/w"}})");
  EXPECT_FALSE(second["is_default"].get<bool>());
  EXPECT_EQ(second["workspace_path"], "/w");
  EXPECT_EQ(sql_->rows("SELECT name, is_default, workspace_path FROM profiles ORDER BY name"),
            (Rows{{"Home", "0", "/w"}, {"Work", "1", "NULL"}}));

  // With profiles but none of them the default, a new one still is not made the default.
  sql_->exec("UPDATE profiles SET is_default = 0");
  EXPECT_FALSE(ok("create_profile", R"({"input":{"name":"Third","git_name":"A","git_email":"a@z"}})")["is_default"]
                   .get<bool>());
}

TEST_F(StoreProfiles, ListedDefaultFirstThenByNameBytes) {
  for (const char* n : {"bob", "Alice", "zed"}) create_profile(n);
  auto zed = sql_->value("SELECT id FROM profiles WHERE name = 'zed'");
  EXPECT_TRUE(ok("set_default_profile", R"({"id":")" + zed + "\"}").get<bool>());
  std::vector<std::string> names;
  for (const auto& p : ok("get_profiles")) names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"zed", "Alice", "bob"}));

  // An unknown id leaves no default and still answers true.
  EXPECT_TRUE(ok("set_default_profile", R"({"id":"nope"})").get<bool>());
  EXPECT_EQ(sql_->value("SELECT count(*) FROM profiles WHERE is_default != 0"), "0");
  sql_->exec("UPDATE profiles SET is_default = 2 WHERE name = 'bob'");
  EXPECT_FALSE(ok("get_profile", R"({"id":")" + sql_->value("SELECT id FROM profiles WHERE name = 'bob'") + "\"}")
                   ["is_default"].get<bool>());
}

TEST_F(StoreProfiles, TokenFlagsComeFromTheCredentialStore) {
  auto id = create_profile("Work");
  creds_->put("sarovel", id, "gh");
  creds_->put("sarovel-int-gitlab", id, "gl");
  creds_->put("sarovel-azure", "someone-else", "az");
  auto p = ok("get_profile", R"({"id":")" + id + "\"}");
  EXPECT_TRUE(p["has_github_token"].get<bool>());
  EXPECT_FALSE(p["has_azure_token"].get<bool>());
  EXPECT_TRUE(p["has_gitlab_token"].get<bool>());
  EXPECT_FALSE(p["has_bitbucket_token"].get<bool>());
  EXPECT_TRUE(ok("get_profiles")[0]["has_gitlab_token"].get<bool>());
  EXPECT_TRUE(ok("get_profile", R"({"id":"nope"})").is_null());

  // A store that cannot be read counts as no token, not as a failure.
  creds_->fail(MemoryCredentialStore::Op::Read, "Platform secure storage failure: down");
  EXPECT_FALSE(ok("get_profile", R"({"id":")" + id + "\"}")["has_github_token"].get<bool>());
}

TEST_F(StoreProfiles, UpdateReplacesTheInputFieldsAndKeepsTheRest) {
  auto id = create_profile("Work");
  sql_->exec("UPDATE profiles SET github_username = 'gh', workspace_path = '/old', updated_at = 1 WHERE id = '" + id +
             "'");
  creds_->put("sarovel", id, "token");
  auto p = ok("update_profile", R"({"id":")" + id + R"(","input":{"name":"New","git_name":"N","git_email":"n@x"}})");
  EXPECT_EQ(p["name"], "New");
  EXPECT_EQ(p["github_username"], "gh");
  EXPECT_TRUE(p["is_default"].get<bool>());
  EXPECT_TRUE(p["workspace_path"].is_null());
  EXPECT_FALSE(p["has_github_token"].get<bool>());
  EXPECT_EQ(sql_->rows("SELECT name, git_name, git_email, github_username, workspace_path, is_default FROM profiles"),
            (Rows{{"New", "N", "n@x", "gh", "NULL", "1"}}));
  EXPECT_NE(sql_->value("SELECT updated_at FROM profiles"), "1");

  EXPECT_EQ(fails("update_profile", R"({"id":"nope","input":{"name":"a","git_name":"b","git_email":"c"}})"),
            "Profile not found");
}

TEST_F(StoreProfiles, BadInputIsRejectedBeforeTheBody) {
  const std::string lead = "invalid args `input` for command `create_profile`: ";
  struct Case {
    const char* input;
    std::string error;
  } cases[] = {
      {R"({"git_email":"e"})", "missing field `name`"},
      {R"({"name":"n","git_email":"e"})", "missing field `git_name`"},
      {R"({"name":1,"git_name":"g","git_email":"e"})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"n","git_name":"g","git_email":"e","workspace_path":false})",
       "invalid type: boolean `false`, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected struct ProfileInput"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fails("create_profile", std::string(R"({"input":)") + c.input + "}"), lead + c.error) << c.input;
  // Unknown keys are ignored.
  EXPECT_EQ(ok("create_profile", R"({"input":{"name":"n","git_name":"g","git_email":"e","extra":[1]}})")["name"], "n");
  EXPECT_EQ(sql_->value("SELECT count(*) FROM profiles"), "1");
}

TEST_F(StoreProfiles, DeleteRemovesEveryPerProfileAndOwnedIntegrationSecret) {
  auto id = create_profile("Work");
  auto other = create_profile("Home");
  sql_->exec("INSERT INTO integrations (id, integration_type, owner_profile_id, created_at) VALUES "
             "('i-gh', 'github', '" + id + "', 1), ('i-jira', 'jira', '" + id + "', 1), "
             "('i-ssh', 'custom', '" + id + "', 1), ('i-other', 'github', '" + other + "', 1)");
  for (const char* s : {"sarovel", "sarovel-azure", "sarovel-int-gitlab", "sarovel-int-bitbucket", "sarovel-int-jira"})
    creds_->put(s, id, "secret");
  creds_->put("sarovel-int-github", "i-gh", "secret");
  creds_->put("sarovel-int-jira", "i-jira", "secret");
  creds_->put("sarovel-int-github", "i-other", "keep");
  creds_->put("sarovel", other, "keep");

  testing::internal::CaptureStderr();
  EXPECT_TRUE(ok("delete_profile", R"({"id":")" + id + "\"}").get<bool>());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(creds_->entries(), (std::vector<std::pair<std::string, std::string>>{
                                   {"sarovel", other}, {"sarovel-int-github", "i-other"}}));
  EXPECT_EQ(sql_->column("SELECT id FROM integrations"), std::vector<std::string>{"i-other"});
}

TEST_F(StoreProfiles, DeleteWarnsForEachSecretItCouldNotRemove) {
  auto id = create_profile("Work");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ok("delete_profile", R"({"id":")" + id + "\"}").get<bool>());
  const std::string line = "[Sarovel] Warning: failed to delete credential from keyring: "
                           "No matching entry found in secure storage\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line + line + line + line);

  // A store that refuses deletions does not stop the row from going.
  auto next = create_profile("Next");
  creds_->put("sarovel", next, "secret");
  creds_->fail(MemoryCredentialStore::Op::Remove, "Couldn't access platform secure storage: locked");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ok("delete_profile", R"({"id":")" + next + "\"}").get<bool>());
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Sarovel] Warning: failed to delete credential from keyring: "
                     "Couldn't access platform secure storage: locked\n"),
            std::string::npos);
  EXPECT_EQ(err.find("secret"), std::string::npos);
  EXPECT_EQ(sql_->value("SELECT count(*) FROM profiles"), "0");

  creds_->fail(MemoryCredentialStore::Op::Remove, std::nullopt);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ok("delete_profile", R"({"id":"nope"})").get<bool>());
  testing::internal::GetCapturedStderr();
}

TEST_F(StoreProfiles, AzureTokenIsReadWithoutTheStore) {
  creds_->put("sarovel-azure", "p1", "az-token");
  EXPECT_EQ(ok("get_azure_token", R"({"profileId":"p1"})"), "az-token");
  EXPECT_TRUE(ok("get_azure_token", R"({"profileId":"p2"})").is_null());
  EXPECT_EQ(sql_->value("SELECT count(*) FROM profiles"), "0");
}

}  // namespace
}  // namespace sarovel::test
