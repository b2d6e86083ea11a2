// The GitHub commands against the loopback GitHub fake, through the dispatcher, with a real
// store and the real keyring: the requests each sends, how the replies are read, every way a
// reply can fail, and where the token may and may not go.
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "commands/accounts/keyring_fixture.h"
#include "services/hosting/github/github_client.h"
#include "services/hosting/github/github_service.h"
#include "support/github_fake.h"
#include "support/local_server.h"

namespace sarovel::test {
namespace {

using nlohmann::json;
namespace gh = services::hosting::github;

const std::string kToken = "ghp_Github9Token4Fake";

class GithubCommands : public KeyringFixture {
 protected:
  void SetUp() override {
    KeyringFixture::SetUp();
    if (IsSkipped()) return;
    env_.set("SAROVEL_GITHUB_BASE_URL", fake_.base());
    fake_.set_token(kToken);
    fake_.seed();
    P = profile("P");
    ok("save_github_token",
       R"({"profileId":")" + P + R"(","token":")" + kToken + R"(","githubUsername":"octo"})");
    fake_.clear_seen();
  }
  void TearDown() override {
    gh::set_request_time_limit(std::chrono::seconds(60));
    KeyringFixture::TearDown();
  }
  // The arguments of a command on acme/app of profile P, with more members.
  std::string args(const std::string& more = "") {
    return R"({"profileId":")" + P + R"(","owner":"acme","repo":"app")" +
           (more.empty() ? "" : "," + more) + "}";
  }
  GithubFake::Seen last() {
    auto s = fake_.seen();
    EXPECT_FALSE(s.empty());
    return s.empty() ? GithubFake::Seen{} : s.back();
  }

  GithubFake fake_;
  std::string P;
};

// Every command's requests in the form GitHub's description gives them: method, path and query,
// JSON body and the headers GitHub asks for. The seeded lists fit on one page.
TEST_F(GithubCommands, EachCommandSendsItsRecordedRequests) {
  struct Sent {
    const char* method;
    const char* target;
    const char* body;  // "" for none
  };
  struct Case {
    const char* command;
    std::string args;
    std::vector<Sent> sent;
  };
  const std::string profile_only = R"({"profileId":")" + P + "\"}";
  auto profile_and = [&](const std::string& more) {
    return R"({"profileId":")" + P + "\"," + more + "}";
  };
  const std::vector<Case> cases = {
      {"github_list_prs", args(), {{"GET", "/repos/acme/app/pulls?state=open&per_page=100", ""}}},
      {"github_list_prs",
       args(R"("state":"Closed")"),
       {{"GET", "/repos/acme/app/pulls?state=open&per_page=100", ""}}},
      {"github_list_prs",
       args(R"("state":"all")"),
       {{"GET", "/repos/acme/app/pulls?state=all&per_page=100", ""}}},
      {"github_get_pr", args(R"("number":1)"), {{"GET", "/repos/acme/app/pulls/1", ""}}},
      {"github_create_pr",
       args(R"("input":{"title":"T","head":"feature/x","base":"main","draft":false,"extra":1})"),
       {{"POST", "/repos/acme/app/pulls", R"({"base":"main","head":"feature/x","title":"T"})"}}},
      {"github_create_pr",
       args(R"("input":{"title":"T","body":"","head":"h","base":"main","draft":true})"),
       {{"POST", "/repos/acme/app/pulls",
         R"({"base":"main","body":"","draft":true,"head":"h","title":"T"})"}}},
      {"github_merge_pr",
       args(R"("number":1,"mergeMethod":"Squash")"),
       {{"PUT", "/repos/acme/app/pulls/1/merge", R"({"merge_method":"merge"})"}}},
      {"github_merge_pr",
       args(R"("number":2,"mergeMethod":"squash")"),
       {{"PUT", "/repos/acme/app/pulls/2/merge", R"({"merge_method":"squash"})"}}},
      {"github_close_pr",
       args(R"("number":2)"),
       {{"PATCH", "/repos/acme/app/pulls/2", R"({"state":"closed"})"}}},
      {"github_get_ci_status",
       args(R"("refName":"feature/login")"),
       {{"GET", "/repos/acme/app/commits/feature/login/check-runs?per_page=100", ""},
        {"GET", "/repos/acme/app/commits/feature/login/status", ""}}},
      {"github_list_issues",
       args(),
       {{"GET", "/repos/acme/app/issues?state=open&per_page=100", ""}}},
      {"github_get_issue", args(R"("number":4)"), {{"GET", "/repos/acme/app/issues/4", ""}}},
      {"github_create_issue",
       args(R"("title":"Only a title","labels":[],"assignees":null)"),
       {{"POST", "/repos/acme/app/issues", R"({"title":"Only a title"})"}}},
      {"github_create_issue",
       args(R"("title":"T","body":"B","labels":["bug","bug"],"assignees":["mona"],"milestone":1)"),
       {{"POST", "/repos/acme/app/issues",
         R"({"assignees":["mona"],"body":"B","labels":["bug","bug"],"milestone":1,"title":"T"})"}}},
      {"github_list_labels", args(), {{"GET", "/repos/acme/app/labels?per_page=100", ""}}},
      {"github_list_milestones",
       args(),
       {{"GET", "/repos/acme/app/milestones?state=open&per_page=100", ""}}},
      {"github_list_issue_comments",
       args(R"("number":4)"),
       {{"GET", "/repos/acme/app/issues/4/comments?per_page=100", ""}}},
      {"github_add_issue_comment",
       args(R"("number":4,"body":"")"),
       {{"POST", "/repos/acme/app/issues/4/comments", R"({"body":""})"}}},
      {"github_list_assignees", args(), {{"GET", "/repos/acme/app/assignees?per_page=100", ""}}},
      {"github_close_issue",
       args(R"("number":4)"),
       {{"PATCH", "/repos/acme/app/issues/4", R"({"state":"closed"})"}}},
      {"github_list_orgs",
       profile_only,
       {{"GET", "/user/memberships/orgs?state=active&per_page=100", ""}}},
      {"github_list_repos",
       profile_only,
       {{"GET", "/user/repos?sort=updated&direction=desc&per_page=100", ""}}},
      {"github_list_repos",
       profile_and(R"("perPage":100)"),
       {{"GET", "/user/repos?sort=updated&direction=desc&per_page=100", ""}}},
      {"github_list_repos",
       profile_and(R"("page":2,"perPage":10)"),
       {{"GET", "/user/repos?sort=updated&direction=desc&per_page=10&page=2", ""}}},
      {"github_list_org_repos",
       profile_and(R"("org":"acme","perPage":100)"),
       {{"GET", "/orgs/acme/repos?sort=updated&direction=desc&per_page=100", ""}}},
      {"github_list_org_repos",
       profile_and(R"("org":"acme","page":0,"perPage":0)"),
       {{"GET", "/orgs/acme/repos?sort=updated&direction=desc&per_page=0&page=0", ""}}},
      {"github_search_repos",
       profile_and(R"("query":"notes app","page":300)"),
       {{"GET", "/search/repositories?q=user%3A%40me+notes+app&per_page=30&page=300", ""}}},
      {"github_get_user", profile_only, {{"GET", "/user", ""}}},
      {"github_validate_token", R"({"token":")" + kToken + "\"}", {{"GET", "/user", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    fake_.clear_seen();
    ok(c.command, c.args);
    auto seen = fake_.seen();
    ASSERT_EQ(seen.size(), c.sent.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      auto s = seen[i];
      const Sent& want = c.sent[i];
      EXPECT_EQ(s.method, want.method);
      EXPECT_EQ(s.target, want.target);
      EXPECT_FALSE(s.enterprise);
      EXPECT_EQ(s.headers["authorization"], "Bearer " + kToken);
      EXPECT_EQ(s.headers["accept"], "application/vnd.github+json");
      EXPECT_EQ(s.headers["x-github-api-version"], "2022-11-28");
      EXPECT_EQ(s.headers["user-agent"], "Sarovel");
      if (*want.body) {
        EXPECT_EQ(json::parse(s.body).dump(), want.body);
        EXPECT_EQ(s.headers["content-type"], "application/json");
      } else {
        EXPECT_EQ(s.body, "");
        EXPECT_EQ(s.headers.count("content-type"), 0u);
      }
    }
  }
}

// The lists the page shows whole are read across GitHub's pages, up to 1,000 items; a list
// asked for by its page is that one page.
TEST_F(GithubCommands, WholeListsFollowGithubsPagesUpToAThousandItems) {
  json& r = fake_.repo("acme/app");
  json& account = fake_.account();
  auto pulls = [&](int n) {
    r["pulls"] = json::array();
    for (int i = 1; i <= n; ++i)
      r["pulls"].push_back({{"number", i},
                            {"title", "p"},
                            {"state", "open"},
                            {"head", {{"ref", "h" + std::to_string(i)}}},
                            {"base", {{"ref", "main"}}}});
  };
  auto issues = [&](int n) {
    r["issues"] = json::array();
    for (int i = 1; i <= n; ++i)
      r["issues"].push_back({{"number", 1000 + i}, {"title", "i"}, {"state", "open"}});
  };
  auto named = [](int n, const char* key) {
    json out = json::array();
    for (int i = 1; i <= n; ++i)
      out.push_back({{"id", i},
                     {"number", i},
                     {key, std::string(key) + std::to_string(i)},
                     {"color", "ededed"},
                     {"state", "open"}});
    return out;
  };
  struct Case {
    const char* command;
    std::string args;
    std::function<void()> arrange;
    std::size_t listed;
    std::vector<std::string> targets;  // every request, in order
  };
  auto pages = [](const std::string& first, int count) {
    std::vector<std::string> out = {first};
    for (int p = 2; p <= count; ++p) out.push_back(first + "&page=" + std::to_string(p));
    return out;
  };
  const std::string profile_only = R"({"profileId":")" + P + "\"}";
  const std::vector<Case> cases = {
      {"github_list_prs", args(), [&] { pulls(250); }, 250,
       pages("/repos/acme/app/pulls?state=open&per_page=100", 3)},
      {"github_list_prs", args(), [&] { pulls(1050); }, 1000,
       pages("/repos/acme/app/pulls?state=open&per_page=100", 10)},
      // The issues route lists pull requests too; they are read and left out.
      {"github_list_issues", args(),
       [&] {
         issues(150);
         pulls(100);
       },
       150, pages("/repos/acme/app/issues?state=open&per_page=100", 3)},
      {"github_list_labels", args(), [&] { r["labels"] = named(101, "name"); }, 101,
       pages("/repos/acme/app/labels?per_page=100", 2)},
      {"github_list_milestones", args(), [&] { r["milestones"] = named(230, "title"); }, 230,
       pages("/repos/acme/app/milestones?state=open&per_page=100", 3)},
      {"github_list_issue_comments", args(R"("number":4)"),
       [&] {
         r["issues"].push_back({{"number", 4}, {"title", "i"}, {"state", "open"}});
         r["comments"]["4"] = named(120, "body");
       },
       120, pages("/repos/acme/app/issues/4/comments?per_page=100", 2)},
      {"github_list_assignees", args(), [&] { r["assignees"] = named(100, "login"); }, 100,
       pages("/repos/acme/app/assignees?per_page=100", 1)},
      {"github_list_orgs", profile_only,
       [&] {
         account["memberships"] = json::array();
         for (int i = 1; i <= 135; ++i)
           account["memberships"].push_back(
               {{"state", i % 27 == 0 ? "pending" : "active"},
                {"organization", {{"login", "org" + std::to_string(i)}}}});
       },
       130, pages("/user/memberships/orgs?state=active&per_page=100", 2)},
      {"github_list_repos", profile_only, [&] { account["repos"] = named(1001, "name"); }, 1000,
       pages("/user/repos?sort=updated&direction=desc&per_page=100", 10)},
      {"github_list_org_repos", R"({"profileId":")" + P + R"(","org":"acme","perPage":100})",
       [&] { account["org_repos"]["acme"] = named(150, "name"); }, 150,
       pages("/orgs/acme/repos?sort=updated&direction=desc&per_page=100", 2)},
      {"github_list_repos",
       R"({"profileId":")" + P + R"(","page":1,"perPage":100})",
       [&] { account["repos"] = named(250, "name"); },
       100,
       {"/user/repos?sort=updated&direction=desc&per_page=100&page=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.listed));
    c.arrange();
    fake_.clear_seen();
    auto got = ok(c.command, c.args);
    EXPECT_EQ(got.size(), c.listed);
    std::vector<std::string> targets;
    for (auto s : fake_.seen()) {
      targets.push_back(s.target);
      EXPECT_EQ(s.headers["authorization"], "Bearer " + kToken);
    }
    EXPECT_EQ(targets, c.targets);
  }
  // The order is GitHub's, page after page: newest pull request first.
  pulls(1050);
  auto prs = ok("github_list_prs", args());
  ASSERT_EQ(prs.size(), 1000u);
  EXPECT_EQ(prs.front()["number"], 1050);
  EXPECT_EQ(prs.back()["number"], 51);
}

// A next page that GitHub's reply places on another server is refused, and the token does not
// go there.
TEST_F(GithubCommands, ANextPageOnAnotherServerIsRefused) {
  struct Case {
    const char* route;
    const char* command;
    std::string args;
    const char* prefix;
  };
  const std::vector<Case> cases = {
      {"GET /repos/acme/app/labels", "github_list_labels", args(),
       "Error listing labels: GitHub API error: "},
      {"GET /repos/acme/app/commits/main/check-runs", "github_get_ci_status",
       args(R"("refName":"main")"), "Error getting CI status: GitHub API error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fake_.clear_faults();
    fake_.fault(c.route, GithubFake::Fault::ForeignNextLink);
    fake_.clear_seen();
    auto e = fails(c.command, c.args);
    EXPECT_EQ(e.rfind(c.prefix, 0), 0u) << e;
    EXPECT_NE(e.find("http://localhost:" + std::to_string(fake_.port())), std::string::npos) << e;
    auto seen = fake_.seen();
    ASSERT_EQ(seen.size(), 1u) << "nothing is asked of the other server";
    EXPECT_EQ(seen[0].headers["host"].rfind("127.0.0.1", 0), 0u);
  }
}

TEST_F(GithubCommands, RouteValuesAreEncodedAsOneSegmentAndRefsKeepTheirSlashes) {
  fake_.repo("acme/app")["checks"]["fix#12"] = json::array(
      {{{"id", 1}, {"name", "own"}, {"status", "completed"}, {"conclusion", "failure"}}});
  struct Case {
    const char* command;
    std::string args;
    const char* target;
  };
  const std::vector<Case> cases = {
      {"github_get_ci_status", args(R"("refName":"fix#12")"),
       "/repos/acme/app/commits/fix%2312/check-runs?per_page=100"},
      {"github_get_ci_status", args(R"("refName":"feature/a b?c%")"),
       "/repos/acme/app/commits/feature/a%20b%3Fc%25/check-runs?per_page=100"},
      {"github_list_prs", R"({"profileId":")" + P + R"(","owner":"ac/me","repo":"a?p#p"})",
       "/repos/ac%2Fme/a%3Fp%23p/pulls?state=open&per_page=100"},
      {"github_list_org_repos", R"({"profileId":")" + P + R"(","org":"../user"})",
       "/orgs/..%2Fuser/repos?sort=updated&direction=desc&per_page=100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    fake_.clear_seen();
    h_.invoke(c.command, c.args);
    auto seen = fake_.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].target, c.target);
  }
  EXPECT_EQ(ok("github_get_ci_status", args(R"("refName":"fix#12")"))["state"], "failure");
}

TEST_F(GithubCommands, RepliesAreReadIntoThePagesRecords) {
  auto prs = ok("github_list_prs", args(R"("state":"all")"));
  ASSERT_EQ(prs.size(), 3u);
  EXPECT_EQ(prs[0]["number"], 3);
  EXPECT_EQ(prs[0]["state"], "merged") << "closed and merged reads merged";
  EXPECT_EQ(prs[0]["merged_at"], "2024-03-06T08:00:00+00:00");
  EXPECT_EQ(prs[1]["draft"], true);
  EXPECT_EQ(prs[2]["labels"][0]["color"], "d73a4a");
  EXPECT_EQ(prs[2]["reviewers"][0]["login"], "mona");
  EXPECT_EQ(prs[2]["created_at"], "2024-03-05T10:20:30+00:00");
  for (const char* k : {"additions", "deletions", "changed_files", "mergeable"})
    EXPECT_TRUE(prs[2][k].is_null()) << k << " is null in lists";

  auto one = ok("github_get_pr", args(R"("number":1)"));
  EXPECT_EQ(one["additions"], 10);
  EXPECT_EQ(one["changed_files"], 3);
  EXPECT_EQ(one["mergeable"], true);
  EXPECT_EQ(one["head_branch"], "feature/login");

  // a state sent in capitals reads as the page compares it
  fake_.with_state([](GithubFake& f) {
    for (auto& i : f.repo("acme/app")["issues"])
      if (i["number"] == 4) i["state"] = "OPEN";
  });
  EXPECT_EQ(ok("github_get_issue", args(R"("number":4)"))["state"], "open");
  fake_.with_state([](GithubFake& f) {
    for (auto& i : f.repo("acme/app")["issues"])
      if (i["number"] == 4) i["state"] = "open";
  });

  auto issues = ok("github_list_issues", args());
  ASSERT_EQ(issues.size(), 1u) << "pull requests are dropped from the issue list";
  EXPECT_EQ(issues[0]["number"], 4);
  EXPECT_EQ(issues[0]["comments_count"], 1);
  EXPECT_TRUE(issues[0]["milestone"].is_null());

  auto comment = ok("github_add_issue_comment", args(R"("number":4,"body":"On it")"));
  EXPECT_EQ(comment["created_at"], "2024-03-09T10:00:00.250+00:00");
  EXPECT_EQ(comment["author"], "octo");

  auto orgs = ok("github_list_orgs", R"({"profileId":")" + P + "\"}");
  ASSERT_EQ(orgs.size(), 1u) << "an invitation not yet accepted is no membership to browse";
  EXPECT_EQ(orgs[0]["login"], "acme");
  EXPECT_EQ(orgs[0]["avatar_url"], "https://avatars.example/o/acme");

  auto found = ok("github_search_repos", R"({"profileId":")" + P + R"(","query":"notes"})");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0]["description"].is_null());
  EXPECT_TRUE(found[0]["language"].is_null());
  EXPECT_EQ(found[0]["updated_at"], "2024-03-05T10:20:30.500+00:00");
  EXPECT_EQ(found[0]["private"], false);

  auto user = ok("github_get_user", R"({"profileId":")" + P + "\"}");
  EXPECT_EQ(user["name"], user["login"]);
}

TEST_F(GithubCommands, StateChangesAreKeptByTheServerAndSeenInTheNextList) {
  auto created = ok("github_create_pr",
                    args(R"("input":{"title":"New","head":"topic","base":"main","draft":false})"));
  EXPECT_EQ(created["state"], "open");
  EXPECT_TRUE(created["labels"].empty());
  EXPECT_EQ(ok("github_list_prs", args())[0]["number"], created["number"]);
  EXPECT_EQ(ok("github_merge_pr", args(R"("number":1,"mergeMethod":"squash")")), true);
  EXPECT_EQ(ok("github_get_pr", args(R"("number":1)"))["state"], "merged");
  EXPECT_EQ(ok("github_close_issue", args(R"("number":4)")), true);
  EXPECT_TRUE(ok("github_list_issues", args()).empty());
}

TEST_F(GithubCommands, CiStateFollowsItsRules) {
  auto run = [](const char* status, const char* conclusion) {
    json r = {{"id", 1}, {"name", "r"}};
    if (status) r["status"] = status;
    r["conclusion"] = conclusion ? json(conclusion) : json(nullptr);
    return r;
  };
  struct Case {
    const char* what;
    json runs;
    const char* combined;
    const char* state;
  };
  const std::vector<Case> cases = {
      {"no runs", json::array(), "pending", "pending"},
      {"all good, combined error",
       json::array(
           {run("completed", "success"), run("completed", "neutral"), run("completed", "skipped")}),
       "error", "success"},
      {"all good, combined failure", json::array({run("completed", "success")}), "failure",
       "failure"},
      {"failure beats timed out",
       json::array({run("completed", "timed_out"), run("completed", "failure")}), "success",
       "failure"},
      {"timed out beats queued",
       json::array({run("completed", "timed_out"), run("queued", nullptr)}), "success", "error"},
      // The older statuses passing never make up for a check run that did not pass.
      {"a cancelled run fails",
       json::array({run("completed", "success"), run("completed", "cancelled")}), "success",
       "failure"},
      {"a run that could not start fails",
       json::array({run("completed", "startup_failure"), run("queued", nullptr)}), "success",
       "failure"},
      {"a run waiting for approval is pending",
       json::array({run("completed", "success"), run("completed", "action_required")}), "success",
       "pending"},
      {"a stale run is pending", json::array({run("completed", "stale")}), "success", "pending"},
      {"a conclusion GitHub may add later is pending",
       json::array({run("completed", "success"), run("completed", "deferred")}), "success",
       "pending"},
      {"completed without conclusion",
       json::array({run("completed", nullptr), run("completed", "success")}), "success", "pending"},
      {"neutral and skipped pass, combined pending",
       json::array({run("completed", "neutral"), run("completed", "skipped")}), "pending",
       "success"},
      {"no status reads queued", json::array({run(nullptr, "success")}), "success", "pending"},
      {"a run waiting for its environment",
       json::array({run("completed", "success"), run("waiting", nullptr)}), "success", "pending"},
      {"a run requested, not yet queued", json::array({run("requested", nullptr)}), "success",
       "pending"},
      {"a run pending in its concurrency group",
       json::array({run("completed", "neutral"), run("pending", nullptr)}), "success", "pending"},
      {"a status GitHub may add later", json::array({run("deferred", nullptr)}), "success",
       "pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.repo("acme/app")["checks"]["main"] = c.runs;
    fake_.repo("acme/app")["statuses"]["main"] = c.combined;
    auto got = ok("github_get_ci_status", args(R"("refName":"main")"));
    EXPECT_EQ(got["state"], c.state);
    EXPECT_EQ(got["total_count"], c.runs.size());
  }
}

TEST_F(GithubCommands, CiStatusReadsCheckRunsOnEveryPage) {
  json runs = json::array();
  for (int i = 0; i < 150; ++i)
    runs.push_back({{"id", i},
                    {"name", "r" + std::to_string(i)},
                    {"status", "completed"},
                    {"conclusion", i == 140 ? "failure" : "success"}});
  fake_.repo("acme/app")["checks"]["main"] = runs;
  fake_.repo("acme/app")["statuses"]["main"] = "success";
  auto got = ok("github_get_ci_status", args(R"("refName":"main")"));
  EXPECT_EQ(got["state"], "failure") << "the failing run on page two counts";
  EXPECT_EQ(got["total_count"], 150);
  EXPECT_EQ(fake_.seen().size(), 3u) << "two pages of runs, then the combined status";
}

TEST_F(GithubCommands, FailuresNameTheCommandGithubsStatusAndMessage) {
  using F = GithubFake::Fault;
  struct Case {
    const char* route;
    F fault;
    const char* command;
    std::string args;
    std::vector<std::string> parts;  // in the error, in order
  };
  const std::string pulls = "GET /repos/acme/app/pulls";
  const std::vector<Case> cases = {
      {pulls.c_str(),
       F::Unauthorized,
       "github_list_prs",
       args(),
       {"Error listing pull requests: GitHub API error: 401 Unauthorized: Bad credentials"}},
      {pulls.c_str(),
       F::RateLimited,
       "github_list_prs",
       args(),
       {"Error listing pull requests: GitHub API error: 403 Forbidden: API rate limit exceeded",
        "rate limit exceeded; resets at 2024-03-05T10:20:30+00:00"}},
      {pulls.c_str(),
       F::TooManyRequests,
       "github_list_prs",
       args(),
       {"GitHub API error: 429 Too Many Requests: You have exceeded", "retry after 42 s"}},
      {"POST /repos/acme/app/pulls",
       F::Unprocessable,
       "github_create_pr",
       args(R"("input":{"title":"T","head":"h","base":"main","draft":false})"),
       {"Error creating pull request: GitHub API error: 422 Unprocessable Entity: Validation "
        "Failed",
        "A pull request already exists for acme:feature/login."}},
      {"GET /repos/acme/app/issues/4",
       F::NotFound,
       "github_get_issue",
       args(R"("number":4)"),
       {"Error getting issue: GitHub API error: 404 Not Found: Not Found"}},
      {"GET /repos/acme/app/issues",
       F::BrokenJson,
       "github_list_issues",
       args(),
       {"Error listing issues: GitHub API error: the reply is not JSON"}},
      {"GET /repos/acme/app/commits/main/check-runs",
       F::Unauthorized,
       "github_get_ci_status",
       args(R"("refName":"main")"),
       {"Error getting CI status: GitHub API error: 401"}},
      {"GET /repos/acme/app/commits/main/check-runs",
       F::RateLimited,
       "github_get_ci_status",
       args(R"("refName":"main")"),
       {"Error getting CI status: GitHub API error: 403"}},
      {"GET /repos/acme/app/labels",
       F::ServerError,
       "github_list_labels",
       args(),
       {"Error listing labels: GitHub API error: 500 Internal Server Error: Server Error"}},
      {"PUT /repos/acme/app/pulls/1/merge",
       F::Unauthorized,
       "github_merge_pr",
       args(R"("number":1)"),
       {"Error merging pull request: GitHub API error: 401"}},
      {"GET /user/repos",
       F::NotFound,
       "github_list_repos",
       R"({"profileId":")" + P + "\"}",
       {"Error listing repositories: GitHub API error: 404"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.route);
    fake_.clear_faults();
    fake_.fault(c.route, c.fault);
    fake_.clear_seen();
    auto e = fails(c.command, c.args);
    std::size_t at = 0;
    for (const auto& part : c.parts) {
      auto found = e.find(part, at);
      EXPECT_NE(found, std::string::npos) << e << "\n  lacks: " << part;
      if (found != std::string::npos) at = found + part.size();
    }
    EXPECT_EQ(e.find(kToken), std::string::npos);
    EXPECT_EQ(fake_.seen().size(), 1u) << "nothing is retried";
  }
}

TEST_F(GithubCommands, ACommitUnknownToGithubHasNoChecks) {
  fake_.fault("GET /repos/acme/app/commits/nowhere/check-runs", GithubFake::Fault::NotFound);
  fake_.repo("acme/app")["statuses"]["nowhere"] = "success";
  auto got = ok("github_get_ci_status", args(R"("refName":"nowhere")"));
  EXPECT_EQ(got["state"], "success");
  EXPECT_EQ(got["total_count"], 0);
}

TEST_F(GithubCommands, APullRequestWithoutItsHeadRefFailsTheWholeList) {
  fake_.repo("acme/app")["pulls"][0]["head"].erase("ref");
  auto e = fails("github_list_prs", args());
  EXPECT_EQ(e.rfind("Error listing pull requests: GitHub API error: ", 0), 0u) << e;
  EXPECT_NE(e.find("#1"), std::string::npos) << e;
}

TEST_F(GithubCommands, ASlowReplyEndsInATimeOut) {
  gh::set_request_time_limit(std::chrono::milliseconds(300));
  fake_.set_slow_ms(1500);
  fake_.fault("GET /repos/acme/app/pulls", GithubFake::Fault::Slow);
  auto e = fails("github_list_prs", args());
  EXPECT_EQ(e.rfind("Error listing pull requests: GitHub API error: ", 0), 0u) << e;
  EXPECT_NE(e.find("imed out"), std::string::npos) << e;
}

TEST_F(GithubCommands, BadArgumentsAndMissingCredentialsSendNothing) {
  const std::string Q = profile("Q");
  struct Case {
    const char* command;
    std::string args;
    const char* error_start;
  };
  const std::vector<Case> cases = {
      {"github_list_prs", R"({"profileId":")" + Q + R"(","owner":"acme","repo":"app"})",
       "GitHub token not configured"},
      {"github_get_ci_status",
       R"({"profileId":")" + Q + R"(","owner":"acme","repo":"app","refName":"main"})",
       "GitHub token not configured"},
      {"github_list_repos", R"({"profileId":")" + P + R"(","perPage":256})",
       "invalid args `perPage`"},
      {"github_get_pr", args(R"("number":-1)"), "invalid args `number`"},
      {"github_create_issue", args(R"("title":"T","milestone":2.5)"), "invalid args `milestone`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fake_.clear_seen();
    auto e = fails(c.command, c.args);
    EXPECT_EQ(e.rfind(c.error_start, 0), 0u) << e;
    EXPECT_TRUE(fake_.seen().empty());
  }
}

TEST_F(GithubCommands, BaseUrlsAreCheckedBeforeAnythingIsSent) {
  struct Case {
    const char* base;
    bool works;
  };
  const std::string loopback = fake_.base();
  const std::vector<std::pair<std::string, bool>> cases = {
      {loopback + "///", true},
      {"not a url", false},
      {"ftp://example.org", false},
      {"http://github.example.org", false},  // plain http off this machine
  };
  for (const auto& [base, works] : cases) {
    SCOPED_TRACE(base);
    ok("save_github_token", R"({"profileId":")" + P + R"(","token":")" + kToken +
                                R"(","githubUsername":"octo","baseUrl":")" + base + "\"}");
    fake_.clear_seen();
    auto r = h_.invoke("github_list_prs", args());
    EXPECT_EQ(r.ok, works) << r.body;
    // The account form's check refuses the same addresses before it sends the token.
    auto check = h_.invoke("github_validate_token",
                           R"({"token":")" + kToken + R"(","baseUrl":")" + base + "\"}");
    EXPECT_EQ(check.ok, works) << check.body;
    if (!works) {
      EXPECT_EQ(check.body.rfind("Error initializing GitHub service: GitHub API error: ", 0), 0u)
          << check.body;
    }
    if (works) {
      ASSERT_EQ(fake_.seen().size(), 2u);
      EXPECT_EQ(fake_.seen()[0].target, "/api/v3/repos/acme/app/pulls?state=open&per_page=100");
    } else {
      EXPECT_EQ(r.body.rfind("Error initializing GitHub service: GitHub API error: ", 0), 0u)
          << r.body;
      EXPECT_TRUE(fake_.seen().empty());
    }
  }
}

TEST_F(GithubCommands, TheTokenStaysWithItsOwnServer) {
  // A token with a line break never reaches a header.
  ok("save_github_token",
     R"({"profileId":")" + P + R"(","token":"ghp_a\r\nX-Injected: 1","githubUsername":"octo"})");
  auto e = fails("github_list_prs", args());
  EXPECT_EQ(e.rfind("Error initializing GitHub service: ", 0), 0u) << e;
  EXPECT_EQ(e.find("X-Injected"), std::string::npos) << e;
  EXPECT_TRUE(fake_.seen().empty());

  ok("save_github_token",
     R"({"profileId":")" + P + R"(","token":")" + kToken + R"(","githubUsername":"octo"})");
  // A redirect off the provider's origin is not followed, for a read as for a pull request or a
  // comment: neither the same server under another name nor another server is asked.
  fake_.fault("GET /repos/acme/app/pulls", GithubFake::Fault::RedirectOtherOrigin);
  auto away = fails("github_list_prs", args());
  EXPECT_NE(away.find("another origin"), std::string::npos) << away;
  ASSERT_EQ(fake_.seen().size(), 1u);
  StrayServer elsewhere(R"({"number":77,"id":1})");
  const std::string pr_input =
      R"("input":{"title":"Secret plan","body":"the body","head":"feature/x","base":"main","draft":false})";
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    fake_.clear_seen();
    fake_.redirect("POST /repos/acme/app/pulls", status, elsewhere.base());
    fake_.redirect("POST /repos/acme/app/issues/4/comments", status, elsewhere.base());
    for (const auto& [command, more] : std::vector<std::pair<std::string, std::string>>{
             {"github_create_pr", pr_input},
             {"github_add_issue_comment", R"("number":4,"body":"a comment")"}}) {
      auto e = fails(command, args(more));
      EXPECT_NE(e.find("another origin"), std::string::npos) << command << ": " << e;
      EXPECT_EQ(e.find(kToken), std::string::npos) << e;
    }
    EXPECT_EQ(fake_.seen().size(), 2u);
  }
  EXPECT_EQ(elsewhere.requests(), std::vector<std::string>{});
  fake_.clear_faults();

  fake_.clear_seen();
  fake_.fault("GET /repos/acme/app/pulls", GithubFake::Fault::RedirectSameOrigin);
  EXPECT_EQ(ok("github_list_prs", args()).size(), 2u);
  EXPECT_EQ(fake_.seen().back().headers["authorization"], "Bearer " + kToken);

  // An Enterprise profile's token goes to its server only, never to the public root.
  GithubFake enterprise;
  enterprise.set_token("ghe_EnterpriseOnly77");
  enterprise.seed();
  ok("save_github_token",
     R"({"profileId":")" + P +
         R"(","token":"ghe_EnterpriseOnly77","githubUsername":"octo","baseUrl":")" +
         enterprise.base() + "/\"}");
  fake_.clear_seen();
  EXPECT_EQ(ok("github_list_issues", args()).size(), 1u);
  EXPECT_TRUE(fake_.seen().empty());
  ASSERT_EQ(enterprise.seen().size(), 1u);
  EXPECT_TRUE(enterprise.seen()[0].enterprise);

  // The secret lives in the keyring only.
  std::ifstream db(app_dir_ / "sarovel.db", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(db)), {});
  EXPECT_EQ(bytes.find("ghe_EnterpriseOnly77"), std::string::npos);
  EXPECT_EQ(bytes.find(kToken), std::string::npos);
  auto tool = platform::find_program("secret-tool");
  ASSERT_TRUE(tool.has_value());
  auto lookup = platform::run_process({*tool, "lookup", "service", "sarovel", "account", P});
  ASSERT_TRUE(lookup.ok());
  EXPECT_EQ(lookup->out, "ghe_EnterpriseOnly77");
  for (const auto& [event, payload] : h_.app().events())
    EXPECT_EQ(payload.find("ghe_EnterpriseOnly77"), std::string::npos) << event;
}

TEST_F(GithubCommands, AStoreErrorReadingTheIntegrationFailsInsteadOfUsingThePublicService) {
  sql_->exec("ALTER TABLE integrations RENAME TO integrations_gone");
  auto e = fails("github_list_prs", args());
  EXPECT_NE(e.find("integrations"), std::string::npos) << e;
  EXPECT_TRUE(fake_.seen().empty());
  sql_->exec("ALTER TABLE integrations_gone RENAME TO integrations");
}

TEST(GithubClientText, TimeStampsAreWrittenInUtcWithTheirFraction) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"2024-03-05T10:20:30Z", "2024-03-05T10:20:30+00:00"},
      {"2024-05-01T12:34:56.500Z", "2024-05-01T12:34:56.500+00:00"},
      {"2024-05-01T12:34:56.000Z", "2024-05-01T12:34:56+00:00"},
      {"2024-05-01T12:34:56.1234Z", "2024-05-01T12:34:56.123400+00:00"},
      {"2024-05-01T01:00:00+02:00", "2024-04-30T23:00:00+00:00"},
      {"yesterday", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(gh::rfc3339_utc(in), out) << in;
}

}  // namespace
}  // namespace sarovel::test
