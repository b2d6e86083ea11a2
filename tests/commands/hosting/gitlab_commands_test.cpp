// The GitLab commands against two loopback GitLab servers of our own, one standing for the
// profile's self-hosted server and one for the public service: the request each command sends
// (method, raw target, headers, body), how GitLab's documents are read, and the failure texts.
#include <string>
#include <vector>

#include "commands/accounts/keyring_fixture.h"
#include "services/hosting/gitlab_client.h"
#include "support/gitlab_fake.h"

namespace sarovel::test {
namespace {

using nlohmann::json;
using Reply = GitlabFake::Reply;
using services::hosting::gitlab_client_new;
using services::hosting::gitlab_put;
using services::hosting::GitlabClient;

constexpr const char* kToken = "glpat-self-Hosted9";

class GitlabCommands : public KeyringFixture {
 protected:
  void SetUp() override {
    KeyringFixture::SetUp();
    if (IsSkipped()) return;
    env_.set("SAROVEL_GITLAB_BASE_URL", public_.base());
    P = profile("P");
    // Trailing slashes on the stored address change nothing.
    ok("save_gitlab_token", R"({"profileId":")" + P + R"(","token":")" + kToken +
                                R"(","gitlabUsername":"tanuki","baseUrl":")" + self_.base() +
                                R"(//"})");
    self_.project(7);
  }
  std::string args(const std::string& rest = "") const {
    return R"({"profileId":")" + P + "\"" + (rest.empty() ? "" : "," + rest) + "}";
  }
  // The one request the last command sent to the self-hosted server.
  GitlabFake::Seen only_request() {
    auto seen = self_.seen();
    EXPECT_EQ(seen.size(), 1u);
    self_.forget();
    return seen.empty() ? GitlabFake::Seen{} : seen.back();
  }

  GitlabFake self_{"/gl", kToken};
  GitlabFake public_{"", "glpat-public-Other"};
  std::string P;
};

TEST_F(GitlabCommands, EachCommandSendsItsRouteWithTheTokenHeaderOnly) {
  self_.add_mr(7, {});
  struct Case {
    const char* command;
    std::string rest;
    const char* method;
    std::string target;  // after "/gl/api/v4"
  };
  const std::vector<Case> cases = {
      {"gitlab_get_user", "", "GET", "/user"},
      {"gitlab_list_projects", "", "GET", "/projects?membership=true&page=1&per_page=20"},
      {"gitlab_list_projects", R"("page":3,"perPage":100)", "GET",
       "/projects?membership=true&page=3&per_page=100"},
      {"gitlab_list_projects", R"("page":null,"perPage":0)", "GET",
       "/projects?membership=true&page=1&per_page=0"},
      {"gitlab_get_project_by_path", R"("path":"grp/sub/app")", "GET", "/projects/grp%2Fsub%2Fapp"},
      {"gitlab_list_mrs", R"("projectId":7)", "GET",
       "/projects/7/merge_requests?state=opened&order_by=updated_at&sort=desc&per_page=100"},
      {"gitlab_list_mrs", R"("projectId":7,"state":null)", "GET",
       "/projects/7/merge_requests?state=opened&order_by=updated_at&sort=desc&per_page=100"},
      {"gitlab_list_mrs", R"("projectId":7,"state":"all")", "GET",
       "/projects/7/merge_requests?state=all&order_by=updated_at&sort=desc&per_page=100"},
      {"gitlab_list_mrs", R"("projectId":7,"state":"")", "GET",
       "/projects/7/merge_requests?state=&order_by=updated_at&sort=desc&per_page=100"},
      // A state is a query value: it cannot add parameters of its own.
      {"gitlab_list_mrs", R"("projectId":7,"state":"all&per_page=1")", "GET",
       "/projects/7/"
       "merge_requests?state=all%26per_page%3D1&order_by=updated_at&sort=desc&per_page=100"},
      {"gitlab_get_mr", R"("projectId":7,"mrIid":1)", "GET", "/projects/7/merge_requests/1"},
      {"gitlab_list_mr_notes", R"("projectId":7,"mrIid":1)", "GET",
       "/projects/7/merge_requests/1/notes?sort=asc&per_page=100"},
      {"gitlab_list_issues", R"("projectId":7)", "GET",
       "/projects/7/issues?state=opened&order_by=updated_at&sort=desc&per_page=100"},
      {"gitlab_list_issues", R"("projectId":7,"state":"closed")", "GET",
       "/projects/7/issues?state=closed&order_by=updated_at&sort=desc&per_page=100"},
      {"gitlab_get_ci_status", R"("projectId":7,"refName":"feature/x y")", "GET",
       "/projects/7/pipelines?ref=feature%2Fx%20y&per_page=5&order_by=id&sort=desc"},
      {"gitlab_get_ci_status", R"("projectId":7,"refName":"rel-1.2_a~b")", "GET",
       "/projects/7/pipelines?ref=rel-1.2_a~b&per_page=5&order_by=id&sort=desc"},
      {"gitlab_get_mr_pipelines", R"("projectId":7,"mrIid":1)", "GET",
       "/projects/7/merge_requests/1/pipelines"},
      {"gitlab_close_mr", R"("projectId":7,"mrIid":1)", "PUT", "/projects/7/merge_requests/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.rest);
    ok(c.command, args(c.rest));
    auto s = only_request();
    EXPECT_EQ(s.method, c.method);
    EXPECT_EQ(s.target, "/gl/api/v4" + c.target);
    EXPECT_EQ(s.header("private-token"), kToken);
    EXPECT_EQ(s.header("content-type"), "application/json");
    EXPECT_FALSE(s.has("authorization"));
    EXPECT_FALSE(s.has("user-agent"));
  }
  EXPECT_TRUE(public_.seen().empty()) << "the self-hosted token went to the public service";

  // A pipeline id of 0 is sent as it is; the server's 404 is the answer.
  EXPECT_EQ(fails("gitlab_list_pipeline_jobs", args(R"("projectId":7,"pipelineId":0)")),
            R"(GitLab API error: Status 404 Not Found: {"message":"404 Not found"})");
  EXPECT_EQ(only_request().target, "/gl/api/v4/projects/7/pipelines/0/jobs?per_page=100");
}

TEST_F(GitlabCommands, BodiesCarryExactlyTheirKeys) {
  self_.add_mr(7, {});
  self_.add_mr(7, {});
  struct Case {
    const char* command;
    std::string rest;
    const char* target;
    json body;
  };
  const std::vector<Case> cases = {
      {"gitlab_create_mr",
       R"("projectId":7,"input":{"source_branch":"feature/x","target_branch":"main","title":"T"})",
       "/projects/7/merge_requests",
       {{"source_branch", "feature/x"},
        {"target_branch", "main"},
        {"title", "T"},
        {"description", ""},
        {"remove_source_branch", false},
        {"squash", false}}},
      {"gitlab_create_mr",
       R"("projectId":7,"input":{"source_branch":"a","target_branch":"b","title":"T2",)"
       R"("description":"Why","remove_source_branch":true,"squash":true,"extra":1})",
       "/projects/7/merge_requests",
       {{"source_branch", "a"},
        {"target_branch", "b"},
        {"title", "T2"},
        {"description", "Why"},
        {"remove_source_branch", true},
        {"squash", true}}},
      {"gitlab_merge_mr",
       R"("projectId":7,"mrIid":1)",
       "/projects/7/merge_requests/1/merge",
       {{"squash", false}}},
      {"gitlab_merge_mr",
       R"("projectId":7,"mrIid":2,"sha":"0123456789abcdef0123456789abcdef01234567")",
       "/projects/7/merge_requests/2/merge",
       {{"squash", false}, {"sha", "0123456789abcdef0123456789abcdef01234567"}}},
      {"gitlab_close_mr",
       R"("projectId":7,"mrIid":2)",
       "/projects/7/merge_requests/2",
       {{"state_event", "close"}}},
      {"gitlab_create_mr_note",
       R"("projectId":7,"mrIid":2,"body":"  Looks good \n")",
       "/projects/7/merge_requests/2/notes",
       {{"body", "  Looks good \n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.rest);
    ok(c.command, args(c.rest));
    auto s = only_request();
    EXPECT_EQ(s.target, std::string("/gl/api/v4") + c.target);
    EXPECT_EQ(json::parse(s.body), c.body);
  }
  // Both merge flags go out as given; waiting for the pipeline asks the server's version first.
  self_.add_mr(7, {});
  ok("gitlab_merge_mr",
     args(R"("projectId":7,"mrIid":3,"squash":true,"mergeWhenPipelineSucceeds":true)"));
  auto seen = self_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method + " " + seen[0].target, "GET /gl/api/v4/metadata");
  EXPECT_EQ(json::parse(seen[1].body), (json{{"squash", true}, {"auto_merge", true}}));
}

TEST_F(GitlabCommands, WaitingForThePipelineUsesTheFlagTheServersVersionKnows) {
  struct Case {
    const char* version;  // "": neither /metadata nor /version answers
    std::vector<std::string> asked;
    json body;
  };
  const std::vector<Case> cases = {
      {"18.2.1-ee", {"/metadata"}, {{"squash", false}, {"auto_merge", true}}},
      {"17.11.0", {"/metadata"}, {{"squash", false}, {"auto_merge", true}}},
      {"17.10.4-ee", {"/metadata"}, {{"squash", false}, {"merge_when_pipeline_succeeds", true}}},
      {"15.1.2",
       {"/metadata", "/version"},
       {{"squash", false}, {"merge_when_pipeline_succeeds", true}}},
      {"",
       {"/metadata", "/version"},
       {{"squash", false}, {"auto_merge", true}, {"merge_when_pipeline_succeeds", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    self_.set_version(c.version);
    uint64_t iid = self_.add_mr(7, {{"head_pipeline", {{"id", 5}, {"status", "running"}}}})["iid"];
    self_.forget();
    auto mr = ok("gitlab_merge_mr", args(R"("projectId":7,"mrIid":)" + std::to_string(iid) +
                                         R"(,"mergeWhenPipelineSucceeds":true)"));
    // Every server version waits for the pipeline.
    EXPECT_EQ(mr["state"], "opened");
    EXPECT_EQ(self_.mr(7, iid)["merge_when_pipeline_succeeds"], true);
    auto seen = self_.seen();
    ASSERT_EQ(seen.size(), c.asked.size() + 1);
    for (std::size_t i = 0; i < c.asked.size(); ++i)
      EXPECT_EQ(seen[i].method + " " + seen[i].target, "GET /gl/api/v4" + c.asked[i]);
    EXPECT_EQ(seen.back().target,
              "/gl/api/v4/projects/7/merge_requests/" + std::to_string(iid) + "/merge");
    EXPECT_EQ(json::parse(seen.back().body), c.body);
  }
  // The fault the version check keeps away: a server before 17.11 drops auto_merge and merges
  // at once.
  self_.set_version("17.10.4-ee");
  uint64_t iid = self_.add_mr(7, {{"head_pipeline", {{"id", 5}, {"status", "running"}}}})["iid"];
  GitlabClient gl = gitlab_client_new(kToken, self_.base());
  auto merged = gitlab_put(gl, "/projects/7/merge_requests/" + std::to_string(iid) + "/merge",
                           json{{"auto_merge", true}});
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ((*merged)["state"], "merged");
}

TEST_F(GitlabCommands, TheMergeStatusIsReadFromTheDetailedOneWhereTheServerSendsIt) {
  struct Case {
    json members;
    json want;
  };
  const std::vector<Case> cases = {
      {{{"detailed_merge_status", "mergeable"}, {"merge_status", "cannot_be_merged"}},
       "can_be_merged"},
      {{{"detailed_merge_status", "conflict"}, {"merge_status", "can_be_merged"}},
       "cannot_be_merged"},
      {{{"detailed_merge_status", "not_approved"}, {"has_conflicts", true}}, "cannot_be_merged"},
      {{{"detailed_merge_status", "ci_must_pass"}}, "can_be_merged"},
      {{{"detailed_merge_status", "need_rebase"}}, "can_be_merged"},
      {{{"detailed_merge_status", "checking"}, {"merge_status", "can_be_merged"}}, "checking"},
      {{{"detailed_merge_status", "unchecked"}}, "unchecked"},
      {{{"detailed_merge_status", "preparing"}}, "preparing"},
      {{{"detailed_merge_status", 3}, {"merge_status", "cannot_be_merged_recheck"}},
       "cannot_be_merged_recheck"},
      {{{"merge_status", "cannot_be_merged"}}, "cannot_be_merged"},
      {json::object(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members.dump());
    self_.script("GET", "/projects/7/merge_requests/1", {200, c.members.dump(), {}, {}});
    EXPECT_EQ(ok("gitlab_get_mr", args(R"("projectId":7,"mrIid":1)"))["merge_status"], c.want);
  }
  self_.clear_scripts();
  // A server before 15.6 sends only the older field.
  self_.add_mr(7, {{"has_conflicts", true}, {"merge_status", "cannot_be_merged"}});
  for (const char* version : {"15.5.0", "18.0.0"}) {
    SCOPED_TRACE(version);
    self_.set_version(version);
    auto listed = ok("gitlab_list_mrs", args(R"("projectId":7)"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["merge_status"], "cannot_be_merged");
  }
  self_.forget();
  EXPECT_EQ(ok("gitlab_get_mr", args(R"("projectId":7,"mrIid":1)"))["merge_status"],
            "cannot_be_merged");
}

TEST_F(GitlabCommands, MergeRequestsChangeOnTheServerAsTheCommandsSay) {
  self_.add_mr(7, {{"head_pipeline", {{"id", 5}, {"status", "running"}}}});
  self_.add_mr(7, {{"has_conflicts", true}, {"merge_status", "cannot_be_merged"}});
  self_.add_mr(7, {});

  auto waiting =
      ok("gitlab_merge_mr", args(R"("projectId":7,"mrIid":1,"mergeWhenPipelineSucceeds":true)"));
  EXPECT_EQ(waiting["state"], "opened");
  EXPECT_EQ(self_.mr(7, 1)["merge_when_pipeline_succeeds"], true);

  EXPECT_EQ(
      fails("gitlab_merge_mr", args(R"("projectId":7,"mrIid":2)")),
      R"(GitLab API error: Status 406 Not Acceptable: {"message":"Branch cannot be merged"})");
  EXPECT_EQ(self_.mr(7, 2)["state"], "opened");

  // The head the page showed goes with the merge: a branch moved on since is not merged, and a
  // group that insists on being told the head refuses a merge without it.
  const std::string head = self_.mr(7, 3)["sha"];
  EXPECT_EQ(ok("gitlab_get_mr", args(R"("projectId":7,"mrIid":3)"))["sha"], head);
  EXPECT_EQ(
      fails("gitlab_merge_mr", args(R"("projectId":7,"mrIid":3,"sha":"feedface")")),
      R"(GitLab API error: Status 409 Conflict: {"message":"SHA does not match HEAD of source branch: )" +
          head + "\"}");
  self_.require_merge_sha(true);
  EXPECT_EQ(
      fails("gitlab_merge_mr", args(R"("projectId":7,"mrIid":3,"squash":true)")),
      R"(GitLab API error: Status 409 Conflict: {"message":"SHA must be provided when merging"})");
  EXPECT_EQ(self_.mr(7, 3)["state"], "opened");
  auto merged =
      ok("gitlab_merge_mr", args(R"("projectId":7,"mrIid":3,"squash":true,"sha":")" + head + "\""));
  EXPECT_EQ(merged["state"], "merged");
  EXPECT_EQ(merged["merged_at"], "2026-12-31T13:00:00.000Z");
  EXPECT_EQ(ok("gitlab_close_mr", args(R"("projectId":7,"mrIid":2)"))["state"], "closed");

  auto created = ok("gitlab_create_mr", args(R"("projectId":7,"input":{"source_branch":"f",)"
                                             R"("target_branch":"main","title":"New"})"));
  EXPECT_EQ(created["iid"], 4);
  auto note = ok("gitlab_create_mr_note", args(R"("projectId":7,"mrIid":4,"body":"First")"));
  EXPECT_EQ(note["body"], "First");
  EXPECT_EQ(note["author_username"], "tanuki");
  auto notes = ok("gitlab_list_mr_notes", args(R"("projectId":7,"mrIid":4)"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["id"], note["id"]);

  auto closed = ok("gitlab_list_mrs", args(R"("projectId":7,"state":"closed")"));
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["iid"], 2);
}

TEST_F(GitlabCommands, ArgumentsAreRefusedBeforeAnyRequest) {
  struct Case {
    const char* command;
    std::string rest;
    const char* says;  // part of the dispatcher's text
  };
  const std::vector<Case> cases = {
      {"gitlab_create_mr",
       R"("projectId":7,"input":{"source_branch":"a","target_branch":"b","title":"T","squash":null})",
       "invalid type: null, expected a boolean"},
      {"gitlab_create_mr", R"("projectId":7,"input":{"target_branch":"b"})", "source_branch"},
      {"gitlab_create_mr", R"("projectId":7,"input":{"source_branch":"a","target_branch":"b"})",
       "title"},
      {"gitlab_create_mr",
       R"("projectId":7,"input":{"source_branch":"a","target_branch":"b","title":"T",)"
       R"("source_branch":"c"})",
       "invalid args `input` for command `gitlab_create_mr`: duplicate field `source_branch`"},
      // Read as one value, only the last of the two would have been sent.
      {"gitlab_create_mr",
       R"("projectId":7,"input":{"source_branch":"a","target_branch":"b","title":"first",)"
       R"("title":"last"})",
       "invalid args `input` for command `gitlab_create_mr`: duplicate field `title`"},
      {"gitlab_get_mr", R"("projectId":7,"mrIid":1,"projectId":8)",
       "invalid args `projectId` for command `gitlab_get_mr`: duplicate field `projectId`"},
      {"gitlab_get_mr", R"("projectId":-7,"mrIid":1)", "projectId"},
      {"gitlab_get_mr", R"("projectId":7,"mrIid":1.5)", "mrIid"},
      {"gitlab_list_projects", R"("page":4294967296)", "page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.rest);
    auto text = fails(c.command, args(c.rest));
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
  EXPECT_TRUE(self_.seen().empty());
}

// A call missing several arguments is told of the first its table row lists: the profile, then
// the project, then the merge request; nothing is sent.
TEST_F(GitlabCommands, AMissingArgumentIsTheFirstTheTableLists) {
  struct Case {
    const char* command;
    std::string body;
    const char* first;
  };
  const std::string profile = R"("profileId":")" + P + "\"";
  const std::vector<Case> cases = {
      {"gitlab_get_mr", "{}", "profileId"},
      {"gitlab_get_mr", R"({"mrIid":1})", "profileId"},
      {"gitlab_get_mr", "{" + profile + "}", "projectId"},
      {"gitlab_merge_mr", "{" + profile + R"(,"squash":true})", "projectId"},
      {"gitlab_close_mr", "{" + profile + R"(,"projectId":7})", "mrIid"},
      {"gitlab_create_mr_note", "{" + profile + R"(,"projectId":7})", "mrIid"},
      {"gitlab_create_mr_note", "{" + profile + R"(,"projectId":7,"mrIid":1})", "body"},
      {"gitlab_list_mr_notes", "{}", "profileId"},
      {"gitlab_get_mr_pipelines", "{" + profile + "}", "projectId"},
      {"gitlab_list_pipeline_jobs", "{" + profile + R"(,"projectId":7})", "pipelineId"},
      {"gitlab_create_mr", "{" + profile + "}", "projectId"},
      {"gitlab_get_ci_status", "{" + profile + R"(,"projectId":7})", "refName"},
      {"gitlab_get_project_by_path", "{}", "profileId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.body);
    auto text = fails(c.command, c.body);
    EXPECT_NE(text.find(std::string("missing required key ") + c.first), std::string::npos) << text;
  }
  EXPECT_TRUE(self_.seen().empty());
}

TEST_F(GitlabCommands, ReadersFallBackOnWhatGitlabLeftOut) {
  // Documents that leave things out or give them in other types.
  self_.script("GET", "/projects/7/merge_requests/1",
               {200,
                R"({"id":12.5,"iid":-3,"draft":false,"work_in_progress":true,"author":null,)"
                R"("labels":["a",{"name":"b"},"c",3],"head_pipeline":{"status":"running"},)"
                R"("pipeline":{"status":"success"},"user_notes_count":"4"})",
                {},
                {}});
  auto mr = ok("gitlab_get_mr", args(R"("projectId":7,"mrIid":1)"));
  EXPECT_EQ(mr["id"], 0);
  EXPECT_EQ(mr["iid"], 0);
  EXPECT_EQ(mr["state"], "opened");
  EXPECT_EQ(mr["draft"], true);
  EXPECT_EQ(mr["author_username"], "");
  EXPECT_TRUE(mr["author_avatar"].is_null());
  EXPECT_EQ(mr["labels"], (json{"a", "c"}));
  EXPECT_EQ(mr["pipeline_status"], "running");
  EXPECT_EQ(mr["user_notes_count"], 0);
  EXPECT_TRUE(mr["description"].is_null());

  struct Case {
    const char* pipeline_members;
    json want;  // pipeline_status
  };
  for (const Case& c : std::vector<Case>{
           {R"("head_pipeline":null,"pipeline":{"status":"success"})", "success"},
           {R"("head_pipeline":{"id":1},"pipeline":{"status":"failed"})", "failed"},
           {R"("state":"")", nullptr},
       }) {
    SCOPED_TRACE(c.pipeline_members);
    self_.script("GET", "/projects/7/merge_requests/1",
                 {200, std::string("{") + c.pipeline_members + "}", {}, {}});
    EXPECT_EQ(ok("gitlab_get_mr", args(R"("projectId":7,"mrIid":1)"))["pipeline_status"], c.want);
  }
  EXPECT_EQ(ok("gitlab_get_mr", args(R"("projectId":7,"mrIid":1)"))["state"], "");

  self_.script("GET", "/projects/grp%2Fx",
               {200, R"({"id":"12","description":null,"name":"x","web_url":""})", {}, {}});
  auto project = ok("gitlab_get_project_by_path", args(R"("path":"grp/x")"));
  EXPECT_EQ(project["id"], 0);
  EXPECT_TRUE(project["description"].is_null());
  EXPECT_TRUE(project["default_branch"].is_null());
  EXPECT_EQ(project["web_url"], "");

  self_.script("GET", "/projects/7/merge_requests/1/notes",
               {200, R"([{"id":1,"body":"merged","system":true,"author":null},"odd"])", {}, {}});
  auto notes = ok("gitlab_list_mr_notes", args(R"("projectId":7,"mrIid":1)"));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]["system"], true);
  EXPECT_EQ(notes[0]["author_name"], "");
  EXPECT_TRUE(notes[0]["updated_at"].is_null());
  EXPECT_EQ(notes[1]["id"], 0);

  self_.script("GET", "/projects/7/issues",
               {200, R"([{"id":-1,"labels":null,"description":null}])", {}, {}});
  auto issues = ok("gitlab_list_issues", args(R"("projectId":7)"));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0]["state"], "opened");
  EXPECT_EQ(issues[0]["updated_at"], "");
  EXPECT_EQ(issues[0]["labels"], json::array());
  EXPECT_FALSE(issues[0].contains("author_name"));

  self_.script("GET", "/projects/7/pipelines/9/jobs",
               {200,
                R"([{"id":1,"duration":12},{"id":2,"duration":null,"status":""},{"duration":-2}])",
                {},
                {}});
  auto jobs = ok("gitlab_list_pipeline_jobs", args(R"("projectId":7,"pipelineId":9)"));
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_TRUE(jobs[0]["duration"].is_number_float());
  EXPECT_EQ(jobs[0]["duration"].get<double>(), 12.0);
  EXPECT_EQ(jobs[0]["status"], "unknown");
  EXPECT_EQ(jobs[0]["allow_failure"], false);
  EXPECT_TRUE(jobs[1]["duration"].is_null());
  EXPECT_EQ(jobs[1]["status"], "");
  EXPECT_EQ(jobs[2]["duration"].get<double>(), -2.0);
}

TEST_F(GitlabCommands, ListsThePageShowsWholeFollowTheServersPagesToTheBound) {
  for (int i = 0; i < 250; ++i)
    self_.add_mr(7, {{"updated_at", "2026-12-" + std::string(i % 28 < 9 ? "0" : "") +
                                        std::to_string(i % 28 + 1) + "T00:00:00Z"}});
  auto mrs = ok("gitlab_list_mrs", args(R"("projectId":7,"state":"all")"));
  EXPECT_EQ(mrs.size(), 250u);
  for (std::size_t i = 1; i < mrs.size(); ++i)
    EXPECT_GE(mrs[i - 1]["updated_at"].get<std::string>(), mrs[i]["updated_at"].get<std::string>());
  for (const auto& m : mrs) EXPECT_FALSE(m.contains("list_cut"));
  const std::string list =
      "/gl/api/v4/projects/7/merge_requests?state=all&order_by=updated_at&"
      "sort=desc&per_page=100";
  auto targets = [&] {
    std::vector<std::string> out;
    for (const auto& s : self_.seen()) out.push_back(s.target);
    self_.forget();
    return out;
  };
  EXPECT_EQ(targets(), (std::vector<std::string>{list, list + "&page=2", list + "&page=3"}));

  // Notes, issues and a pipeline's jobs follow the pages the same way.
  for (int i = 0; i < 130; ++i) self_.add_note(7, 1, {{"body", "n" + std::to_string(i)}});
  auto notes = ok("gitlab_list_mr_notes", args(R"("projectId":7,"mrIid":1)"));
  ASSERT_EQ(notes.size(), 130u);
  EXPECT_EQ(notes[129]["body"], "n129");
  const std::string note_list =
      "/gl/api/v4/projects/7/merge_requests/1/notes?sort=asc&per_page=100";
  EXPECT_EQ(targets(), (std::vector<std::string>{note_list, note_list + "&page=2"}));
  for (int i = 0; i < 101; ++i) self_.add_issue(7, {});
  EXPECT_EQ(ok("gitlab_list_issues", args(R"("projectId":7)")).size(), 101u);
  EXPECT_EQ(targets().size(), 2u);
  auto& pipeline = self_.add_pipeline(7, {{"ref", "main"}, {"status", "failed"}});
  uint64_t id = pipeline["id"];
  self_.add_jobs(id, 240);
  auto jobs =
      ok("gitlab_list_pipeline_jobs", args(R"("projectId":7,"pipelineId":)" + std::to_string(id)));
  EXPECT_EQ(jobs.size(), 240u);
  const std::string job_list =
      "/gl/api/v4/projects/7/pipelines/" + std::to_string(id) + "/jobs?per_page=100";
  EXPECT_EQ(targets(),
            (std::vector<std::string>{job_list, job_list + "&page=2", job_list + "&page=3"}));

  // The bound: a thousand are whole; more, and the last one says the list goes on.
  for (int i = 250; i < 1000; ++i) self_.add_mr(7, {});
  mrs = ok("gitlab_list_mrs", args(R"("projectId":7,"state":"all")"));
  ASSERT_EQ(mrs.size(), 1000u);
  EXPECT_FALSE(mrs.back().contains("list_cut"));
  EXPECT_EQ(targets().size(), 10u);
  for (int i = 0; i < 5; ++i) self_.add_mr(7, {});
  mrs = ok("gitlab_list_mrs", args(R"("projectId":7,"state":"all")"));
  ASSERT_EQ(mrs.size(), 1000u);
  EXPECT_EQ(mrs.back()["list_cut"], true);
  EXPECT_FALSE(mrs[998].contains("list_cut"));
  EXPECT_EQ(targets().size(), 10u);
  // The newest N stay N: the pipelines of a merge request and of a ref are one page.
  self_.forget();
  for (int i = 0; i < 30; ++i) self_.add_pipeline(7, {}, 1);
  EXPECT_EQ(ok("gitlab_get_mr_pipelines", args(R"("projectId":7,"mrIid":1)")).size(), 20u);
  EXPECT_EQ(targets().size(), 1u);
}

TEST_F(GitlabCommands, ANextPageAddressMustStayOnTheServer) {
  // Keyset paging names the next page only by its Link address.
  const std::string notes = "/projects/7/merge_requests/1/notes";
  self_.script("GET", notes,
               {200,
                R"([{"id":1,"body":"first"}])",
                {{"Link", "<" + self_.base() + "/api/v4/keyset/notes?cursor=a%2Bb>; rel=\"next\""}},
                {}});
  self_.script("GET", "/keyset/notes", {200, R"([{"id":2,"body":"second"}])", {}, {}});
  auto got = ok("gitlab_list_mr_notes", args(R"("projectId":7,"mrIid":1)"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1]["body"], "second");
  auto seen = self_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/gl/api/v4/keyset/notes?cursor=a%2Bb");
  EXPECT_EQ(seen[1].header("private-token"), kToken);

  // Elsewhere: another origin, or this origin outside the API; nothing is sent there.
  for (const std::string& next :
       {public_.base() + "/api/v4/keyset/notes", public_.server().other_origin_url("/gl/api/v4/x"),
        self_.server().base() + "/api/v4/keyset/notes", self_.base() + "/api/v4x/notes",
        std::string("/gl/api/v4/keyset/notes")}) {
    SCOPED_TRACE(next);
    self_.script("GET", notes,
                 {200, R"([{"id":1}])", {{"Link", "<" + next + ">; rel=\"next\""}}, {}});
    self_.forget();
    auto text = fails("gitlab_list_mr_notes", args(R"("projectId":7,"mrIid":1)"));
    EXPECT_EQ(text.rfind("GitLab API error: the next page is not on this server: ", 0), 0u) << text;
    EXPECT_EQ(self_.seen().size(), 1u);
  }
  EXPECT_TRUE(public_.seen().empty());
  // A server that names a page again gets no more requests for it: a repeated X-Next-Page, or
  // a Link back to a page already read, ends the list, said to be cut.
  self_.script("GET", notes, {200, R"([{"id":1}])", {{"X-Next-Page", "2"}}, {}});
  self_.forget();
  auto repeated = ok("gitlab_list_mr_notes", args(R"("projectId":7,"mrIid":1)"));
  EXPECT_EQ(repeated.size(), 2u);
  EXPECT_EQ(repeated.back()["list_cut"], true);
  EXPECT_EQ(self_.seen().size(), 2u);
  self_.script("GET", notes,
               {200,
                R"([{"id":1}])",
                {{"Link", "<" + self_.base() + "/api/v4/keyset/notes?cursor=a>; rel=\"next\""}},
                {}});
  self_.script("GET", "/keyset/notes",
               {200,
                R"([{"id":2}])",
                {{"Link", "<" + self_.base() + "/api/v4/keyset/notes?cursor=a>; rel=\"next\""}},
                {}});
  self_.forget();
  auto looped = ok("gitlab_list_mr_notes", args(R"("projectId":7,"mrIid":1)"));
  EXPECT_EQ(looped.size(), 2u);
  EXPECT_EQ(looped.back()["list_cut"], true);
  EXPECT_EQ(self_.seen().size(), 2u);
  // A page number is taken only as digits.
  self_.script("GET", notes, {200, R"([{"id":1}])", {{"X-Next-Page", "2&private_token=x"}}, {}});
  self_.forget();
  EXPECT_EQ(ok("gitlab_list_mr_notes", args(R"("projectId":7,"mrIid":1)")).size(), 1u);
  EXPECT_EQ(self_.seen().size(), 1u);
}

TEST_F(GitlabCommands, CiStatusTakesTheNewestPipelineAndSurvivesItsJobs) {
  EXPECT_EQ(ok("gitlab_get_ci_status", args(R"("projectId":7,"refName":"main")")),
            json::parse(R"({"state":"unknown","total_count":0,"pipelines":[],"jobs":[]})"));
  EXPECT_EQ(self_.seen().size(), 1u);
  self_.forget();

  self_.add_pipeline(7, {{"status", "failed"}});
  self_.add_pipeline(7, {{"status", "success"}, {"ref", "other"}});
  self_.add_pipeline(7, {{"status", "success"}});
  uint64_t newest = self_.add_pipeline(7, {{"status", "running"}})["id"];
  self_.add_jobs(newest, 3, "running");
  auto s = ok("gitlab_get_ci_status", args(R"("projectId":7,"refName":"main")"));
  EXPECT_EQ(s["state"], "running");
  EXPECT_EQ(s["pipelines"].size(), 3u);
  EXPECT_EQ(s["pipelines"][0]["id"], newest);
  EXPECT_EQ(s["total_count"], 3);
  EXPECT_EQ(s["jobs"].size(), 3u);

  self_.script("GET", "/projects/7/pipelines/" + std::to_string(newest) + "/jobs",
               {404, R"({"message":"404 Not found"})", {}, {}});
  s = ok("gitlab_get_ci_status", args(R"("projectId":7,"refName":"main")"));
  EXPECT_EQ(s["state"], "running");
  EXPECT_EQ(s["pipelines"].size(), 3u);
  EXPECT_EQ(s["total_count"], 0);
  EXPECT_EQ(s["jobs"], json::array());
}

TEST_F(GitlabCommands, FailuresKeepTheirTexts) {
  const std::string long_ascii(2000, 'x');
  // 499 ASCII bytes then a two-byte character: a cut at 500 bytes would split it.
  const std::string split_utf8 = std::string(499, 'a') + "\xC3\xA9" + "tail";
  const std::string path = "/projects/7/merge_requests/1";
  struct Case {
    const char* name;
    Reply reply;
    std::string want;  // whole text, or its start when `prefix`
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {"401",
       {401, R"({"message":"401 Unauthorized"})", {}, {}},
       R"(GitLab API error: Status 401 Unauthorized: {"message":"401 Unauthorized"})"},
      {"403",
       {403, R"({"message":"403 Forbidden"})", {}, {}},
       R"(GitLab API error: Status 403 Forbidden: {"message":"403 Forbidden"})"},
      {"429 is not retried",
       {429, "slow down", {{"Retry-After", "1"}}, {}},
       "GitLab API error: Status 429 Too Many Requests: slow down"},
      {"5xx whole 500 bytes",
       {502, long_ascii, {}, {}},
       "GitLab API error: Status 502 Bad Gateway: " + long_ascii.substr(0, 500)},
      {"a cut keeps whole characters",
       {500, split_utf8, {}, {}},
       "GitLab API error: Status 500 Internal Server Error: " + std::string(499, 'a')},
      {"unknown code",
       {599, "odd", {}, {}},
       "GitLab API error: Status 599 <unknown status code>: odd"},
      {"not JSON shows 200 bytes",
       {200, long_ascii, {}, {}},
       "GitLab API error: Invalid JSON (",
       true},
      {"empty success", {204, "", {}, {}}, "GitLab API error: Invalid JSON (", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    self_.script("GET", path, c.reply);
    self_.forget();
    auto text = fails("gitlab_get_mr", args(R"("projectId":7,"mrIid":1)"));
    if (c.prefix)
      EXPECT_EQ(text.rfind(c.want, 0), 0u) << text;
    else
      EXPECT_EQ(text, c.want);
    EXPECT_EQ(self_.seen().size(), 1u) << "nothing is retried";
  }
  self_.script("GET", path, {200, long_ascii, {}, {}});
  auto text = fails("gitlab_get_mr", args(R"("projectId":7,"mrIid":1)"));
  EXPECT_EQ(text.substr(text.size() - 202), ": " + long_ascii.substr(0, 200));
  self_.script("GET", path, {204, "", {}, {}});
  text = fails("gitlab_get_mr", args(R"("projectId":7,"mrIid":1)"));
  EXPECT_EQ(text.substr(text.size() - 2), ": ");

  // A list answered with an object.
  self_.script("GET", "/projects/7/issues", {200, R"({"message":"no"})", {}, {}});
  EXPECT_EQ(fails("gitlab_list_issues", args(R"("projectId":7)"))
                .rfind("GitLab API error: Invalid JSON (", 0),
            0u);

  // A chain of six redirects is one too many.
  for (int i = 0; i < 6; ++i)
    self_.script(
        "GET", "/hop" + std::to_string(i),
        {302, "", {{"Location", self_.base() + "/api/v4/hop" + std::to_string(i + 1)}}, {}});
  self_.script("GET", path, {302, "", {{"Location", self_.base() + "/api/v4/hop0"}}, {}});
  EXPECT_EQ(fails("gitlab_get_mr", args(R"("projectId":7,"mrIid":1)")).rfind("Request error: ", 0),
            0u);
}

TEST_F(GitlabCommands, CredentialsStayWithTheirServer) {
  // No token: no request anywhere.
  const std::string Q = profile("Q");
  EXPECT_EQ(fails("gitlab_list_mrs", R"({"profileId":")" + Q + R"(","projectId":7})"),
            "GitLab token not configured. Add your PAT in the profile settings.");
  EXPECT_TRUE(self_.seen().empty());
  EXPECT_TRUE(public_.seen().empty());

  // A token without a server talks to the public service.
  ok("save_gitlab_token",
     R"({"profileId":")" + Q + R"(","token":"glpat-public-Other","gitlabUsername":"t"})");
  public_.project(7);
  ok("gitlab_list_mrs", R"({"profileId":")" + Q + R"(","projectId":7})");
  ASSERT_EQ(public_.seen().size(), 1u);
  EXPECT_EQ(public_.seen()[0].header("private-token"), "glpat-public-Other");
  EXPECT_TRUE(self_.seen().empty());

  // A redirect off the server's origin is not followed, whatever the method: neither the
  // request nor its body (a merge request, a note) reaches the other server, and its answer is
  // never taken for the provider's.
  StrayServer other(R"({"id":1,"iid":99})");
  struct Away {
    const char* method;
    const char* path;
    int status;
    const char* command;
    std::string rest;
  };
  const std::vector<Away> aways = {
      {"GET", "/projects/7/merge_requests/1", 302, "gitlab_get_mr", R"("projectId":7,"mrIid":1)"},
      {"POST", "/projects/7/merge_requests", 307, "gitlab_create_mr",
       R"("projectId":7,"input":{"source_branch":"f","target_branch":"main","title":"T","description":"D"})"},
      {"POST", "/projects/7/merge_requests/1/notes", 308, "gitlab_create_mr_note",
       R"("projectId":7,"mrIid":1,"body":"a note")"},
  };
  for (const auto& a : aways) {
    for (const std::string& to : {other.url("/moved"), other.other_origin_url("/moved"),
                                  self_.server().other_origin_url("/moved")}) {
      SCOPED_TRACE(std::string(a.command) + " to " + to);
      self_.forget();
      self_.script(a.method, a.path, {a.status, "", {{"Location", to}}, {}});
      auto e = fails(a.command, args(a.rest));
      EXPECT_NE(e.find("another origin"), std::string::npos) << e;
      EXPECT_EQ(e.find(kToken), std::string::npos) << e;
      EXPECT_EQ(self_.seen().size(), 1u);
    }
  }
  EXPECT_EQ(other.requests(), std::vector<std::string>{});
  self_.clear_scripts();

  // A token never goes out over plain http off loopback, and an empty server address is no
  // address; neither sends anything.
  struct Base {
    const char* base;
    const char* says;
  };
  for (const Base& b : std::vector<Base>{{"http://gitlab.example.invalid", "https only"},
                                         {"", "not an http or https address"}}) {
    SCOPED_TRACE(b.base);
    const std::string S = profile(std::string("S") + (*b.base ? "1" : "2"));
    ok("save_gitlab_token", R"({"profileId":")" + S +
                                R"(","token":"glpat-Plain5","gitlabUsername":"t",)"
                                R"("baseUrl":")" +
                                b.base + R"("})");
    auto text = fails("gitlab_get_user", R"({"profileId":")" + S + R"("})");
    EXPECT_EQ(text.rfind("Request error: ", 0), 0u) << text;
    EXPECT_NE(text.find(b.says), std::string::npos) << text;
  }

  // A token holding a line break goes out empty and the server's refusal is the answer.
  const std::string R = profile("R");
  ok("save_gitlab_token", R"({"profileId":")" + R +
                              R"(","token":"bad\ntoken","gitlabUsername":"t",)"
                              R"("baseUrl":")" +
                              self_.base() + R"("})");
  self_.forget();
  EXPECT_EQ(fails("gitlab_get_user", R"({"profileId":")" + R + "\"}"),
            R"(GitLab API error: Status 401 Unauthorized: {"message":"401 Unauthorized"})");
  // The fake's parser drops a header without a value, so only its value can be checked.
  ASSERT_EQ(self_.seen().size(), 1u);
  EXPECT_EQ(self_.seen()[0].header("private-token"), "");
}

// Every command's requests against a recorded form: method, raw target under "/gl/api/v4", body
// and the headers that matter, as GitLab's REST v4 reference spells them.
TEST_F(GitlabCommands, EachCommandSendsTheRequestsOfTheReference) {
  struct Sent {
    std::string method;
    std::string target;   // after "/gl/api/v4"
    json body = nullptr;  // null: none
  };
  self_.add_mr(7, {{"head_pipeline", {{"id", 5}, {"status", "running"}}}});
  self_.add_mr(7, {});
  const uint64_t pipeline_id = self_.add_pipeline(7, {{"ref", "main"}}, 1)["id"];
  self_.add_jobs(pipeline_id, 2);
  const std::string pipeline = std::to_string(pipeline_id);
  const std::string mr = "/projects/7/merge_requests";
  struct Case {
    const char* command;
    json args;  // beside profileId
    std::vector<Sent> sent;
    std::function<void()> arrange = [] {};
  };
  const std::vector<Case> cases = {
      {"gitlab_validate_token",
       {{"token", kToken}, {"baseUrl", self_.base()}, {"profileId", nullptr}},
       {{"GET", "/user"}}},
      {"gitlab_get_user", json::object(), {{"GET", "/user"}}},
      {"gitlab_list_projects",
       {{"perPage", 100}},
       {{"GET", "/projects?membership=true&page=1&per_page=100"}}},
      {"gitlab_get_project_by_path",
       {{"path", "grp/sub/app"}},
       {{"GET", "/projects/grp%2Fsub%2Fapp"}}},
      {"gitlab_list_mrs",
       {{"projectId", 7}, {"state", "opened"}},
       {{"GET", mr + "?state=opened&order_by=updated_at&sort=desc&per_page=100"}}},
      {"gitlab_get_mr", {{"projectId", 7}, {"mrIid", 1}}, {{"GET", mr + "/1"}}},
      {"gitlab_create_mr",
       {{"projectId", 7},
        {"input", {{"source_branch", "f"}, {"target_branch", "main"}, {"title", "T"}}}},
       {{"POST", mr,
         json{{"source_branch", "f"},
              {"target_branch", "main"},
              {"title", "T"},
              {"description", ""},
              {"remove_source_branch", false},
              {"squash", false}}}}},
      {"gitlab_merge_mr",
       {{"projectId", 7}, {"mrIid", 1}, {"squash", true}, {"mergeWhenPipelineSucceeds", true}},
       {{"GET", "/metadata"},
        {"PUT", mr + "/1/merge", json{{"squash", true}, {"auto_merge", true}}}}},
      {"gitlab_merge_mr",
       {{"projectId", 7}, {"mrIid", 1}, {"mergeWhenPipelineSucceeds", true}},
       {{"GET", "/metadata"},
        {"PUT", mr + "/1/merge", json{{"squash", false}, {"merge_when_pipeline_succeeds", true}}}},
       [&] { self_.set_version("17.10.4-ee"); }},
      {"gitlab_merge_mr",
       {{"projectId", 7}, {"mrIid", 2}},
       {{"PUT", mr + "/2/merge", json{{"squash", false}}}}},
      {"gitlab_close_mr",
       {{"projectId", 7}, {"mrIid", 1}},
       {{"PUT", mr + "/1", json{{"state_event", "close"}}}}},
      {"gitlab_list_mr_notes",
       {{"projectId", 7}, {"mrIid", 1}},
       {{"GET", mr + "/1/notes?sort=asc&per_page=100"}}},
      {"gitlab_create_mr_note",
       {{"projectId", 7}, {"mrIid", 1}, {"body", "Looks good"}},
       {{"POST", mr + "/1/notes", json{{"body", "Looks good"}}}}},
      {"gitlab_list_issues",
       {{"projectId", 7}, {"state", "closed"}},
       {{"GET", "/projects/7/issues?state=closed&order_by=updated_at&sort=desc&per_page=100"}}},
      {"gitlab_get_ci_status",
       {{"projectId", 7}, {"refName", "main"}},
       {{"GET", "/projects/7/pipelines?ref=main&per_page=5&order_by=id&sort=desc"},
        {"GET", "/projects/7/pipelines/" + pipeline + "/jobs?per_page=100"}}},
      {"gitlab_get_mr_pipelines", {{"projectId", 7}, {"mrIid", 1}}, {{"GET", mr + "/1/pipelines"}}},
      {"gitlab_list_pipeline_jobs",
       {{"projectId", 7}, {"pipelineId", pipeline_id}},
       {{"GET", "/projects/7/pipelines/" + pipeline + "/jobs?per_page=100"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    self_.set_version("18.2.1-ee");
    self_.forget();
    c.arrange();
    json args = {{"profileId", P}};
    for (auto& [k, v] : c.args.items()) args[k] = v;
    if (args["profileId"].is_null()) args.erase("profileId");
    auto reply = h_.invoke(c.command, args.dump());
    EXPECT_TRUE(reply.ok) << reply.body;
    auto got = self_.seen();
    ASSERT_EQ(got.size(), c.sent.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(c.sent[i].target);
      EXPECT_EQ(got[i].method, c.sent[i].method);
      EXPECT_EQ(got[i].target, "/gl/api/v4" + c.sent[i].target);
      EXPECT_EQ(got[i].header("private-token"), kToken);
      EXPECT_EQ(got[i].header("content-type"), "application/json");
      EXPECT_FALSE(got[i].has("authorization"));
      if (c.sent[i].body.is_null()) {
        EXPECT_EQ(got[i].body, "");
      } else {
        EXPECT_EQ(json::parse(got[i].body, nullptr, false), c.sent[i].body);
      }
    }
  }
  EXPECT_TRUE(public_.seen().empty()) << "the self-hosted token went to the public service";
}

}  // namespace
}  // namespace sarovel::test
