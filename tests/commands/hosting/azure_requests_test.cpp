// Every Azure DevOps command's requests against a recorded form: the host each goes to (the
// service, the profile or the identity host), method, raw target with its api-version, body and
// the headers that matter, as the service's published descriptions spell them. One table, so a
// change to any request shows here beside all the others.
#include <functional>
#include <string>
#include <vector>

#include "commands/accounts/keyring_fixture.h"
#include "services/hosting/request.h"
#include "support/azure_fake.h"

namespace sarovel::test {
namespace {

using nlohmann::json;
using Host = AzureFake::Host;

const char* kPatch = "application/json-patch+json";
const char* kJson = "application/json";

struct Sent {
  Host host;
  std::string method;
  std::string target;
  json body = nullptr;  // null: none
  std::string content_type = {};
};

class AzureRequests : public KeyringFixture {
 protected:
  void SetUp() override {
    KeyringFixture::SetUp();
    if (IsSkipped()) return;
    env_.set("SAROVEL_AZURE_BASE_URL", service_.base());
    env_.set("SAROVEL_AZURE_VSSPS_BASE_URL", profile_.base());
    env_.set("SAROVEL_AZURE_IDENTITY_BASE_URL", identity_.base());
    P = profile("P");
    ok("save_azure_token", R"({"profileId":")" + P + R"(","token":")" + service_.pat() +
                               R"(","azureUsername":"me","azureOrganization":"acme"})");
  }

  AzureFake& fake(Host h) {
    return h == Host::Service ? service_ : h == Host::Profile ? profile_ : identity_;
  }

  AzureFake service_;
  AzureFake profile_{"pat-Azure1", Host::Profile};
  AzureFake identity_{"pat-Azure1", Host::Identity};
  std::string P;
};

TEST_F(AzureRequests, EachCommandSendsTheRequestsOfThePublishedDescription) {
  const std::string pr = "/acme/My%20Project/_apis/git/repositories/repo-1/pullrequests";
  const std::string wit = "/acme/My%20Project/_apis/wit";
  const std::string work = "/acme/My%20Project/_apis/work";
  const std::string teams = "/acme/_apis/projects/My%20Project/teams";
  const std::string v = "api-version=7.1";
  const std::string mine_open =
      "SELECT [System.Id] FROM WorkItems WHERE [System.TeamProject] = @project AND "
      "[System.AssignedTo] = @Me AND [System.State] <> 'Closed' AND [System.State] <> 'Removed' "
      "ORDER BY [System.ChangedDate] DESC";
  auto link = [&](const char* rel, const std::string& url, json attributes) {
    return json{{"op", "add"},
                {"path", "/relations/-"},
                {"value", {{"rel", rel}, {"url", url}, {"attributes", attributes}}}};
  };
  struct Case {
    const char* command;
    json args;  // "token" is the profile unless given
    std::vector<Sent> sent;
    std::function<void()> arrange = [] {};
  };
  const std::vector<Case> cases = {
      {"get_azure_user", json::object(), {{Host::Service, "GET", "/_apis/connectionData?" + v}}},
      {"get_azure_user",
       json::object(),
       {{Host::Service, "GET", "/_apis/connectionData?" + v},
        {Host::Profile, "GET", "/_apis/profile/profiles/me?" + v}},
       [&] { service_.fault("connectionData", AzureFake::Fault::Unauthorized); }},
      {"get_azure_organizations", {{"token", "pat-Azure1"}}, {}},
      {"get_azure_projects",
       {{"token", "pat-Azure1"}, {"organization", "acme"}},
       {{Host::Service, "GET", "/acme/_apis/projects?" + v}}},
      {"get_azure_repos",
       {{"token", "pat-Azure1"}, {"organization", "acme"}, {"project", nullptr}},
       {{Host::Service, "GET", "/acme/_apis/git/repositories?" + v}}},
      {"get_azure_repos",
       {{"token", "pat-Azure1"}, {"organization", "acme"}, {"project", "My Project"}},
       {{Host::Service, "GET", "/acme/My%20Project/_apis/git/repositories?" + v}}},
      {"search_azure_repos",
       {{"token", "pat-Azure1"}, {"organization", "acme"}, {"query", "web"}},
       {{Host::Service, "GET", "/acme/_apis/git/repositories?" + v}}},
      {"azure_list_pull_requests",
       {{"status", "all"}},
       {{Host::Service, "GET", pr + "?searchCriteria.status=all&$top=100&$skip=0&" + v}}},
      {"azure_create_pull_request",
       {{"input",
         {{"source_branch", "feature/x"},
          {"target_branch", "main"},
          {"title", "T"},
          {"description", "D"},
          {"reviewers", {{{"id", "r1"}, {"is_required", true}}}},
          {"work_item_ids", {7}}}}},
       {{Host::Service, "POST", pr + "?" + v,
         json{{"sourceRefName", "refs/heads/feature/x"},
              {"targetRefName", "refs/heads/main"},
              {"title", "T"},
              {"description", "D"},
              {"reviewers", {{{"id", "r1"}, {"isRequired", true}}}},
              {"workItemRefs", {{{"id", "7"}}}}},
         kJson}}},
      {"azure_update_pull_request",
       {{"prId", 1}, {"title", "New"}, {"workItemIds", {7}}},
       {{Host::Service, "PATCH", pr + "/1?" + v, json{{"title", "New"}}, kJson},
        {Host::Service, "PATCH", wit + "/workitems/7?" + v,
         json::array({link("ArtifactLink", "vstfs:///Git/PullRequestId/proj-guid%2Frepo-1%2F1",
                           {{"name", "Pull Request"}})}),
         kPatch}}},
      {"azure_complete_pull_request",
       {{"prId", 1}, {"mergeStrategy", "squash"}},
       {{Host::Service, "GET", pr + "/1?" + v},
        {Host::Service, "PATCH", pr + "/1?" + v,
         json{{"status", "completed"},
              {"lastMergeSourceCommit", {{"commitId", "abc1"}}},
              {"completionOptions", {{"mergeStrategy", "squash"}}}},
         kJson}}},
      {"azure_abandon_pull_request",
       {{"prId", 2}},
       {{Host::Service, "PATCH", pr + "/2?" + v, json{{"status", "abandoned"}}, kJson}}},
      {"azure_add_pr_reviewer",
       {{"prId", 1}, {"reviewerId", "r 1"}, {"isRequired", true}},
       {{Host::Service, "PUT", pr + "/1/reviewers/r%201?" + v,
         json{{"isRequired", true}, {"vote", 0}}, kJson}}},
      {"azure_update_pr_vote",
       {{"prId", 1}, {"reviewerId", "r1"}, {"vote", -10}},
       {{Host::Service, "PUT", pr + "/1/reviewers/r1?" + v, json{{"vote", -10}}, kJson}}},
      {"azure_remove_pr_reviewer",
       {{"prId", 1}, {"reviewerId", "r1"}},
       {{Host::Service, "DELETE", pr + "/1/reviewers/r1?" + v}}},
      {"azure_list_pr_threads", {{"prId", 1}}, {{Host::Service, "GET", pr + "/1/threads?" + v}}},
      {"azure_create_pr_thread",
       {{"prId", 1}, {"input", {{"content", "c"}, {"status", "active"}}}},
       {{Host::Service, "POST", pr + "/1/threads?" + v,
         json{{"comments", {{{"content", "c"}, {"commentType", 1}}}}, {"status", "active"}},
         kJson}}},
      {"azure_reply_to_pr_thread",
       {{"prId", 1}, {"threadId", 1}, {"input", {{"content", "r"}, {"parent_comment_id", 1}}}},
       {{Host::Service, "POST", pr + "/1/threads/1/comments?" + v,
         json{{"content", "r"}, {"parentCommentId", 1}, {"commentType", 1}}, kJson}}},
      {"azure_update_pr_thread_status",
       {{"prId", 1}, {"threadId", 1}, {"status", "fixed"}},
       {{Host::Service, "PATCH", pr + "/1/threads/1?" + v, json{{"status", "fixed"}}, kJson}}},
      {"azure_list_work_items",
       json::object(),
       {{Host::Service, "POST", wit + "/wiql?" + v, json{{"query", mine_open}}, kJson},
        {Host::Service, "GET", wit + "/workitems?ids=1&$expand=relations&" + v}}},
      {"azure_search_work_items",
       {{"query", "login"}},
       {{Host::Service, "POST", wit + "/wiql?" + v,
         json{{"query",
               "SELECT [System.Id] FROM WorkItems WHERE [System.TeamProject] = @project AND "
               "[System.Title] CONTAINS 'login' AND [System.State] <> 'Closed' AND "
               "[System.State] <> 'Removed' ORDER BY [System.ChangedDate] DESC"}},
         kJson},
        {Host::Service, "GET", wit + "/workitems?ids=3,2&" + v}}},
      {"azure_get_work_item", {{"id", 1}}, {{Host::Service, "GET", wit + "/workitems/1?" + v}}},
      {"azure_get_child_work_items",
       {{"parentId", 1}},
       {{Host::Service, "POST", wit + "/wiql?" + v,
         json{{"query",
               "SELECT [System.Id] FROM WorkItemLinks WHERE [Source].[System.Id] = 1 AND "
               "[System.Links.LinkType] = 'System.LinkTypes.Hierarchy-Forward' MODE "
               "(MustContain)"}},
         kJson},
        {Host::Service, "GET", wit + "/workitems?ids=2,3&$expand=relations&" + v}}},
      {"azure_create_work_item",
       {{"workItemType", "User Story"}, {"title", "T"}, {"parentId", 1}, {"priority", 2}},
       {{Host::Service, "POST", wit + "/workitems/$User%20Story?" + v,
         json::array(
             {{{"op", "add"}, {"path", "/fields/System.Title"}, {"value", "T"}},
              {{"op", "add"}, {"path", "/fields/Microsoft.VSTS.Common.Priority"}, {"value", 2}},
              link("System.LinkTypes.Hierarchy-Reverse", service_.base() + wit + "/workitems/1",
                   {{"comment", "Created from Sarovel"}})}),
         kPatch}}},
      {"azure_update_work_item",
       {{"id", 1}, {"fields", {{"System.Title", "New"}}}},
       {{Host::Service, "PATCH", wit + "/workitems/1?" + v,
         json::array({{{"op", "replace"}, {"path", "/fields/System.Title"}, {"value", "New"}}}),
         kPatch}}},
      {"azure_update_work_item_state",
       {{"id", 1}, {"state", "Resolved"}},
       {{Host::Service, "PATCH", wit + "/workitems/1?" + v,
         json::array(
             {{{"op", "replace"}, {"path", "/fields/System.State"}, {"value", "Resolved"}}}),
         kPatch}}},
      {"azure_get_work_item_linked_prs",
       {{"id", 8}},
       {{Host::Service, "GET", wit + "/workitems/8?$expand=relations&" + v},
        {Host::Service, "GET", pr + "/2?" + v}},
       [&] { service_.work().link(8, "vstfs:///Git/PullRequestId/proj-guid%2Frepo-1%2F2"); }},
      {"azure_list_work_item_types",
       json::object(),
       {{Host::Service, "GET", wit + "/workitemtypes?" + v},
        {Host::Service, "GET",
         wit + "/workitemtypes/Epic/fields/System.State?$expand=allowedValues&" + v},
        {Host::Service, "GET",
         wit + "/workitemtypes/User%20Story/fields/System.State?$expand=allowedValues&" + v},
        {Host::Service, "GET",
         wit + "/workitemtypes/Task/fields/System.State?$expand=allowedValues&" + v},
        {Host::Service, "GET",
         wit + "/workitemtypes/Bug/fields/System.State?$expand=allowedValues&" + v}}},
      {"azure_list_iterations",
       json::object(),
       {{Host::Service, "GET", work + "/teamsettings/iterations?" + v}}},
      {"azure_get_board_columns",
       json::object(),
       {{Host::Service, "GET", work + "/boards?" + v},
        {Host::Service, "GET", work + "/boards/Stories/columns?" + v}}},
      {"azure_list_team_members",
       json::object(),
       {{Host::Service, "GET", teams + "?$top=100&$skip=0&" + v},
        {Host::Service, "GET", teams + "/team-1/members?$top=100&$skip=0&" + v}}},
      {"azure_search_identities",
       {{"query", "me"}},
       {{Host::Service, "POST", "/acme/_apis/IdentityPicker/Identities?api-version=5.1-preview.1",
         json{{"identityTypes", {"user", "group"}},
              {"operationScopes", {"ims", "source"}},
              {"options", {{"MaxResults", 20}, {"MinResults", 5}}},
              {"properties", {"DisplayName", "SignInAddress", "SubjectDescriptor"}},
              {"query", "me"}},
         kJson}}},
      {"azure_search_identities",
       {{"query", "Vic O'Neil"}},
       {{Host::Service, "POST", "/acme/_apis/IdentityPicker/Identities?api-version=5.1-preview.1",
         json{{"identityTypes", {"user", "group"}},
              {"operationScopes", {"ims", "source"}},
              {"options", {{"MaxResults", 20}, {"MinResults", 5}}},
              {"properties", {"DisplayName", "SignInAddress", "SubjectDescriptor"}},
              {"query", "Vic O'Neil"}},
         kJson},
        {Host::Identity, "GET",
         "/acme/_apis/identities?searchFilter=General&filterValue=Vic%20O%27Neil&"
         "queryMembership=None&" +
             v}},
       [&] { service_.fault("IdentityPicker", AzureFake::Fault::NotFound); }},
  };
  const std::string auth = services::hosting::basic_auth("", service_.pat());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    for (Host h : {Host::Service, Host::Profile, Host::Identity}) {
      fake(h).clear_faults();
      fake(h).forget();
    }
    c.arrange();
    json args = {
        {"token", P}, {"organization", "acme"}, {"project", "My Project"}, {"repoId", "repo-1"}};
    for (auto& [k, val] : c.args.items()) args[k] = val;
    auto reply = h_.invoke(c.command, args.dump());
    EXPECT_TRUE(reply.ok) << reply.body;
    for (Host h : {Host::Service, Host::Profile, Host::Identity}) {
      std::vector<Sent> want;
      for (const auto& s : c.sent)
        if (s.host == h) want.push_back(s);
      auto got = fake(h).seen();
      ASSERT_EQ(got.size(), want.size()) << "host " << int(h);
      for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].target);
        EXPECT_EQ(got[i].method, want[i].method);
        EXPECT_EQ(got[i].target, want[i].target);
        EXPECT_EQ(got[i].header("Authorization"), auth);
        EXPECT_EQ(got[i].header("Accept"), "application/json");
        EXPECT_EQ(got[i].header("Content-Type"), want[i].content_type);
        if (want[i].body.is_null()) {
          EXPECT_EQ(got[i].body, "");
        } else {
          EXPECT_EQ(json::parse(got[i].body, nullptr, false), want[i].body);
        }
      }
    }
  }
}

}  // namespace
}  // namespace sarovel::test
