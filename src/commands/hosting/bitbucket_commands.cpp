// Bitbucket workspaces, repositories, pull requests, comments, pipelines and issues for the
// page. Each command builds the profile's client, sends its request and answers with the records
// read. Lists the page shows whole (workspaces, repositories, a pull request's comments, a
// pipeline's steps) follow Bitbucket's pages up to the bound; those it shows as the newest few
// (pull requests, issues, pipelines) are one page. A merge or decline that Bitbucket answers
// with a task takes a few requests.
#include "app/command_families.h"
#include "models/bitbucket.h"
#include "services/hosting/bitbucket_client.h"
#include "services/hosting/request.h"

namespace {

using nlohmann::json;
using sarovel::Result;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace models = sarovel::models;
using namespace sarovel::services::hosting;

template <class T, class F>
Outcome values_of(const Result<json>& r, F reader) {
  if (!r) return ipc::fail(r.error());
  std::vector<T> out;
  for (const auto& v : bitbucket_values(*r)) out.push_back(reader(v));
  return ipc::ok(out);
}

// The whole list read, its last record marked when Bitbucket holds more.
template <class T, class F>
Outcome whole_list(const Result<BitbucketPages>& r, F reader) {
  if (!r) return ipc::fail(r.error());
  std::vector<T> out;
  for (const auto& v : r->values) out.push_back(reader(v));
  if (r->cut && !out.empty()) out.back().list_cut = true;
  return ipc::ok(out);
}

// "/repositories/{workspace}/{slug}" of the call, each one segment.
std::string repo_path(Call& c) {
  auto workspace = c.arg<std::string>("workspace");
  auto slug = c.arg<std::string>("repoSlug");
  return "/repositories/" + percent_encode(workspace) + "/" + percent_encode(slug);
}
std::string pr_path(Call& c) {
  auto repo = repo_path(c);
  return repo + "/pullrequests/" + std::to_string(c.arg<uint64_t>("prId"));
}

void register_bitbucket_commands(ipc::Registry& r) {
  r.async("bitbucket_list_workspaces", [](Call& c) -> Outcome {
    auto bb = bitbucket_client_for_profile(c.arg<std::string>("profileId"));
    if (!bb) return ipc::fail(bb.error());
    return whole_list<models::BitbucketWorkspace>(
        c.blocking([&] { return bitbucket_get_pages(*bb, "/user/workspaces?pagelen=100"); }),
        read_bitbucket_workspace);
  });
  r.async("bitbucket_list_workspace_repos", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto workspace = c.arg<std::string>("workspace");
    auto bb = bitbucket_client_for_profile(profile);
    if (!bb) return ipc::fail(bb.error());
    auto repos = c.blocking([&] {
      if (workspace == "__all__") return bitbucket_member_repositories(*bb);
      return bitbucket_get_pages(
          *bb, "/repositories/" + percent_encode(workspace) + "?role=member&pagelen=100");
    });
    return whole_list<models::BitbucketRepository>(repos, read_bitbucket_repository);
  });
  r.async("bitbucket_get_repository", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto path = repo_path(c);
    auto bb = bitbucket_client_for_profile(profile);
    if (!bb) return ipc::fail(bb.error());
    auto v = c.blocking([&] { return bitbucket_get(*bb, path); });
    if (!v) return ipc::fail(v.error());
    return ipc::ok(read_bitbucket_repository(*v));
  });

  r.async("bitbucket_list_prs", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto path = repo_path(c);
    auto state = c.opt<std::string>("state").value_or("OPEN");
    auto bb = bitbucket_client_for_profile(profile);
    if (!bb) return ipc::fail(bb.error());
    path += "/pullrequests?state=" + percent_encode(state) + "&pagelen=50";
    return values_of<models::BitbucketPullRequest>(
        c.blocking([&] { return bitbucket_get(*bb, path); }), read_bitbucket_pull_request);
  });
  r.async("bitbucket_get_pr", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto path = pr_path(c);
    auto bb = bitbucket_client_for_profile(profile);
    if (!bb) return ipc::fail(bb.error());
    auto v = c.blocking([&] { return bitbucket_get(*bb, path); });
    if (!v) return ipc::fail(v.error());
    return ipc::ok(read_bitbucket_pull_request(*v));
  });
  r.async("bitbucket_create_pr", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto path = repo_path(c) + "/pullrequests";
    auto input = c.arg<models::CreateBitbucketPrInput>("input");
    auto bb = bitbucket_client_for_profile(profile);
    if (!bb) return ipc::fail(bb.error());
    json reviewers = json::array();
    for (const auto& r : input.reviewers) {
      auto reviewer = bitbucket_reviewer(r);
      if (!reviewer) return ipc::fail(reviewer.error());
      reviewers.push_back(std::move(*reviewer));
    }
    json body = {{"close_source_branch", input.close_source_branch},
                 {"description", input.description.value_or("")},
                 {"destination", {{"branch", {{"name", input.destination_branch}}}}},
                 {"reviewers", reviewers},
                 {"source", {{"branch", {{"name", input.source_branch}}}}},
                 {"title", input.title}};
    auto v = c.blocking([&] { return bitbucket_post_json(*bb, path, body); });
    if (!v) return ipc::fail(v.error());
    return ipc::ok(read_bitbucket_pull_request(v->value));
  });

  r.async("bitbucket_merge_pr", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto path = pr_path(c);
    json body = {{"close_source_branch", c.opt<bool>("closeSource").value_or(false)},
                 {"merge_strategy", c.opt<std::string>("mergeStrategy").value_or("merge_commit")}};
    auto bb = bitbucket_client_for_profile(profile);
    if (!bb) return ipc::fail(bb.error());
    return ipc::reply(c.blocking([&] { return bitbucket_pr_action(*bb, path, true, body); }));
  });
  r.async("bitbucket_decline_pr", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto path = pr_path(c);
    auto bb = bitbucket_client_for_profile(profile);
    if (!bb) return ipc::fail(bb.error());
    return ipc::reply(c.blocking([&] { return bitbucket_pr_action(*bb, path, false, json()); }));
  });
  r.async("bitbucket_approve_pr", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto path = pr_path(c) + "/approve";
    auto bb = bitbucket_client_for_profile(profile);
    if (!bb) return ipc::fail(bb.error());
    auto v = c.blocking([&] { return bitbucket_post(*bb, path); });
    if (!v) return ipc::fail(v.error());
    return ipc::ok();
  });
  r.async("bitbucket_unapprove_pr", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto path = pr_path(c) + "/approve";
    auto bb = bitbucket_client_for_profile(profile);
    if (!bb) return ipc::fail(bb.error());
    return ipc::reply(c.blocking([&] { return bitbucket_delete(*bb, path); }));
  });

  r.async("bitbucket_list_pr_comments", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto path = pr_path(c) + "/comments?pagelen=100";
    auto bb = bitbucket_client_for_profile(profile);
    if (!bb) return ipc::fail(bb.error());
    return whole_list<models::BitbucketComment>(
        c.blocking([&] { return bitbucket_get_pages(*bb, path); }), read_bitbucket_comment);
  });
  r.async("bitbucket_create_pr_comment", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto path = pr_path(c) + "/comments";
    json body = {{"content", {{"raw", c.arg<std::string>("body")}}}};
    auto bb = bitbucket_client_for_profile(profile);
    if (!bb) return ipc::fail(bb.error());
    auto v = c.blocking([&] { return bitbucket_post_json(*bb, path, body); });
    if (!v) return ipc::fail(v.error());
    return ipc::ok(read_bitbucket_comment(v->value));
  });

  r.async("bitbucket_get_ci_status", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto workspace = c.arg<std::string>("workspace");
    auto slug = c.arg<std::string>("repoSlug");
    auto bb = bitbucket_client_for_profile(profile);
    if (!bb) return ipc::fail(bb.error());
    return ipc::reply(c.blocking([&]() -> Result<models::BitbucketCiStatus> {
      auto v =
          bitbucket_get(*bb, "/repositories/" + percent_encode(workspace) + "/" +
                                 percent_encode(slug) + "/pipelines?sort=-created_on&pagelen=5");
      if (!v) return v.take_error();
      models::BitbucketCiStatus s;
      for (const auto& p : bitbucket_values(*v)) s.pipelines.push_back(read_bitbucket_pipeline(p));
      if (s.pipelines.empty()) return s;
      s.state = s.pipelines.front().state_name;
      // The pipelines answer on their own when their steps cannot be read.
      if (auto steps =
              bitbucket_list_pipeline_steps(*bb, workspace, slug, s.pipelines.front().uuid))
        s.steps = std::move(*steps);
      s.total_count = s.steps.size();
      return s;
    }));
  });
  r.async("bitbucket_get_pipeline_steps", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto workspace = c.arg<std::string>("workspace");
    auto slug = c.arg<std::string>("repoSlug");
    auto uuid = c.arg<std::string>("pipelineUuid");
    auto bb = bitbucket_client_for_profile(profile);
    if (!bb) return ipc::fail(bb.error());
    return ipc::reply(
        c.blocking([&] { return bitbucket_list_pipeline_steps(*bb, workspace, slug, uuid); }));
  });

  r.async("bitbucket_list_issues", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto path = repo_path(c);
    auto state = c.opt<std::string>("state").value_or("new");
    auto bb = bitbucket_client_for_profile(profile);
    if (!bb) return ipc::fail(bb.error());
    path += state == "all"
                ? "/issues?sort=-created_on&pagelen=50"
                : "/issues?" + bitbucket_state_query(state) + "&sort=-created_on&pagelen=50";
    return values_of<models::BitbucketIssue>(c.blocking([&] { return bitbucket_get(*bb, path); }),
                                             read_bitbucket_issue);
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_bitbucket_commands)
