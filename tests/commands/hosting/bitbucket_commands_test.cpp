// The Bitbucket commands against a loopback Bitbucket server of our own: the request each
// command sends (method, raw target, headers, exact body bytes), how Bitbucket's documents are
// read, what a merge answered by a task gives, and the failure texts.
#include <string>
#include <vector>

#include "commands/accounts/keyring_fixture.h"
#include "services/hosting/request.h"
#include "support/bitbucket_fake.h"

namespace sarovel::test {
namespace {

using nlohmann::json;
using Reply = BitbucketFake::Reply;

constexpr const char* kUser = "bucket@example.org";
constexpr const char* kSecret = "ATATT-bb-Secret7";

class BitbucketCommands : public KeyringFixture {
 protected:
  void SetUp() override {
    KeyringFixture::SetUp();
    if (IsSkipped()) return;
    env_.set("SAROVEL_BITBUCKET_BASE_URL", bb_.base());
    P = profile("P");
    ok("save_bitbucket_token", R"({"profileId":")" + P + R"(","username":")" + kUser +
                                   R"(","appPassword":")" + kSecret + R"("})");
  }
  std::string args(const std::string& rest = "") const {
    return R"({"profileId":")" + P + R"(","workspace":"team","repoSlug":"app")" +
           (rest.empty() ? "" : "," + rest) + "}";
  }
  BitbucketFake::Seen only_request() {
    auto seen = bb_.seen();
    EXPECT_EQ(seen.size(), 1u);
    bb_.forget();
    return seen.empty() ? BitbucketFake::Seen{} : seen.back();
  }

  BitbucketFake bb_{kUser, kSecret};
  std::string P;
};

// Every command's requests in the form Bitbucket Cloud publishes: method, raw path and query,
// exact body bytes, Basic authorisation with the user as typed (an e-mail address here, as API
// tokens take) and the JSON content type.
TEST_F(BitbucketCommands, EachCommandSendsTheRequestsOfItsRecordedForm) {
  bb_.add_pr({});
  bb_.add_pr({});
  bb_.add_pipeline({{"uuid", "{p-1}"}});
  const std::string auth = services::hosting::basic_auth(kUser, kSecret);
  struct Request {
    const char* method;
    std::string target;  // after "/2.0"
    std::string body;
  };
  struct Case {
    const char* command;
    std::string args;
    std::vector<Request> requests;
  };
  const std::string R = "/repositories/team/app";
  const std::string me = R"({"profileId":")" + P + "\"";
  const std::vector<Case> cases = {
      {"bitbucket_validate_credentials",
       R"({"username":")" + std::string(kUser) + R"(","appPassword":")" + kSecret + "\"}",
       {{"GET", "/user", ""}}},
      {"bitbucket_get_user", me + "}", {{"GET", "/user", ""}}},
      {"bitbucket_list_workspaces", me + "}", {{"GET", "/user/workspaces?pagelen=100", ""}}},
      {"bitbucket_list_workspace_repos",
       me + R"(,"workspace":"__all__"})",
       {{"GET", "/user/workspaces?pagelen=100", ""},
        {"GET", "/repositories/team?role=member&pagelen=100", ""}}},
      {"bitbucket_list_workspace_repos",
       me + R"(,"workspace":"team"})",
       {{"GET", "/repositories/team?role=member&pagelen=100", ""}}},
      {"bitbucket_get_repository", args(), {{"GET", R, ""}}},
      {"bitbucket_list_prs", args(), {{"GET", R + "/pullrequests?state=OPEN&pagelen=50", ""}}},
      {"bitbucket_list_prs",
       args(R"("state":"merged")"),
       {{"GET", R + "/pullrequests?state=merged&pagelen=50", ""}}},
      {"bitbucket_list_prs",
       args(R"("state":"")"),
       {{"GET", R + "/pullrequests?state=&pagelen=50", ""}}},
      {"bitbucket_get_pr", args(R"("prId":1)"), {{"GET", R + "/pullrequests/1", ""}}},
      {"bitbucket_create_pr",
       args(R"("input":{"source_branch":"f","destination_branch":"main","title":"T",)"
            R"("reviewers":["{ann-uuid}"]})"),
       {{"POST", R + "/pullrequests",
         R"({"close_source_branch":false,"description":"","destination":{"branch":{"name":"main"}},)"
         R"("reviewers":[{"uuid":"{ann-uuid}"}],"source":{"branch":{"name":"f"}},"title":"T"})"}}},
      {"bitbucket_approve_pr", args(R"("prId":1)"), {{"POST", R + "/pullrequests/1/approve", ""}}},
      {"bitbucket_unapprove_pr",
       args(R"("prId":1)"),
       {{"DELETE", R + "/pullrequests/1/approve", ""}}},
      {"bitbucket_list_pr_comments",
       args(R"("prId":1)"),
       {{"GET", R + "/pullrequests/1/comments?pagelen=100", ""}}},
      {"bitbucket_create_pr_comment",
       args(R"("prId":1,"body":"Hi")"),
       {{"POST", R + "/pullrequests/1/comments", R"({"content":{"raw":"Hi"}})"}}},
      {"bitbucket_merge_pr",
       args(R"("prId":1)"),
       {{"POST", R + "/pullrequests/1/merge",
         R"({"close_source_branch":false,"merge_strategy":"merge_commit"})"}}},
      {"bitbucket_decline_pr", args(R"("prId":2)"), {{"POST", R + "/pullrequests/2/decline", ""}}},
      {"bitbucket_get_ci_status",
       args(),
       {{"GET", R + "/pipelines?sort=-created_on&pagelen=5", ""},
        {"GET", R + "/pipelines/%7Bp-1%7D/steps", ""}}},
      {"bitbucket_get_pipeline_steps",
       args(R"("pipelineUuid":"{p-1}")"),
       {{"GET", R + "/pipelines/%7Bp-1%7D/steps", ""}}},
      {"bitbucket_list_issues",
       args(),
       {{"GET", R + "/issues?q=state=%22new%22&sort=-created_on&pagelen=50", ""}}},
      {"bitbucket_list_issues",
       args(R"("state":"all")"),
       {{"GET", R + "/issues?sort=-created_on&pagelen=50", ""}}},
      {"bitbucket_list_issues",
       args(R"("state":"ALL")"),
       {{"GET", R + "/issues?q=state=%22ALL%22&sort=-created_on&pagelen=50", ""}}},
      // Values stay inside their own segment and quotes.
      {"bitbucket_list_issues",
       args(R"("state":"a\"b\\c")"),
       {{"GET", R + "/issues?q=state=%22a%5C%22b%5C%5Cc%22&sort=-created_on&pagelen=50", ""}}},
      {"bitbucket_get_repository",
       me + R"(,"workspace":"team/../x","repoSlug":"app?x=1"})",
       {{"GET", "/repositories/team%2F..%2Fx/app%3Fx%3D1", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    bb_.forget();
    auto r = h_.invoke(c.command, c.args);
    auto seen = bb_.seen();
    ASSERT_EQ(seen.size(), c.requests.size()) << r.body;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].method, c.requests[i].method);
      EXPECT_EQ(seen[i].target, "/2.0" + c.requests[i].target);
      EXPECT_EQ(seen[i].body, c.requests[i].body);
      EXPECT_EQ(seen[i].header("authorization"), auth);
      EXPECT_EQ(seen[i].header("content-type"), "application/json");
    }
  }
  // "__ALL__" is a workspace like any other.
  bb_.forget();
  fails("bitbucket_list_workspace_repos", R"({"profileId":")" + P + R"(","workspace":"__ALL__"})");
  EXPECT_EQ(only_request().target, "/2.0/repositories/__ALL__?role=member&pagelen=100");
}

TEST_F(BitbucketCommands, BodiesGoOutAsExactBytes) {
  bb_.add_pr({});
  bb_.add_pr({});
  struct Case {
    const char* command;
    std::string rest;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"bitbucket_create_pr",
       R"("input":{"source_branch":"f","destination_branch":"main","title":"T"})",
       R"({"close_source_branch":false,"description":"","destination":{"branch":{"name":"main"}},)"
       R"("reviewers":[],"source":{"branch":{"name":"f"}},"title":"T"})"},
      {"bitbucket_create_pr",
       R"("input":{"source_branch":"f","destination_branch":"main","title":"T","description":"D",)"
       R"("close_source_branch":true,"reviewers":["{ann-uuid}","{bob-uuid}"]})",
       R"({"close_source_branch":true,"description":"D","destination":{"branch":{"name":"main"}},)"
       R"("reviewers":[{"uuid":"{ann-uuid}"},{"uuid":"{bob-uuid}"}],"source":{"branch":{"name":"f"}},"title":"T"})"},
      {"bitbucket_merge_pr", R"("prId":1)",
       R"({"close_source_branch":false,"merge_strategy":"merge_commit"})"},
      {"bitbucket_merge_pr", R"("prId":2,"closeSource":true,"mergeStrategy":"SQUASH")",
       R"({"close_source_branch":true,"merge_strategy":"SQUASH"})"},
      {"bitbucket_create_pr_comment", R"("prId":1,"body":" two\nlines ")",
       R"({"content":{"raw":" two\nlines "}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.rest);
    ok(c.command, args(c.rest));
    EXPECT_EQ(only_request().body, c.body);
  }
}

TEST_F(BitbucketCommands, PullRequestsChangeOnTheServerAsTheCommandsSay) {
  bb_.add_pr({{"reviewers",
               {json{{"nickname", "ann"}, {"display_name", "Ann"}},
                json{{"nickname", "bucket"}, {"display_name", "Bit Bucket"}}}}});
  bb_.add_pr({});
  bb_.add_comment(1, {{"content", {{"raw", "gone"}}}, {"deleted", true}});
  bb_.add_comment(1, {{"parent", {{"id", 501}}}});

  EXPECT_EQ(ok("bitbucket_approve_pr", args(R"("prId":1)")), json());
  auto pr = ok("bitbucket_get_pr", args(R"("prId":1)"));
  ASSERT_EQ(pr["reviewers"].size(), 2u);
  EXPECT_EQ(pr["reviewers"][0]["approved"], false);
  EXPECT_EQ(pr["reviewers"][1]["approved"], true);
  EXPECT_EQ(ok("bitbucket_unapprove_pr", args(R"("prId":1)")), json());
  EXPECT_EQ(ok("bitbucket_get_pr", args(R"("prId":1)"))["reviewers"][1]["approved"], false);

  auto comments = ok("bitbucket_list_pr_comments", args(R"("prId":1)"));
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[0]["is_deleted"], true);
  EXPECT_EQ(comments[1]["parent_id"], 501);
  auto added = ok("bitbucket_create_pr_comment", args(R"("prId":1,"body":"Nice")"));
  EXPECT_EQ(added["content_raw"], "Nice");
  EXPECT_EQ(added["author_username"], "bucket");

  auto merged =
      ok("bitbucket_merge_pr", args(R"("prId":1,"closeSource":true,"mergeStrategy":"squash")"));
  EXPECT_EQ(merged["state"], "MERGED");
  EXPECT_EQ(merged["merge_commit"], "feedbeef");
  EXPECT_EQ(ok("bitbucket_decline_pr", args(R"("prId":2)"))["state"], "DECLINED");
  EXPECT_EQ(
      fails("bitbucket_merge_pr", args(R"("prId":2)")),
      R"(Bitbucket API error: Status 400 Bad Request: {"error":{"message":"You can't merge a pull request that is DECLINED"},"type":"error"})");

  auto created =
      ok("bitbucket_create_pr",
         args(R"("input":{"source_branch":"f","destination_branch":"main","title":"New"})"));
  EXPECT_EQ(created["id"], 3);
  EXPECT_EQ(ok("bitbucket_list_prs", args())[0]["id"], 3);
}

TEST_F(BitbucketCommands, AMergeAnsweredByATaskReadsThePullRequestOnce) {
  bb_.add_pr({});
  bb_.add_pr({});
  struct Case {
    const char* name;
    BitbucketFake::MergeMode mode;
    uint64_t pr;
    const char* state;  // nullptr: the command fails
  };
  for (const Case& c : std::vector<Case>{
           {"task finishes", BitbucketFake::MergeMode::Task, 1, "MERGED"},
           {"task still running", BitbucketFake::MergeMode::TaskNeverEnds, 2, nullptr},
       }) {
    SCOPED_TRACE(c.name);
    bb_.merge_mode(c.mode);
    bb_.forget();
    auto r = h_.invoke("bitbucket_merge_pr", args(R"("prId":)" + std::to_string(c.pr)));
    if (c.state) {
      ASSERT_TRUE(r.ok) << r.body;
      EXPECT_EQ(json::parse(r.body)["id"], c.pr);
      EXPECT_EQ(json::parse(r.body)["state"], c.state);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.body,
                "The merge of pull request #2 is still running on Bitbucket; refresh it "
                "in a moment.");
    }
    auto seen = bb_.seen();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.back().target,
              "/2.0/repositories/team/app/pullrequests/" + std::to_string(c.pr));
    EXPECT_EQ(seen.back().method, "GET");
  }
  // Accepted with neither a body nor a task to poll: the pull request is read again at once.
  bb_.merge_mode(BitbucketFake::MergeMode::Direct);
  bb_.script("POST", "/repositories/team/app/pullrequests/2/merge", {202, "", {}, {}});
  bb_.forget();
  EXPECT_EQ(fails("bitbucket_merge_pr", args(R"("prId":2)")),
            "The merge of pull request #2 is still running on Bitbucket; refresh it in a moment.");
  ASSERT_EQ(bb_.seen().size(), 2u);
  EXPECT_EQ(bb_.seen()[1].target, "/2.0/repositories/team/app/pullrequests/2");
  // A decline answered with an empty body also reads the pull request instead of defaults.
  bb_.add_pr({});
  bb_.script("POST", "/repositories/team/app/pullrequests/3/decline", {200, "", {}, {}});
  auto declined = ok("bitbucket_decline_pr", args(R"("prId":3)"));
  EXPECT_EQ(declined["id"], 3);
  EXPECT_EQ(declined["title"], "Change 3");
}

TEST_F(BitbucketCommands, ReadersFallBackOnWhatBitbucketLeftOut) {
  bb_.script(
      "GET", "/repositories/team/app/pullrequests/9",
      {200,
       R"({"id":12.5,"description":null,"author":{"username":"old"},)"
       R"("reviewers":[{"nickname":"ann"},{"username":"bob"},{"nickname":"bob"}],)"
       R"("participants":[{"user":{"nickname":"bob"},"approved":true},{"user":{"nickname":"zed"},"approved":true},)"
       R"({"user":{"nickname":"ann"},"approved":"yes"}]})",
       {},
       {}});
  auto pr = ok("bitbucket_get_pr", args(R"("prId":9)"));
  EXPECT_EQ(pr["id"], 0);
  EXPECT_EQ(pr["state"], "OPEN");
  EXPECT_TRUE(pr["description"].is_null());
  // The text is the raw form of the published "summary".
  bb_.add_pr({{"description", "Adds *the* form."}});
  EXPECT_EQ(ok("bitbucket_get_pr", args(R"("prId":1)"))["description"], "Adds *the* form.");
  EXPECT_FALSE(bb_.pr(1).contains("description")) << "the fake keeps it where Bitbucket does";
  EXPECT_EQ(pr["author_username"], "old");
  ASSERT_EQ(pr["reviewers"].size(), 3u);
  EXPECT_EQ(pr["reviewers"][0]["approved"], false);
  EXPECT_EQ(pr["reviewers"][1]["approved"], true);   // the first "bob"
  EXPECT_EQ(pr["reviewers"][2]["approved"], false);  // not the second

  bb_.script(
      "GET", "/repositories/team/app/issues",
      {200, R"({"values":[{"id":-3},"odd",{"id":"12","reporter":{"username":"r"}}]})", {}, {}});
  auto issues = ok("bitbucket_list_issues", args());
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0]["id"], 0);
  EXPECT_EQ(issues[0]["state"], "new");
  EXPECT_TRUE(issues[0]["reporter_username"].is_null());
  EXPECT_EQ(issues[1]["title"], "");
  EXPECT_EQ(issues[2]["id"], 0);
  EXPECT_EQ(issues[2]["reporter_username"], "r");

  bb_.script(
      "GET", "/repositories/team/app",
      {200,
       R"({"links":{"clone":[{"name":"ssh","href":"s"},{"name":"HTTPS","href":"H"},{"name":"https","href":"h"}]}})",
       {},
       {}});
  auto repo = ok("bitbucket_get_repository", args());
  EXPECT_EQ(repo["clone_ssh"], "s");
  EXPECT_EQ(repo["clone_https"], "h");

  bb_.script("GET", "/repositories/team/app/pullrequests", {200, R"({"values":{}})", {}, {}});
  EXPECT_EQ(ok("bitbucket_list_prs", args()), json::array());
}

TEST_F(BitbucketCommands, ListsReadOnePageAndCiStatusSurvivesItsSteps) {
  for (int i = 0; i < 70; ++i) bb_.add_pr({});
  EXPECT_EQ(ok("bitbucket_list_prs", args()).size(), 50u);
  EXPECT_EQ(bb_.seen().size(), 1u) << "a list follows no next link";
  bb_.forget();

  EXPECT_EQ(ok("bitbucket_get_ci_status", args()),
            json::parse(R"({"state":"unknown","total_count":0,"pipelines":[],"steps":[]})"));
  EXPECT_EQ(only_request().target,
            "/2.0/repositories/team/app/pipelines?sort=-created_on&pagelen=5");

  for (int i = 0; i < 6; ++i) bb_.add_pipeline({});
  bb_.add_pipeline({{"state", {{"name", "COMPLETED"}, {"result", {{"name", "FAILED"}}}}}});
  bb_.add_step("{pipe-7}", {{"name", "Build"}});
  bb_.add_step("{pipe-7}", {{"name", "Test"}, {"state", {{"name", "COMPLETED"}}}});
  auto s = ok("bitbucket_get_ci_status", args());
  EXPECT_EQ(s["state"], "COMPLETED");
  EXPECT_EQ(s["pipelines"].size(), 5u);
  EXPECT_EQ(s["pipelines"][0]["uuid"], "{pipe-7}");
  EXPECT_EQ(s["pipelines"][0]["state_result"], "FAILED");
  EXPECT_EQ(s["total_count"], 2);
  EXPECT_EQ(s["steps"][1]["name"], "Test");
  auto seen = bb_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/2.0/repositories/team/app/pipelines/%7Bpipe-7%7D/steps");
  bb_.forget();

  bb_.script("GET", "/repositories/team/app/pipelines/%7Bpipe-7%7D/steps", {500, "boom", {}, {}});
  bb_.script("GET", "/repositories/team/app/pipelines/{pipe-7}/steps", {500, "boom", {}, {}});
  s = ok("bitbucket_get_ci_status", args());
  EXPECT_EQ(s["state"], "COMPLETED");
  EXPECT_EQ(s["pipelines"].size(), 5u);
  EXPECT_EQ(s["total_count"], 0);
  EXPECT_EQ(s["steps"], json::array());
}

TEST_F(BitbucketCommands, FailuresKeepTheirTexts) {
  bb_.add_pr({});
  const std::string long_ascii(2000, 'y');
  const std::string path = "/repositories/team/app/pullrequests/1";
  struct Case {
    const char* name;
    const char* method;
    std::string command_args;
    const char* command;
    Reply reply;
    std::string want;
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {"401",
       "GET",
       args(R"("prId":1)"),
       "bitbucket_get_pr",
       {401, "", {}, {}},
       "Bitbucket API error: Status 401 Unauthorized: "},
      {"404",
       "GET",
       args(R"("prId":1)"),
       "bitbucket_get_pr",
       {404, "nope", {}, {}},
       "Bitbucket API error: Status 404 Not Found: nope"},
      {"429 not retried",
       "GET",
       args(R"("prId":1)"),
       "bitbucket_get_pr",
       {429, "later", {{"Retry-After", "1"}}, {}},
       "Bitbucket API error: Status 429 Too Many Requests: later"},
      {"5xx cut at 500",
       "GET",
       args(R"("prId":1)"),
       "bitbucket_get_pr",
       {503, long_ascii, {}, {}},
       "Bitbucket API error: Status 503 Service Unavailable: " + long_ascii.substr(0, 500)},
      {"299 is success but empty GET is no JSON",
       "GET",
       args(R"("prId":1)"),
       "bitbucket_get_pr",
       {299, "", {}, {}},
       "Bitbucket API error: Invalid JSON (",
       true},
      {"300 fails",
       "GET",
       args(R"("prId":1)"),
       "bitbucket_get_pr",
       {300, "x", {}, {}},
       "Bitbucket API error: Status 300 Multiple Choices: x"},
      {"merge with an empty body",
       "POST",
       args(R"("prId":1)"),
       "bitbucket_merge_pr",
       {200, "<html>", {}, {}},
       "Bitbucket API error: Invalid JSON (",
       true},
      {"unapprove refused",
       "DELETE",
       args(R"("prId":1)"),
       "bitbucket_unapprove_pr",
       {404, long_ascii, {}, {}},
       "Bitbucket API error: Status 404 Not Found: " + long_ascii.substr(0, 500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = path;
    if (std::string(c.command) == "bitbucket_merge_pr") p += "/merge";
    if (std::string(c.command) == "bitbucket_unapprove_pr") p += "/approve";
    bb_.script(c.method, p, c.reply);
    bb_.forget();
    auto text = fails(c.command, c.command_args);
    if (c.prefix)
      EXPECT_EQ(text.rfind(c.want, 0), 0u) << text;
    else
      EXPECT_EQ(text, c.want);
    EXPECT_EQ(text.find(kSecret), std::string::npos);
    EXPECT_EQ(bb_.seen().size(), 1u);
  }
  // Body-less successes are fine where no pull request is expected.
  bb_.script("POST", path + "/approve", {204, "", {}, {}});
  EXPECT_EQ(ok("bitbucket_approve_pr", args(R"("prId":1)")), json());
  bb_.script("DELETE", path + "/approve", {200, "<html>", {}, {}});
  EXPECT_EQ(ok("bitbucket_unapprove_pr", args(R"("prId":1)")), json());

  // No credentials: no request.
  const std::string Q = profile("Q");
  bb_.forget();
  EXPECT_EQ(fails("bitbucket_list_prs",
                  R"({"profileId":")" + Q + R"(","workspace":"team","repoSlug":"app"})"),
            "Bitbucket credentials not configured");
  EXPECT_TRUE(bb_.seen().empty());

  // Six redirects are one too many; a redirect elsewhere arrives without the credentials.
  for (int i = 0; i < 6; ++i)
    bb_.script("GET", "/hop" + std::to_string(i),
               {302, "", {{"Location", bb_.base() + "/2.0/hop" + std::to_string(i + 1)}}, {}});
  bb_.script("GET", path, {302, "", {{"Location", bb_.base() + "/2.0/hop0"}}, {}});
  EXPECT_EQ(fails("bitbucket_get_pr", args(R"("prId":1)")).rfind("Request error: ", 0), 0u);

  // A redirect off the provider's origin is not followed, whatever the method: a pull request
  // or a comment never reaches another server, and no answer of one is taken for Bitbucket's.
  StrayServer other(R"({"id":5})");
  struct Away {
    const char* method;
    std::string path;
    int status;
    const char* command;
    std::string rest;
  };
  const std::vector<Away> aways = {
      {"GET", path, 302, "bitbucket_get_pr", R"("prId":1)"},
      {"POST", "/repositories/team/app/pullrequests", 307, "bitbucket_create_pr",
       R"("input":{"source_branch":"f","destination_branch":"main","title":"T","description":"D"})"},
      {"POST", path + "/comments", 308, "bitbucket_create_pr_comment",
       R"("prId":1,"body":"a comment")"},
  };
  for (const auto& a : aways) {
    for (const std::string& to : {other.url("/x"), other.other_origin_url("/x")}) {
      SCOPED_TRACE(std::string(a.command) + " to " + to);
      bb_.script(a.method, a.path, {a.status, "", {{"Location", to}}, {}});
      bb_.forget();
      auto e = fails(a.command, args(a.rest));
      EXPECT_NE(e.find("another origin"), std::string::npos) << e;
      EXPECT_EQ(bb_.seen().size(), 1u);
    }
  }
  EXPECT_EQ(other.requests(), std::vector<std::string>{});
}

TEST_F(BitbucketCommands, WorkspacesAndEveryRepositoryComeFromTheCallersWorkspaceAccess) {
  bb_.add_repo("other", "lib");
  bb_.add_repo("other", "web");
  const std::string me = R"({"profileId":")" + P + "\"";
  // The workspace of each access record.
  EXPECT_EQ(ok("bitbucket_list_workspaces", me + "}"),
            json::parse(R"([{"uuid":"{ws-team}","slug":"team","name":"team"},)"
                        R"({"uuid":"{ws-other}","slug":"other","name":"other"}])"));
  // The name where the reply has one: in the workspace, else beside it, else the slug.
  bb_.script("GET", "/user/workspaces",
             {200,
              R"({"values":[{"workspace":{"slug":"a","uuid":"{a}","name":"Team A"}},)"
              R"({"name":"Beside","workspace":{"slug":"b","uuid":"{b}"}},)"
              R"({"workspace":{"slug":"c","uuid":"{c}","name":""}}]})",
              {},
              {}});
  EXPECT_EQ(ok("bitbucket_list_workspaces", me + "}"),
            json::parse(R"([{"uuid":"{a}","slug":"a","name":"Team A"},)"
                        R"({"uuid":"{b}","slug":"b","name":"Beside"},)"
                        R"({"uuid":"{c}","slug":"c","name":"c"}])"));
  bb_.unscript("GET", "/user/workspaces");
  bb_.forget();
  auto all = ok("bitbucket_list_workspace_repos", me + R"(,"workspace":"__all__"})");
  std::vector<std::string> names;
  for (const auto& r : all) names.push_back(r["full_name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"team/app", "other/lib", "other/web"}));
  EXPECT_FALSE(all.back().contains("list_cut"));
  std::vector<std::string> targets;
  for (const auto& s : bb_.seen()) targets.push_back(s.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/2.0/user/workspaces?pagelen=100",
                                               "/2.0/repositories/team?role=member&pagelen=100",
                                               "/2.0/repositories/other?role=member&pagelen=100"}));
  // A workspace that refuses fails the whole list with its words.
  bb_.script("GET", "/repositories/other", {403, "IP not allowed", {}, {}});
  EXPECT_EQ(fails("bitbucket_list_workspace_repos", me + R"(,"workspace":"__all__"})"),
            "Bitbucket API error: Status 403 Forbidden: IP not allowed");
}

TEST_F(BitbucketCommands, WholeListsFollowTheirPagesUpToTheBound) {
  const std::string me = R"({"profileId":")" + P + "\"";
  auto targets = [&] {
    std::vector<std::string> out;
    for (const auto& s : bb_.seen()) out.push_back(s.target);
    bb_.forget();
    return out;
  };

  bb_.add_pr({});
  for (int i = 0; i < 130; ++i) bb_.add_comment(1, {{"content", {{"raw", std::to_string(i)}}}});
  auto comments = ok("bitbucket_list_pr_comments", args(R"("prId":1)"));
  ASSERT_EQ(comments.size(), 130u);
  EXPECT_EQ(comments[129]["content_raw"], "129");
  EXPECT_FALSE(comments.back().contains("list_cut"));
  EXPECT_EQ(targets(),
            (std::vector<std::string>{
                "/2.0/repositories/team/app/pullrequests/1/comments?pagelen=100",
                "/2.0/repositories/team/app/pullrequests/1/comments?pagelen=100&page=2"}));

  // More than the bound: the first thousand, the last of them saying so.
  for (int i = 0; i < 1005; ++i) bb_.add_repo("big", "r" + std::to_string(i));
  auto repos = ok("bitbucket_list_workspace_repos", me + R"(,"workspace":"big"})");
  ASSERT_EQ(repos.size(), 1000u);
  EXPECT_EQ(repos[999]["slug"], "r999");
  EXPECT_EQ(repos[999]["list_cut"], true);
  EXPECT_FALSE(repos[998].contains("list_cut"));
  EXPECT_EQ(targets().size(), 10u);
  auto all = ok("bitbucket_list_workspace_repos", me + R"(,"workspace":"__all__"})");
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(all[0]["full_name"], "team/app");
  EXPECT_EQ(all[999]["list_cut"], true);
  EXPECT_EQ(targets().back(), "/2.0/repositories/big?role=member&pagelen=100&page=10");

  // Exactly the bound is the whole list.
  for (int i = 0; i < 1000; ++i) bb_.add_repo("full", "r" + std::to_string(i));
  auto full = ok("bitbucket_list_workspace_repos", me + R"(,"workspace":"full"})");
  ASSERT_EQ(full.size(), 1000u);
  EXPECT_FALSE(full.back().contains("list_cut"));
  targets();

  // A pipeline's steps come ten a page unless asked otherwise.
  bb_.add_pipeline({});
  for (int i = 0; i < 12; ++i) bb_.add_step("{pipe-1}", {{"name", "s" + std::to_string(i)}});
  auto steps = ok("bitbucket_get_pipeline_steps", args(R"("pipelineUuid":"{pipe-1}")"));
  ASSERT_EQ(steps.size(), 12u);
  EXPECT_EQ(steps[11]["name"], "s11");
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "/2.0/repositories/team/app/pipelines/%7Bpipe-1%7D/steps",
                           "/2.0/repositories/team/app/pipelines/%7Bpipe-1%7D/steps?page=2"}));
  EXPECT_EQ(ok("bitbucket_get_ci_status", args())["steps"].size(), 12u);
  targets();

  // The newest few stay one page.
  for (int i = 0; i < 70; ++i) bb_.add_issue({});
  EXPECT_EQ(ok("bitbucket_list_issues", args(R"("state":"all")")).size(), 50u);
  EXPECT_EQ(targets().size(), 1u);
}

TEST_F(BitbucketCommands, ANextPageOffTheApiIsRefusedAndAnEndlessOneStops) {
  bb_.add_pr({});
  const std::string path = "/repositories/team/app/pullrequests/1/comments";
  LocalServer other;
  std::vector<std::string> asked_elsewhere;
  std::mutex mu;
  other.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    asked_elsewhere.push_back(req.get_header_value("Authorization"));
    res.set_content(R"({"values":[]})", "application/json");
  });
  for (const std::string& next : {other.other_origin_url("/2.0" + path + "?page=2"),
                                  bb_.base() + "/elsewhere?page=2", bb_.base() + "/2.0.evil/x"}) {
    SCOPED_TRACE(next);
    bb_.script("GET", path,
               {200, json{{"values", {json{{"id", 1}}}}, {"next", next}}.dump(), {}, {}});
    bb_.forget();
    EXPECT_EQ(
        fails("bitbucket_list_pr_comments", args(R"("prId":1)")),
        "Bitbucket API error: the next page " + next + " is not under " + bb_.base() + "/2.0");
    EXPECT_EQ(bb_.seen().size(), 1u);
  }
  EXPECT_TRUE(asked_elsewhere.empty());

  // A next page that always names itself ends at the bound of pages, said to be cut.
  bb_.script(
      "GET", path,
      {200,
       json{{"values", {json{{"id", 7}}}}, {"next", bb_.base() + "/2.0" + path + "?page=2"}}.dump(),
       {},
       {}});
  bb_.forget();
  auto looped = ok("bitbucket_list_pr_comments", args(R"("prId":1)"));
  EXPECT_EQ(looped.size(), 100u);
  EXPECT_EQ(looped.back()["list_cut"], true);
  EXPECT_EQ(bb_.seen().size(), 100u);
  // An empty page with a next link ends the list too.
  bb_.script(
      "GET", path,
      {200,
       json{{"values", json::array()}, {"next", bb_.base() + "/2.0" + path + "?page=2"}}.dump(),
       {},
       {}});
  bb_.forget();
  EXPECT_EQ(ok("bitbucket_list_pr_comments", args(R"("prId":1)")), json::array());
  EXPECT_EQ(bb_.seen().size(), 1u);
  // ... and after pages that brought something, the list is whole, not cut.
  const std::string tail = "/repositories/team/app/pullrequests/1/comments-tail";
  bb_.script(
      "GET", path,
      {200,
       json{{"values", {json{{"id", 8}}}}, {"next", bb_.base() + "/2.0" + tail + "?page=2"}}.dump(),
       {},
       {}});
  bb_.script(
      "GET", tail,
      {200,
       json{{"values", json::array()}, {"next", bb_.base() + "/2.0" + tail + "?page=3"}}.dump(),
       {},
       {}});
  bb_.forget();
  auto whole = ok("bitbucket_list_pr_comments", args(R"("prId":1)"));
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_FALSE(whole[0].contains("list_cut"));
  EXPECT_EQ(bb_.seen().size(), 2u);
}

TEST_F(BitbucketCommands, PipelinesAndStepsReadWhatTheirRecordsHold) {
  bb_.add_pipeline({{"build_number", 41}});
  bb_.add_pipeline(
      {{"build_number", 42},
       {"repository", {{"links", {{"html", {{"href", "https://bitbucket.org/team/app/"}}}}}}}});
  bb_.add_step("{pipe-2}", {});
  bb_.add_step("{pipe-2}", {{"script_commands", json::array()}});
  bb_.add_step("{pipe-2}", {{"name", "Deploy"}, {"duration_in_seconds", 7}});
  bb_.add_step("{pipe-2}", {{"script_commands", json::array()},
                            {"image", nullptr},
                            {"started_on", "2026-12-31T13:59:30.250+02:00"},
                            {"completed_on", "2026-12-31T12:00:05Z"}});
  bb_.add_step("{pipe-2}", {{"state", {{"name", "IN_PROGRESS"}}}, {"completed_on", nullptr}});
  bb_.add_step("{pipe-2}", {{"started_on", "yesterday"}});
  auto ci = ok("bitbucket_get_ci_status", args());
  ASSERT_EQ(ci["pipelines"].size(), 2u);
  EXPECT_EQ(ci["pipelines"][0]["web_url"], "https://bitbucket.org/team/app/pipelines/results/42");
  EXPECT_EQ(ci["pipelines"][1]["web_url"], "https://bitbucket.org/team/app/pipelines/results/41");
  EXPECT_EQ(ci["pipelines"][0]["duration_in_seconds"], 42) << "the build seconds Bitbucket counted";
  struct Want {
    json name;
    json seconds;
  };
  const std::vector<Want> want = {
      {"make build", 30}, {"atlassian/default-image:4", 30}, {"Deploy", 7},
      {nullptr, 35},      {"make build", nullptr},           {"make build", nullptr},
  };
  ASSERT_EQ(ci["steps"].size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ci["steps"][i]["name"], want[i].name);
    EXPECT_EQ(ci["steps"][i]["duration_in_seconds"], want[i].seconds);
  }
  // Without its repository's address, or its number, a pipeline has no page to name.
  // Without build seconds, the duration runs from its creation to its end.
  bb_.script("GET", "/repositories/team/app/pipelines",
             {200,
              R"({"values":[{"uuid":"{x}","build_number":3,"created_on":"2026-12-31T12:00:00Z",)"
              R"("completed_on":"2026-12-31T12:01:30.600Z"},)"
              R"({"uuid":"{y}","repository":{"links":{"html":{"href":"https://b/t/a"}}},)"
              R"("created_on":"2026-12-31T12:00:00Z"}]})",
              {},
              {}});
  ci = ok("bitbucket_get_ci_status", args());
  EXPECT_EQ(ci["pipelines"][0]["web_url"], "");
  EXPECT_EQ(ci["pipelines"][1]["web_url"], "");
  EXPECT_EQ(ci["pipelines"][0]["duration_in_seconds"], 91);
  EXPECT_TRUE(ci["pipelines"][1]["duration_in_seconds"].is_null()) << "still running";
}

TEST_F(BitbucketCommands, ReviewersGoByUuidAndApprovalsFollowTheUuid) {
  auto made = ok("bitbucket_create_pr",
                 args(R"("input":{"source_branch":"f","destination_branch":"main","title":"T",)"
                      R"("reviewers":["{ann-uuid}"]})"));
  ASSERT_EQ(made["reviewers"].size(), 1u);
  EXPECT_EQ(made["reviewers"][0]["username"], "ann");
  // Bitbucket no longer takes user names: a reviewer that is no uuid is refused before anything
  // is sent, never sent in the removed {"username": …} form.
  for (const char* who : {"bob", "{x", "{}", "{a}{b}"}) {
    SCOPED_TRACE(who);
    bb_.forget();
    EXPECT_EQ(fails("bitbucket_create_pr",
                    args(R"("input":{"source_branch":"f","destination_branch":"main","title":"T",)"
                         R"("reviewers":["{ann-uuid}",")" +
                         std::string(who) + R"("]})")),
              std::string("Bitbucket takes a reviewer by the account's UUID in braces ({…}); \"") +
                  who + "\" is not one.");
    EXPECT_TRUE(bb_.seen().empty());
  }

  // Two reviewers of one nickname: the approval is the one whose uuid approved.
  const json sam1 = {{"nickname", "sam"}, {"display_name", "Sam One"}, {"uuid", "{sam-1}"}};
  const json sam2 = {{"nickname", "sam"}, {"display_name", "Sam Two"}, {"uuid", "{sam-2}"}};
  bb_.add_pr({{"reviewers", {sam1, sam2}},
              {"participants", {json{{"user", sam2}, {"role", "REVIEWER"}, {"approved", true}}}}});
  auto pr = ok("bitbucket_get_pr", args(R"("prId":2)"));
  ASSERT_EQ(pr["reviewers"].size(), 2u);
  EXPECT_EQ(pr["reviewers"][0]["approved"], false);
  EXPECT_EQ(pr["reviewers"][1]["approved"], true);
}

// The scopes the Bitbucket account form asks an API token for (ui/src/features/accounts/
// providers.ts): a token made with exactly these reaches every feature, the form's own check
// first.
const std::vector<std::string> kFormScopes = {
    "read:user:bitbucket",        "read:workspace:bitbucket",   "read:repository:bitbucket",
    "write:repository:bitbucket", "read:pullrequest:bitbucket", "write:pullrequest:bitbucket",
    "read:pipeline:bitbucket",    "read:issue:bitbucket",
};

TEST_F(BitbucketCommands, ATokenWithTheFormsScopesReachesEveryFeature) {
  for (int i = 0; i < 3; ++i) bb_.add_pr({});
  bb_.add_comment(1, {});
  bb_.add_pipeline({});
  bb_.add_step("{pipe-1}", {});
  bb_.add_issue({});
  const std::string check =
      std::string(R"({"username":")") + kUser + R"(","appPassword":")" + kSecret + "\"}";
  struct Case {
    const char* command;
    std::string args;
    const char* scope;  // the one the command's requests need beyond the others
  };
  const std::vector<Case> cases = {
      {"bitbucket_validate_credentials", check, "read:user:bitbucket"},
      {"bitbucket_get_user", R"({"profileId":")" + P + "\"}", "read:user:bitbucket"},
      {"bitbucket_list_workspaces", R"({"profileId":")" + P + "\"}", "read:workspace:bitbucket"},
      {"bitbucket_list_workspace_repos", args(), "read:repository:bitbucket"},
      {"bitbucket_list_workspace_repos", R"({"profileId":")" + P + R"(","workspace":"__all__"})",
       "read:workspace:bitbucket"},
      {"bitbucket_get_repository", args(), "read:repository:bitbucket"},
      {"bitbucket_list_prs", args(), "read:pullrequest:bitbucket"},
      {"bitbucket_get_pr", args(R"("prId":1)"), "read:pullrequest:bitbucket"},
      {"bitbucket_list_pr_comments", args(R"("prId":1)"), "read:pullrequest:bitbucket"},
      {"bitbucket_create_pr",
       args(R"("input":{"source_branch":"f","destination_branch":"main","title":"T"})"),
       "write:pullrequest:bitbucket"},
      {"bitbucket_create_pr_comment", args(R"("prId":1,"body":"hi")"),
       "write:pullrequest:bitbucket"},
      {"bitbucket_approve_pr", args(R"("prId":1)"), "write:pullrequest:bitbucket"},
      {"bitbucket_unapprove_pr", args(R"("prId":1)"), "write:pullrequest:bitbucket"},
      {"bitbucket_merge_pr", args(R"("prId":2)"), "write:pullrequest:bitbucket"},
      {"bitbucket_decline_pr", args(R"("prId":3)"), "write:pullrequest:bitbucket"},
      {"bitbucket_get_ci_status", args(), "read:pipeline:bitbucket"},
      {"bitbucket_get_pipeline_steps", args(R"("pipelineUuid":"{pipe-1}")"),
       "read:pipeline:bitbucket"},
      {"bitbucket_list_issues", args(R"("state":"all")"), "read:issue:bitbucket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.args));
    // Without the scope first: Bitbucket refuses before anything changes, and says which.
    std::vector<std::string> fewer;
    for (const auto& s : kFormScopes)
      if (s != c.scope) fewer.push_back(s);
    bb_.grant(fewer);
    auto refused = h_.invoke(c.command, c.args);
    ASSERT_FALSE(refused.ok) << refused.body;
    EXPECT_NE(refused.body.find("the token lacks the scope " + std::string(c.scope) +
                                ". Create an API token with every scope the Bitbucket account "
                                "form lists."),
              std::string::npos)
        << refused.body;
    EXPECT_EQ(refused.body.find(kSecret), std::string::npos);
    bb_.grant(kFormScopes);
    auto r = h_.invoke(c.command, c.args);
    EXPECT_TRUE(r.ok) << r.body;
  }
  // Several missing at once are named together; those granted are not among them.
  bb_.script("GET", "/user",
             {403,
              R"({"type":"error","error":{"message":"Your credentials lack one or more required )"
              R"(privilege scopes.","detail":{"granted":["read:user:bitbucket"],"required":)"
              R"(["read:user:bitbucket","read:account","read:me:bitbucket"]}}})",
              {},
              {}});
  EXPECT_EQ(fails("bitbucket_validate_credentials", check),
            "Bitbucket API error: Status 403 Forbidden: the token lacks the scopes read:account "
            "and read:me:bitbucket. Create an API token with every scope the Bitbucket account "
            "form lists.");
  // A 403 of another kind keeps Bitbucket's own words.
  bb_.script("GET", "/user", {403, R"({"type":"error","error":{"message":"Forbidden"}})", {}, {}});
  EXPECT_EQ(
      fails("bitbucket_validate_credentials", check),
      R"(Bitbucket API error: Status 403 Forbidden: {"type":"error","error":{"message":"Forbidden"}})");
}

}  // namespace
}  // namespace sarovel::test
