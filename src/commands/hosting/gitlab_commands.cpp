// GitLab projects, merge requests, notes, issues and pipelines for the page. Each command
// builds the profile's client, sends its request (a list the page shows whole follows the
// server's pages; the CI status reads the jobs too; a merge that waits for the pipeline asks the
// server's version first) and answers with the records read from GitLab's reply.
#include "app/command_families.h"
#include "db/database.h"
#include "models/gitlab.h"
#include "services/hosting/gitlab_client.h"

namespace {

using nlohmann::json;
using sarovel::Result;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace models = sarovel::models;
using namespace sarovel::services::hosting;

std::string num(uint64_t n) { return std::to_string(n); }

template <class T, class F>
Outcome list_of(const Result<std::vector<json>>& r, F reader) {
  if (!r) return ipc::fail(r.error());
  std::vector<T> out;
  out.reserve(r->size());
  for (const auto& v : *r) out.push_back(reader(v));
  return ipc::ok(out);
}

// A list read whole: its last record says when the bound cut it.
template <class T, class F>
Outcome whole_list_of(const Result<GitlabListed>& r, F reader) {
  if (!r) return ipc::fail(r.error());
  std::vector<T> out;
  out.reserve(r->items.size());
  for (const auto& v : r->items) out.push_back(reader(v));
  if (r->cut && !out.empty()) out.back().list_cut = true;
  return ipc::ok(out);
}

const std::string kPerPage = "&per_page=" + std::to_string(kGitlabPageSize);

template <class F>
Outcome one_of(const Result<json>& r, F reader) {
  if (!r) return ipc::fail(r.error());
  return ipc::ok(reader(*r));
}

// The client of the call's profile, or the reason there is none.
Result<GitlabClient> client(Call& c, const std::string& profile_id) {
  auto& db = c.state<Database>("db");
  return gitlab_client_for_profile(db, profile_id);
}

// Every command reads its arguments in the order of its table row, the profile first, so that a
// call missing several is told of the first one that row lists.
void register_gitlab_commands(ipc::Registry& r) {
  r.async("gitlab_list_projects", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    uint32_t page = c.opt<uint32_t>("page").value_or(1);
    uint32_t per_page = c.opt<uint32_t>("perPage").value_or(20);
    auto gl = client(c, profile);
    if (!gl) return ipc::fail(gl.error());
    auto path = "/projects?membership=true&page=" + num(page) + "&per_page=" + num(per_page);
    return list_of<models::GitlabProject>(c.blocking([&] { return gitlab_get_list(*gl, path); }),
                                          parse_gitlab_project);
  });
  r.async("gitlab_get_project_by_path", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto path = "/projects/" + percent_encode(c.arg<std::string>("path"));
    auto gl = client(c, profile);
    if (!gl) return ipc::fail(gl.error());
    return one_of(c.blocking([&] { return gitlab_get(*gl, path); }), parse_gitlab_project);
  });

  r.async("gitlab_list_mrs", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto project = c.arg<uint64_t>("projectId");
    auto state = c.opt<std::string>("state").value_or("opened");
    auto gl = client(c, profile);
    if (!gl) return ipc::fail(gl.error());
    auto path = "/projects/" + num(project) + "/merge_requests?state=" + percent_encode(state) +
                "&order_by=updated_at&sort=desc" + kPerPage;
    return whole_list_of<models::GitlabMergeRequest>(
        c.blocking([&] { return gitlab_get_all(*gl, path); }), parse_gitlab_merge_request);
  });
  r.async("gitlab_get_mr", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto project = c.arg<uint64_t>("projectId");
    auto mr = c.arg<uint64_t>("mrIid");
    auto path = "/projects/" + num(project) + "/merge_requests/" + num(mr);
    auto gl = client(c, profile);
    if (!gl) return ipc::fail(gl.error());
    return one_of(c.blocking([&] { return gitlab_get(*gl, path); }), parse_gitlab_merge_request);
  });
  r.async("gitlab_create_mr", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto project = c.arg<uint64_t>("projectId");
    auto path = "/projects/" + num(project) + "/merge_requests";
    auto input = c.arg<models::CreateGitlabMrInput>("input");
    auto gl = client(c, profile);
    if (!gl) return ipc::fail(gl.error());
    json body = {{"source_branch", input.source_branch},
                 {"target_branch", input.target_branch},
                 {"title", input.title},
                 {"description", input.description.value_or("")},
                 {"remove_source_branch", input.remove_source_branch},
                 {"squash", input.squash}};
    return one_of(c.blocking([&] { return gitlab_post(*gl, path, body); }),
                  parse_gitlab_merge_request);
  });
  r.async("gitlab_merge_mr", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto project = c.arg<uint64_t>("projectId");
    auto mr = c.arg<uint64_t>("mrIid");
    auto path = "/projects/" + num(project) + "/merge_requests/" + num(mr) + "/merge";
    bool squash = c.opt<bool>("squash").value_or(false);
    bool when_pipeline_succeeds = c.opt<bool>("mergeWhenPipelineSucceeds").value_or(false);
    // The head the page showed: GitLab refuses the merge when the branch has moved on since.
    auto sha = c.opt<std::string>("sha");
    auto gl = client(c, profile);
    if (!gl) return ipc::fail(gl.error());
    return one_of(c.blocking([&] {
      json body = {{"squash", squash}};
      if (sha && !sha->empty()) body["sha"] = *sha;
      if (when_pipeline_succeeds) {
        // A server before auto_merge ignores it and merges at once, so the flag it knows is
        // chosen from its version; a server that does not tell gets both, which every version
        // reads as "wait for the pipeline".
        auto knows = gitlab_knows_auto_merge(*gl);
        if (knows.value_or(true)) body["auto_merge"] = true;
        if (!knows.value_or(false)) body["merge_when_pipeline_succeeds"] = true;
      }
      return gitlab_put(*gl, path, body);
    }),
                  parse_gitlab_merge_request);
  });
  r.async("gitlab_close_mr", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto project = c.arg<uint64_t>("projectId");
    auto mr = c.arg<uint64_t>("mrIid");
    auto path = "/projects/" + num(project) + "/merge_requests/" + num(mr);
    auto gl = client(c, profile);
    if (!gl) return ipc::fail(gl.error());
    json body = {{"state_event", "close"}};
    return one_of(c.blocking([&] { return gitlab_put(*gl, path, body); }),
                  parse_gitlab_merge_request);
  });

  r.async("gitlab_list_mr_notes", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto project = c.arg<uint64_t>("projectId");
    auto mr = c.arg<uint64_t>("mrIid");
    auto path =
        "/projects/" + num(project) + "/merge_requests/" + num(mr) + "/notes?sort=asc" + kPerPage;
    auto gl = client(c, profile);
    if (!gl) return ipc::fail(gl.error());
    return whole_list_of<models::GitlabNote>(c.blocking([&] { return gitlab_get_all(*gl, path); }),
                                             parse_gitlab_note);
  });
  r.async("gitlab_create_mr_note", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto project = c.arg<uint64_t>("projectId");
    auto mr = c.arg<uint64_t>("mrIid");
    auto path = "/projects/" + num(project) + "/merge_requests/" + num(mr) + "/notes";
    json body = {{"body", c.arg<std::string>("body")}};
    auto gl = client(c, profile);
    if (!gl) return ipc::fail(gl.error());
    return one_of(c.blocking([&] { return gitlab_post(*gl, path, body); }), parse_gitlab_note);
  });
  r.async("gitlab_list_issues", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto project = c.arg<uint64_t>("projectId");
    auto state = c.opt<std::string>("state").value_or("opened");
    auto gl = client(c, profile);
    if (!gl) return ipc::fail(gl.error());
    auto path = "/projects/" + num(project) + "/issues?state=" + percent_encode(state) +
                "&order_by=updated_at&sort=desc" + kPerPage;
    return whole_list_of<models::GitlabIssue>(c.blocking([&] { return gitlab_get_all(*gl, path); }),
                                              parse_gitlab_issue);
  });

  r.async("gitlab_get_ci_status", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto project = c.arg<uint64_t>("projectId");
    auto ref = c.arg<std::string>("refName");
    auto gl = client(c, profile);
    if (!gl) return ipc::fail(gl.error());
    auto path = "/projects/" + num(project) + "/pipelines?ref=" + percent_encode(ref) +
                "&per_page=5&order_by=id&sort=desc";
    return ipc::reply(c.blocking([&]() -> Result<models::GitlabCiStatus> {
      auto list = gitlab_get_list(*gl, path);
      if (!list) return list.take_error();
      models::GitlabCiStatus s;
      for (const auto& p : *list) s.pipelines.push_back(parse_gitlab_pipeline(p));
      if (s.pipelines.empty()) return s;
      s.state = s.pipelines.front().status;
      // The pipelines answer on their own when their jobs cannot be read.
      if (auto jobs = gitlab_fetch_pipeline_jobs(*gl, project, s.pipelines.front().id))
        s.jobs = std::move(*jobs);
      s.total_count = s.jobs.size();
      return s;
    }));
  });
  r.async("gitlab_get_mr_pipelines", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto project = c.arg<uint64_t>("projectId");
    auto mr = c.arg<uint64_t>("mrIid");
    auto path = "/projects/" + num(project) + "/merge_requests/" + num(mr) + "/pipelines";
    auto gl = client(c, profile);
    if (!gl) return ipc::fail(gl.error());
    return list_of<models::GitlabPipeline>(c.blocking([&] { return gitlab_get_list(*gl, path); }),
                                           parse_gitlab_pipeline);
  });
  r.async("gitlab_list_pipeline_jobs", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    auto project = c.arg<uint64_t>("projectId");
    auto pipeline = c.arg<uint64_t>("pipelineId");
    auto gl = client(c, profile);
    if (!gl) return ipc::fail(gl.error());
    return ipc::reply(
        c.blocking([&] { return gitlab_fetch_pipeline_jobs(*gl, project, pipeline); }));
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_gitlab_commands)
