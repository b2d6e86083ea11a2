// The Azure DevOps repository and pull-request commands against a loopback Azure DevOps, with
// the PAT saved in the real keyring as the connection form saves it: where the PAT comes from,
// what each request carries, how answers are checked, and that the PAT shows nowhere.
#include <glib.h>

#include <functional>
#include <string>
#include <vector>

#include "commands/hosting/azure_work_item_fixture.h"
#include "services/hosting/azure.h"
#include "services/hosting/request.h"
#include "support/azure_fake.h"

namespace sarovel::test {
namespace {

using nlohmann::json;
namespace azure = services::hosting::azure;

class AzureCommands : public AzureConnected {
 protected:
  // The arguments naming the seeded repository, with the profile whose PAT is used.
  std::string repo(const std::string& extra = "", const std::string& who = "") {
    return R"({"token":")" + (who.empty() ? P : who) +
           R"(","organization":"acme","project":"My Project","repoId":"repo-1")" + extra + "}";
  }
  std::vector<AzureFake::Seen> seen() { return fake_.seen(); }
  json last_body() { return json::parse(seen().back().body); }
};

// Every command that works with a profile's stored PAT, with arguments that decode.
const std::vector<std::pair<const char*, std::string>> kProfileCommands = {
    {"get_azure_user", ""},
    {"azure_list_pull_requests", ""},
    {"azure_create_pull_request",
     R"(,"input":{"source_branch":"a","target_branch":"main","title":"T"})"},
    {"azure_update_pull_request", R"(,"prId":1,"title":"x")"},
    {"azure_complete_pull_request", R"(,"prId":1,"mergeStrategy":"squash")"},
    {"azure_abandon_pull_request", R"(,"prId":1)"},
    {"azure_add_pr_reviewer", R"(,"prId":1,"reviewerId":"r","isRequired":true)"},
    {"azure_remove_pr_reviewer", R"(,"prId":1,"reviewerId":"r")"},
    {"azure_update_pr_vote", R"(,"prId":1,"reviewerId":"r","vote":10)"},
    {"azure_list_pr_threads", R"(,"prId":1)"},
    {"azure_create_pr_thread", R"(,"prId":1,"input":{"content":"c"})"},
    {"azure_reply_to_pr_thread",
     R"(,"prId":1,"threadId":1,"input":{"content":"c","parent_comment_id":1})"},
    {"azure_update_pr_thread_status", R"(,"prId":1,"threadId":1,"status":"fixed")"},
};

TEST_F(AzureCommands, AProfileWithoutPatGetsTheNotConfiguredTextAndNothingIsSent) {
  for (const auto& [name, extra] : kProfileCommands) {
    SCOPED_TRACE(name);
    std::string args =
        std::string(name) == "get_azure_user" ? R"({"token":")" + bare + "\"}" : repo(extra, bare);
    EXPECT_EQ(fails(name, args), azure::kNotConfigured);
    // With the saved PAT the same call reaches the server with it.
    std::string with_pat =
        std::string(name) == "get_azure_user" ? R"({"token":")" + P + "\"}" : repo(extra);
    h_.invoke(name, with_pat);
  }
  auto got = seen();
  ASSERT_FALSE(got.empty());
  for (const auto& s : got)
    EXPECT_EQ(s.header("Authorization"), services::hosting::basic_auth("", fake_.pat()))
        << s.target;
  // Every command sent something with the saved PAT, none with the bare profile.
  EXPECT_GE(got.size(), kProfileCommands.size());
}

TEST_F(AzureCommands, SetUpCommandsUseTheGivenPatAndNeverTheStore) {
  // The profile id as a PAT is refused by the server: the store is not read.
  EXPECT_NE(fails("get_azure_repos", R"({"token":")" + P + R"(","organization":"acme"})")
                .find("Status 401 Unauthorized"),
            std::string::npos);
  auto repos = ok("get_azure_repos", R"({"token":")" + fake_.pat() + R"(","organization":"acme"})");
  ASSERT_EQ(repos.size(), 1u);
  EXPECT_EQ(repos[0]["organization"], "acme");
  EXPECT_EQ(repos[0]["default_branch"], "main");
  EXPECT_EQ(ok("get_azure_organizations", R"({"token":"anything"})"), json::array());

  fake_.forget();
  fails("get_azure_repos", R"({"token":"","organization":"acme","project":"My Project"})");
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].header("Authorization"), "Basic Og==");
  EXPECT_EQ(seen()[0].target, "/acme/My%20Project/_apis/git/repositories?api-version=7.1");
}

TEST_F(AzureCommands, AnswersAreCheckedTheOneWay) {
  const std::string route = "/pullrequests$";
  const std::string e_acute_at_500 = std::string(499, 'x') + "\xC3\xA9" + "tail";
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool succeeds;
    std::string error;  // the whole error text, or its start when `prefix`
    bool prefix;
  };
  const std::vector<Case> cases = {
      {"404 with 600 bytes keeps 500", 404, std::string(600, 'n'), false,
       "Azure DevOps API error: Status 404 Not Found: " + std::string(500, 'n'), false},
      {"a cut inside a character stays valid", 404, e_acute_at_500, false,
       "Azure DevOps API error: Status 404 Not Found: " + std::string(499, 'x'), false},
      {"409 carries the service's text", 409, R"({"message":"TF401179: exists"})", false,
       R"(Azure DevOps API error: Status 409 Conflict: {"message":"TF401179: exists"})", false},
      {"200 HTML is invalid JSON", 200, "<html>Sign in</html>", false,
       "Azure DevOps API error: Invalid JSON response (", true},
      {"204 empty is invalid JSON", 204, "", false,
       "Azure DevOps API error: Invalid JSON response (", true},
      {"203 sign-in page fails", 203, "<html>Sign in</html>", false,
       "Azure DevOps API error: Status 203 Non Authoritative Information: <html>", true},
      {"299 succeeds", 299, R"({"count":0,"value":[]})", true, "", false},
      {"an unknown code", 599, "x", false,
       "Azure DevOps API error: Status 599 <unknown status code>: x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.clear_faults();
    fake_.respond(route, c.status, c.body);
    auto r = h_.invoke("azure_list_pull_requests", repo());
    EXPECT_EQ(r.ok, c.succeeds) << r.body;
    if (c.succeeds) continue;
    const std::string& text = r.body;
    if (c.prefix)
      EXPECT_EQ(text.rfind(c.error, 0), 0u) << text;
    else
      EXPECT_EQ(text, c.error);
    EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
  }
  // A redirect comes back as it came and fails; its target is never asked.
  fake_.clear_faults();
  fake_.fault(route, AzureFake::Fault::Redirect);
  EXPECT_EQ(fails("azure_list_pull_requests", repo()),
            "Azure DevOps API error: Status 302 Found: moved");
  // A refused PAT answered by the sign-in page is an error, also for reviewer removal.
  fake_.clear_faults();
  fake_.refuse_with(AzureFake::Refusal::SignIn203);
  ok("save_azure_token",
     R"({"profileId":")" + P +
         R"(","token":"pat-Wrong9","azureUsername":"me","azureOrganization":"acme"})");
  EXPECT_NE(
      fails("azure_remove_pr_reviewer", repo(R"(,"prId":1,"reviewerId":"me-1")")).find("Sign in"),
      std::string::npos);
  EXPECT_NE(fails("azure_list_pull_requests", repo()).find("Status 203"), std::string::npos);
}

TEST_F(AzureCommands, TheSignedInUserComesFromConnectionDataOrTheProfile) {
  struct Case {
    const char* what;
    json connection;
    bool connection_refused;
    bool profile_refused;
    std::string display_name, id;
    json email;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"a real id ends at connectionData",
       {{"authenticatedUser",
         {{"id", "u-7"}, {"properties", {{"Account", {{"$value", "u7@example.org"}}}}}}},
        {"authorizedUser", {{"providerDisplayName", "Authorised Name"}}}},
       false,
       false,
       "Authorised Name",
       "u-7",
       "u7@example.org",
       1},
      {"the zero id asks the profile",
       {{"authenticatedUser", {{"id", "00000000-0000-0000-0000-000000000000"}}}},
       false,
       false,
       "Me Myself",
       "me-1",
       "me@example.org",
       2},
      {"401 twice gives the fixed user", json::object(), true, true, "Azure DevOps User",
       "pat-user", nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.clear_faults();
    fake_.forget();
    profile_host_.clear_faults();
    profile_host_.forget();
    fake_.set_connection_data(c.connection);
    if (c.connection_refused) fake_.fault("connectionData", AzureFake::Fault::Unauthorized);
    if (c.profile_refused) profile_host_.fault("profiles/me", AzureFake::Fault::Unauthorized);
    auto u = ok("get_azure_user", R"({"token":")" + P + "\"}");
    EXPECT_EQ(u["display_name"], c.display_name);
    EXPECT_EQ(u["id"], c.id);
    EXPECT_EQ(u["email_address"], c.email);
    EXPECT_EQ(u["public_alias"], nullptr);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].target, "/_apis/connectionData?api-version=7.1");
    ASSERT_EQ(profile_host_.seen().size(), c.requests - 1);
    if (c.requests == 2) {
      EXPECT_EQ(profile_host_.seen()[0].target, "/_apis/profile/profiles/me?api-version=7.1");
    }
  }
  // The profile lives on its own host: the service host does not answer it.
  EXPECT_EQ(fake_.seen().size(), 1u);
  // Both hosts closed: the second failure is the error.
  env_.set("SAROVEL_AZURE_BASE_URL", "http://127.0.0.1:1");
  env_.set("SAROVEL_AZURE_VSSPS_BASE_URL", "http://127.0.0.1:2");
  auto text = fails("get_azure_user", R"({"token":")" + P + "\"}");
  EXPECT_EQ(text.rfind("Azure DevOps API error: ", 0), 0u) << text;
  EXPECT_NE(text.find("127.0.0.1:2"), std::string::npos) << text;
}

TEST_F(AzureCommands, PullRequestsAndProjectsAreReadWholeUpToTheBound) {
  auto targets = [&] {
    std::vector<std::string> out;
    for (const auto& s : seen()) out.push_back(s.target);
    fake_.forget();
    return out;
  };
  // The service answers a page of 100 at most ($top and $skip).
  for (uint64_t id = 6; id <= 250; ++id)
    fake_.pull_request(id) = AzureFake::pr(id, "Change " + std::to_string(id), "active", "other-1");
  auto prs = ok("azure_list_pull_requests", repo());
  ASSERT_EQ(prs.size(), 249u);
  EXPECT_EQ(prs.front()["id"], 250);
  EXPECT_EQ(prs.back()["id"], 1);
  for (const auto& p : prs) EXPECT_FALSE(p.contains("list_cut"));
  const std::string list =
      "/acme/My%20Project/_apis/git/repositories/repo-1/pullrequests?searchCriteria.status=active";
  EXPECT_EQ(targets(), (std::vector<std::string>{list + "&$top=100&$skip=0&api-version=7.1",
                                                 list + "&$top=100&$skip=100&api-version=7.1",
                                                 list + "&$top=100&$skip=200&api-version=7.1"}));
  for (uint64_t id = 251; id <= 1010; ++id)
    fake_.pull_request(id) = AzureFake::pr(id, "More " + std::to_string(id), "active", "other-1");
  prs = ok("azure_list_pull_requests", repo());
  ASSERT_EQ(prs.size(), 1000u);
  EXPECT_EQ(prs.back()["list_cut"], true);
  EXPECT_FALSE(prs[998].contains("list_cut"));
  auto sent = targets();
  ASSERT_EQ(sent.size(), 11u);
  EXPECT_EQ(sent.back(), list + "&$top=1&$skip=1000&api-version=7.1");

  // Projects come a hundred at a time, each page naming the next by its continuation token.
  json projects = json::array();
  for (int i = 0; i < 250; ++i)
    projects.push_back({{"id", "p" + std::to_string(i)},
                        {"name", "Project " + std::to_string(i)},
                        {"state", "wellFormed"}});
  fake_.set_projects(projects);
  const std::string pat_args = R"({"token":")" + fake_.pat() + R"(","organization":"ac me"})";
  auto listed = ok("get_azure_projects", pat_args);
  ASSERT_EQ(listed.size(), 250u);
  EXPECT_EQ(listed[249]["name"], "Project 249");
  EXPECT_EQ(listed[0]["visibility"], "private");
  EXPECT_FALSE(listed.back().contains("list_cut"));
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "/ac%20me/_apis/projects?api-version=7.1",
                           "/ac%20me/_apis/projects?continuationToken=100&api-version=7.1",
                           "/ac%20me/_apis/projects?continuationToken=200&api-version=7.1"}));
  for (int i = 250; i < 1001; ++i) projects.push_back({{"id", "p" + std::to_string(i)}});
  fake_.set_projects(projects);
  listed = ok("get_azure_projects", pat_args);
  ASSERT_EQ(listed.size(), 1000u);
  EXPECT_EQ(listed.back()["list_cut"], true);
  EXPECT_EQ(targets().size(), 10u);
  // An organisation is one segment of the address.
  fails("get_azure_projects", R"({"token":")" + fake_.pat() + R"(","organization":"a/../b"})");
  EXPECT_EQ(targets(), std::vector<std::string>{"/a%2F..%2Fb/_apis/projects?api-version=7.1"});
}

TEST_F(AzureCommands, CreateSendsReviewersAndWorkItemsOnlyWhenGiven) {
  struct Case {
    const char* what;
    std::string extra;  // members of the input besides branches and title
    json reviewers;     // absent: null
    json work_items;
  };
  const std::vector<Case> cases = {
      {"neither", "", nullptr, nullptr},
      {"both empty", R"(,"reviewers":[],"work_item_ids":[])", json::array(), json::array()},
      {"two of each",
       R"(,"reviewers":[{"id":"r1","is_required":true},{"id":"r2","is_required":false}],"work_item_ids":[12,345])",
       json::array({{{"id", "r1"}, {"isRequired", true}}, {{"id", "r2"}, {"isRequired", false}}}),
       json::array({{{"id", "12"}}, {{"id", "345"}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.forget();
    auto pr = ok(
        "azure_create_pull_request",
        repo(R"(,"input":{"source_branch":"feature/login","target_branch":"main","title":"Login")" +
             c.extra + "}"));
    EXPECT_EQ(pr["source_branch"], "feature/login");
    EXPECT_EQ(pr["url"], fake_.base() + "/acme/My%20Project/_git/Contoso.Web/pullrequest/" +
                             std::to_string(pr["id"].get<uint64_t>()));
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].method, "POST");
    EXPECT_EQ(seen()[0].target,
              "/acme/My%20Project/_apis/git/repositories/repo-1/pullrequests?api-version=7.1");
    EXPECT_EQ(seen()[0].header("Content-Type"), "application/json");
    json want = {{"sourceRefName", "refs/heads/feature/login"},
                 {"targetRefName", "refs/heads/main"},
                 {"title", "Login"},
                 {"description", ""}};
    if (!c.reviewers.is_null()) want["reviewers"] = c.reviewers;
    if (!c.work_items.is_null()) want["workItemRefs"] = c.work_items;
    EXPECT_EQ(last_body(), want);
  }
}

TEST_F(AzureCommands, UpdateLinksWorkItemsAndReportsTheLinksThatFailed) {
  auto pr =
      ok("azure_update_pull_request", repo(R"(,"prId":1,"title":"Renamed","workItemIds":[7,7])"));
  EXPECT_EQ(pr["title"], "Renamed");
  auto got = seen();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(json::parse(got[0].body), json({{"title", "Renamed"}}));
  json link = json::array({{{"op", "add"},
                            {"path", "/relations/-"},
                            {"value",
                             {{"rel", "ArtifactLink"},
                              {"url", "vstfs:///Git/PullRequestId/proj-guid%2Frepo-1%2F1"},
                              {"attributes", {{"name", "Pull Request"}}}}}}});
  for (int i : {1, 2}) {
    EXPECT_EQ(got[i].target, "/acme/My%20Project/_apis/wit/workitems/7?api-version=7.1");
    EXPECT_EQ(got[i].header("Content-Type"), "application/json-patch+json");
    EXPECT_EQ(json::parse(got[i].body), link);
  }

  // Without the service's artifact id the link is made from the caller's names.
  fake_.pull_request(1).erase("artifactId");
  fake_.fault("workitems/99$", AzureFake::Fault::NotFound);
  fake_.forget();
  auto text = fails("azure_update_pull_request", repo(R"(,"prId":1,"workItemIds":[8,99])"));
  EXPECT_EQ(
      text,
      "Pull request #1 updated, but work items could not be linked: 99: Status 404 Not Found: "
      R"({"message":"TF401180: not found"})");
  EXPECT_EQ(json::parse(seen()[0].body), json::object());
  EXPECT_EQ(json::parse(seen()[1].body)[0]["value"]["url"],
            "vstfs:///Git/PullRequestId/My Project%2Frepo-1%2F1");

  // A failed update links nothing.
  fake_.fault("pullrequests/1$", AzureFake::Fault::NotFound);
  fake_.forget();
  fails("azure_update_pull_request", repo(R"(,"prId":1,"workItemIds":[8])"));
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(AzureCommands, CompletionSendsTheReadCommitAndTheMappedStrategy) {
  const std::vector<std::pair<std::string, std::string>> strategies = {
      {"squash", "squash"},       {"rebase", "rebase"},        {"rebaseMerge", "rebaseMerge"},
      {"merge", "noFastForward"}, {"Squash", "noFastForward"}, {"", "noFastForward"}};
  for (const auto& [asked, sent] : strategies) {
    SCOPED_TRACE(asked);
    fake_.pull_request(1)["status"] = "active";
    fake_.forget();
    auto pr =
        ok("azure_complete_pull_request", repo(R"(,"prId":1,"mergeStrategy":")" + asked + "\""));
    EXPECT_EQ(pr["status"], "completed");
    auto got = seen();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[1].method, "PATCH");
    EXPECT_EQ(json::parse(got[1].body), json({{"status", "completed"},
                                              {"lastMergeSourceCommit", {{"commitId", "abc1"}}},
                                              {"completionOptions", {{"mergeStrategy", sent}}}}));
  }
  // A missing commit is sent as the empty text; a failed read sends no PATCH.
  fake_.pull_request(1)["lastMergeSourceCommit"] = {{"commitId", 12}};
  fake_.forget();
  ok("azure_complete_pull_request", repo(R"(,"prId":1,"mergeStrategy":"squash")"));
  EXPECT_EQ(json::parse(seen()[1].body)["lastMergeSourceCommit"]["commitId"], "");
  fake_.forget();
  EXPECT_NE(fails("azure_complete_pull_request", repo(R"(,"prId":404,"mergeStrategy":"squash")"))
                .find("Status 404 Not Found"),
            std::string::npos);
  EXPECT_EQ(seen().size(), 1u);

  fake_.forget();
  auto abandoned = ok("azure_abandon_pull_request", repo(R"(,"prId":4)"));
  EXPECT_EQ(abandoned["status"], "abandoned");
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].body, R"({"status":"abandoned"})");
  // The state holds in later reads.
  auto listed = ok("azure_list_pull_requests", repo(R"(,"status":"abandoned")"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], 4);
}

TEST_F(AzureCommands, ReviewerAndVoteBodiesAndTheirAnswers) {
  struct Case {
    const char* command;
    std::string extra;
    const char* method;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"azure_add_pr_reviewer", R"(,"prId":42,"reviewerId":"abc","isRequired":false)", "PUT",
       R"({"isRequired":false,"vote":0})"},
      {"azure_add_pr_reviewer", R"(,"prId":42,"reviewerId":"abc","isRequired":true)", "PUT",
       R"({"isRequired":true,"vote":0})"},
      {"azure_update_pr_vote", R"(,"prId":42,"reviewerId":"abc","vote":-10)", "PUT",
       R"({"vote":-10})"},
      {"azure_update_pr_vote", R"(,"prId":42,"reviewerId":"abc","vote":7)", "PUT", R"({"vote":7})"},
      {"azure_remove_pr_reviewer", R"(,"prId":42,"reviewerId":"abc")", "DELETE", ""},
  };
  fake_.pull_request(42) = AzureFake::pr(42, "Answer", "active", "other-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + c.extra);
    fake_.forget();
    EXPECT_EQ(ok(c.command, repo(c.extra)), true);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].method, c.method);
    EXPECT_EQ(seen()[0].target,
              "/acme/My%20Project/_apis/git/repositories/repo-1/pullrequests/42/reviewers/"
              "abc?api-version=7.1");
    EXPECT_EQ(seen()[0].body, c.body);
  }
  // Removal: 204 and 200-with-anything succeed; a refusal quotes 500 bytes without the status.
  fake_.respond("reviewers/abc$", 200, "not json");
  EXPECT_EQ(ok("azure_remove_pr_reviewer", repo(R"(,"prId":42,"reviewerId":"abc")")), true);
  fake_.clear_faults();
  fake_.respond("reviewers/abc$", 404, std::string(700, 'b'));
  EXPECT_EQ(fails("azure_remove_pr_reviewer", repo(R"(,"prId":42,"reviewerId":"abc")")),
            "Azure DevOps API error: Failed to remove reviewer: " + std::string(500, 'b'));
  // A vote answered with an empty 200 is invalid JSON.
  fake_.clear_faults();
  fake_.respond("reviewers/abc$", 200, "");
  EXPECT_NE(fails("azure_update_pr_vote", repo(R"(,"prId":42,"reviewerId":"abc","vote":10)"))
                .find("Invalid JSON response"),
            std::string::npos);
}

TEST_F(AzureCommands, ThreadsAreListedOpenedRepliedToAndResolved) {
  auto created = ok("azure_create_pr_thread", repo(R"(,"prId":1,"input":{"content":"Why?"})"));
  EXPECT_EQ(last_body(),
            json({{"comments", json::array({{{"content", "Why?"}, {"commentType", 1}}})}}));
  ok("azure_create_pr_thread", repo(R"(,"prId":1,"input":{"content":"Fix","status":"active"})"));
  EXPECT_EQ(last_body()["status"], "active");
  auto reply =
      ok("azure_reply_to_pr_thread",
         repo(R"(,"prId":1,"threadId":1,"input":{"content":"Because","parent_comment_id":1})"));
  EXPECT_EQ(seen().back().body, R"({"commentType":1,"content":"Because","parentCommentId":1})");
  EXPECT_EQ(reply["parent_comment_id"], 1);
  EXPECT_EQ(ok("azure_update_pr_thread_status", repo(R"(,"prId":1,"threadId":1,"status":"fixed")")),
            true);
  EXPECT_EQ(seen().back().method, "PATCH");
  EXPECT_EQ(
      seen().back().target,
      "/acme/My%20Project/_apis/git/repositories/repo-1/pullrequests/1/threads/1?api-version=7.1");

  auto threads = ok("azure_list_pr_threads", repo(R"(,"prId":1)"));
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads[0]["status"], "fixed");
  EXPECT_EQ(threads[0]["comments"].size(), 2u);
  EXPECT_EQ(threads[0]["comments"][1]["content"], "Because");
  EXPECT_EQ(threads[1]["id"], created["id"]);

  // Shapes that are not a list give the empty list.
  for (const char* answer : {R"({"count":0})", R"({"value":{"a":1}})"}) {
    fake_.clear_faults();
    fake_.respond("threads$", 200, answer);
    EXPECT_EQ(ok("azure_list_pr_threads", repo(R"(,"prId":1)")), json::array()) << answer;
  }
}

TEST_F(AzureCommands, BadArgumentsAreRefusedWithoutARequest) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"azure_update_pr_vote", R"(,"prId":1,"reviewerId":"r","vote":2147483648)"},
      {"azure_update_pr_vote", R"(,"prId":1,"reviewerId":"r","vote":5.5)"},
      {"azure_update_pr_vote", R"(,"prId":1,"reviewerId":"r","vote":"10")"},
      {"azure_add_pr_reviewer", R"(,"prId":1,"reviewerId":"r","isRequired":"true")"},
      {"azure_add_pr_reviewer", R"(,"prId":1,"reviewerId":"r","isRequired":1)"},
      {"azure_abandon_pull_request", R"(,"prId":-1)"},
      {"azure_list_pr_threads", R"(,"prId":2.5)"},
      {"azure_update_pr_thread_status", R"(,"prId":1,"threadId":"1","status":"fixed")"},
      {"azure_update_pull_request", R"(,"prId":1,"workItemIds":[-3])"},
      {"azure_complete_pull_request", R"(,"prId":1)"},
      {"azure_create_pull_request", R"(,"input":{"target_branch":"main","title":"T"})"},
      {"azure_reply_to_pr_thread", R"(,"prId":1,"threadId":1,"input":{"content":"c"})"},
  };
  for (const auto& [name, extra] : cases) {
    SCOPED_TRACE(name + extra);
    fails(name, repo(extra));
  }
  EXPECT_EQ(seen().size(), 0u);
}

TEST_F(AzureCommands, ValuesFromARemoteStayOneSegmentOfTheirRequest) {
  struct Case {
    std::string organization, project, repo_id, status;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"acme", "My Project", "Contoso.Web", "active",
       "/acme/My%20Project/_apis/git/repositories/Contoso.Web/"
       "pullrequests?searchCriteria.status=active&$top=100&$skip=0&api-version=7.1"},
      {"a/b", "..", "x?y#z", "all&top=1",
       "/a%2Fb/%2E%2E/_apis/git/repositories/x%3Fy%23z/"
       "pullrequests?searchCriteria.status=all%26top%3D1&$top=100&$skip=0&api-version=7.1"},
      {"100%", "é", "r", "",
       "/100%25/%C3%A9/_apis/git/repositories/r/"
       "pullrequests?searchCriteria.status=&$top=100&$skip=0&api-version=7.1"},
  };
  for (const Case& c : cases) {
    fake_.forget();
    json args = {{"token", P},
                 {"organization", c.organization},
                 {"project", c.project},
                 {"repoId", c.repo_id},
                 {"status", c.status}};
    h_.invoke("azure_list_pull_requests", args.dump());
    ASSERT_EQ(seen().size(), 1u) << c.target;
    EXPECT_EQ(seen()[0].target, c.target);
  }
}

TEST_F(AzureCommands, SearchLowersWithUnicodeRulesAndMatchesNameOrProjectOnly) {
  fake_.set_repositories(
      {{"count", 4},
       {"value",
        json::array({{{"id", "1"}, {"name", "frontend-web"}, {"project", {{"name", "Apps"}}}},
                     {{"id", "2"}, {"name", "api"}, {"project", {{"name", "WebTeam"}}}},
                     {{"id", "3"},
                      {"name", "tools"},
                      {"project", {{"name", "Ops"}}},
                      {"remoteUrl", "https://web.example/tools"}},
                     {{"id", "4"}, {"name", "İstanbul"}, {"project", {}}}})}});
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"\xC3\x8D"
       "WEB",
       {}},  // "ÍWEB" matches nothing
      {"WEB", {"1", "2"}},
      {"", {"1", "2", "3", "4"}},
      {"i\xCC\x87stan", {"4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto got =
        ok("search_azure_repos",
           json({{"token", fake_.pat()}, {"organization", "acme"}, {"query", c.query}}).dump());
    std::vector<std::string> ids;
    for (auto& r : got) ids.push_back(r["id"]);
    EXPECT_EQ(ids, c.ids);
  }
  EXPECT_EQ(seen().back().target, "/acme/_apis/git/repositories?api-version=7.1");
}

TEST_F(AzureCommands, SaveProjectChangesTwoColumnsOfTheProfileAndNothingElse) {
  auto before = sql_->rows("SELECT * FROM profiles ORDER BY id");
  ok("save_azure_project",
     R"({"profileId":")" + P + R"(","organization":"org2","project":"Proj Two"})");
  auto after = sql_->rows("SELECT * FROM profiles ORDER BY id");
  auto names = sql_->rows("SELECT name FROM pragma_table_info('profiles')");
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t r = 0; r < before.size(); ++r)
    for (std::size_t c = 0; c < names.size(); ++c) {
      const std::string& column = names[c][0];
      bool changes =
          after[r][0] == P && (column == "azure_organization" || column == "azure_project");
      // Writing the profile back stamps it, and the clock may have passed a second since it
      // was made: the stamp moves on, never back.
      if (after[r][0] == P && column == "updated_at")
        EXPECT_GE(std::stoll(after[r][c]), std::stoll(before[r][c]));
      else if (!changes)
        EXPECT_EQ(before[r][c], after[r][c]) << column;
    }
  EXPECT_EQ(
      sql_->rows("SELECT azure_organization, azure_project FROM profiles WHERE id='" + P + "'")[0],
      (std::vector<std::string>{"org2", "Proj Two"}));
}

TEST_F(AzureCommands, ThePatIsInNoReplyOrError) {
  fake_.respond("pullrequests$", 401,
                "Bad token " + fake_.pat() + " " + services::hosting::basic_auth("", fake_.pat()));
  auto text = fails("azure_list_pull_requests", repo());
  EXPECT_EQ(text.find(fake_.pat()), std::string::npos) << text;
  EXPECT_EQ(text.find(services::hosting::basic_auth("", fake_.pat()).substr(6)), std::string::npos);
  fake_.clear_faults();
  for (const auto& [name, extra] : kProfileCommands) {
    std::string args =
        std::string(name) == "get_azure_user" ? R"({"token":")" + P + "\"}" : repo(extra);
    auto r = h_.invoke(name, args);
    EXPECT_EQ(r.body.find(fake_.pat()), std::string::npos) << name << r.body;
  }
  for (auto& row : sql_->rows("SELECT * FROM profiles"))
    for (auto& cell : row) EXPECT_EQ(cell.find(fake_.pat()), std::string::npos);
}

// Every command's requests against a recorded form: the host each goes to (the service, the
// profile or the identity host), method, raw target with its api-version, body and the headers
// that matter, as the service's published descriptions spell them.
TEST_F(AzureCommands, EachCommandSendsTheRequestsOfThePublishedDescription) {
  using Host = AzureFake::Host;
  struct Sent {
    Host host;
    std::string method;
    std::string target;
    json body = nullptr;  // null: none
    std::string content_type = {};
  };
  const char* kPatch = "application/json-patch+json";
  const char* kJson = "application/json";
  auto fake = [&](Host h) -> AzureFake& {
    return h == Host::Service ? fake_ : h == Host::Profile ? profile_host_ : identity_host_;
  };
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
       [&] { fake_.fault("connectionData", AzureFake::Fault::Unauthorized); }},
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
        {Host::Service, "GET", wit + "/workitems?ids=1&$expand=relations&errorPolicy=omit&" + v}}},
      {"azure_search_work_items",
       {{"query", "login"}},
       {{Host::Service, "POST", wit + "/wiql?" + v,
         json{{"query",
               "SELECT [System.Id] FROM WorkItems WHERE [System.TeamProject] = @project AND "
               "[System.Title] CONTAINS 'login' AND [System.State] <> 'Closed' AND "
               "[System.State] <> 'Removed' ORDER BY [System.ChangedDate] DESC"}},
         kJson},
        {Host::Service, "GET", wit + "/workitems?ids=3,2&errorPolicy=omit&" + v}}},
      {"azure_get_work_item", {{"id", 1}}, {{Host::Service, "GET", wit + "/workitems/1?" + v}}},
      {"azure_get_child_work_items",
       {{"parentId", 1}},
       {{Host::Service, "POST", wit + "/wiql?" + v,
         json{{"query",
               "SELECT [System.Id] FROM WorkItemLinks WHERE [Source].[System.Id] = 1 AND "
               "[System.Links.LinkType] = 'System.LinkTypes.Hierarchy-Forward' MODE "
               "(MustContain)"}},
         kJson},
        {Host::Service, "GET",
         wit + "/workitems?ids=2,3&$expand=relations&errorPolicy=omit&" + v}}},
      {"azure_create_work_item",
       {{"workItemType", "User Story"}, {"title", "T"}, {"parentId", 1}, {"priority", 2}},
       {{Host::Service, "POST", wit + "/workitems/$User%20Story?" + v,
         json::array(
             {{{"op", "add"}, {"path", "/fields/System.Title"}, {"value", "T"}},
              {{"op", "add"}, {"path", "/fields/Microsoft.VSTS.Common.Priority"}, {"value", 2}},
              link("System.LinkTypes.Hierarchy-Reverse", fake_.base() + wit + "/workitems/1",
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
       [&] { fake_.work().link(8, "vstfs:///Git/PullRequestId/proj-guid%2Frepo-1%2F2"); }},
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
       [&] { fake_.fault("IdentityPicker", AzureFake::Fault::NotFound); }},
  };
  const std::string auth = services::hosting::basic_auth("", fake_.pat());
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

TEST(AzureReaders, FallBackWhereTheServiceSentSomethingElse) {
  struct Case {
    const char* what;
    json pr;
    std::function<void(const models::AzurePullRequest&)> check;
  };
  const std::vector<Case> cases = {
      {"not an object", json("text"),
       [](const auto& p) {
         EXPECT_EQ(p.id, 0u);
         EXPECT_EQ(p.status, "active");
         EXPECT_FALSE(p.description);
         EXPECT_TRUE(p.reviewers.empty());
       }},
      {"vote beyond 32 bits keeps its low bits",
       {{"reviewers", json::array({{{"id", "a"}, {"vote", (int64_t{1} << 32) + 10}},
                                   {{"id", "b"}, {"vote", -5}},
                                   {{"id", "c"}, {"vote", 5.5}},
                                   "bare-string"})}},
       [](const auto& p) {
         ASSERT_EQ(p.reviewers.size(), 4u);
         EXPECT_EQ(p.reviewers[0].vote, 10);
         EXPECT_EQ(p.reviewers[1].vote, -5);
         EXPECT_EQ(p.reviewers[2].vote, 0);
         EXPECT_EQ(p.reviewers[3].id, "");
         EXPECT_FALSE(p.reviewers[3].is_required);
       }},
      {"refs/heads/ removed everywhere",
       {{"sourceRefName", "refs/heads/refs/heads/x"}, {"pullRequestId", -4}},
       [](const auto& p) {
         EXPECT_EQ(p.source_branch, "x");
         EXPECT_EQ(p.id, 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(azure::read_pull_request(c.pr, "o", "p"));
  }
  EXPECT_EQ(azure::read_repo(json{{"size", 12.5}}, "o").size, 0);
  EXPECT_EQ(azure::read_repo(json{{"size", -3}}, "o").size, -3);
  EXPECT_FALSE(azure::read_repo(json{{"name", "x"}}, "o").default_branch);
  auto t = azure::read_thread(json{{"threadContext", {{"filePath", "/a.c"}, {"rightFileStart", 3}}},
                                   {"comments", json::array({json::object()})}});
  EXPECT_EQ(t.status, "unknown");
  ASSERT_TRUE(t.thread_context);
  EXPECT_FALSE(t.thread_context->right_file_start);
  EXPECT_EQ(t.comments.at(0).comment_type, "text");
  EXPECT_FALSE(azure::read_thread(json::object()).thread_context);
}

}  // namespace
}  // namespace sarovel::test
