// Every GitLab command's requests against a recorded form: method, raw target under the
// self-hosted server's "/gl/api/v4", body and the headers that matter, as GitLab's REST v4
// reference spells them. One table, so a change to any request shows here beside the others.
#include <functional>
#include <string>
#include <vector>

#include "commands/accounts/keyring_fixture.h"
#include "support/gitlab_fake.h"

namespace sarovel::test {
namespace {

using nlohmann::json;

constexpr const char* kToken = "glpat-table-Token3";

struct Sent {
  std::string method;
  std::string target;   // after "/gl/api/v4"
  json body = nullptr;  // null: none
};

class GitlabRequests : public KeyringFixture {
 protected:
  void SetUp() override {
    KeyringFixture::SetUp();
    if (IsSkipped()) return;
    env_.set("SAROVEL_GITLAB_BASE_URL", public_.base());
    P = profile("P");
    ok("save_gitlab_token", R"({"profileId":")" + P + R"(","token":")" + kToken +
                                R"(","gitlabUsername":"tanuki","baseUrl":")" + self_.base() +
                                R"("})");
    self_.project(7);
    self_.add_mr(7, {{"head_pipeline", {{"id", 5}, {"status", "running"}}}});
    self_.add_mr(7, {});
    uint64_t pipeline = self_.add_pipeline(7, {{"ref", "main"}}, 1)["id"];
    self_.add_jobs(pipeline, 2);
    pipeline_ = std::to_string(pipeline);
  }

  GitlabFake self_{"/gl", kToken};
  GitlabFake public_{"", "glpat-public-Other"};
  std::string P, pipeline_;
};

TEST_F(GitlabRequests, EachCommandSendsTheRequestsOfTheReference) {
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
        {"GET", "/projects/7/pipelines/" + pipeline_ + "/jobs?per_page=100"}}},
      {"gitlab_get_mr_pipelines", {{"projectId", 7}, {"mrIid", 1}}, {{"GET", mr + "/1/pipelines"}}},
      {"gitlab_list_pipeline_jobs",
       {{"projectId", 7}, {"pipelineId", std::stoull(pipeline_)}},
       {{"GET", "/projects/7/pipelines/" + pipeline_ + "/jobs?per_page=100"}}},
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
