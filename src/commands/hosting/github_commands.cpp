// The GitHub commands of a profile: pull requests with their checks, issues with their
// comments, labels, milestones and assignees, and the organisations and repositories the
// account reaches. Each builds its own client from the profile's token and server.
#include "app/command_families.h"
#include "db/database.h"
#include "models/github.h"
#include "services/accounts/provider_credentials.h"
#include "services/hosting/github/github_service.h"

namespace {

using sarovel::Result;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace gh = sarovel::services::hosting::github;
namespace accounts = sarovel::services::accounts;

// The profile's client, or the command's failure: the credentials' text, or the reason the
// client cannot be built.
Result<gh::Client> client_for(Call& c) {
  auto& db = c.state<Database>("db");
  auto creds = accounts::github_credentials_for_profile(db, c.arg<std::string>("profileId"));
  if (!creds) return creds.take_error();
  auto client = gh::Client::create(creds->token, creds->base_url);
  if (!client)
    return sarovel::err("Error initializing GitHub service: GitHub API error: " + client.error());
  return client;
}

template <class F>
Outcome run(Call& c, const char* sentence, F&& op) {
  auto client = client_for(c);
  if (!client) return ipc::fail(client.error());
  auto r = c.blocking([&] { return op(*client); });
  if (!r) return ipc::fail(std::string(sentence) + ": GitHub API error: " + r.error());
  return ipc::ok(*r);
}

gh::Repo repo_of(Call& c) { return {c.arg<std::string>("owner"), c.arg<std::string>("repo")}; }

gh::Paging paging_of(Call& c) {
  gh::Paging p;
  p.page = c.opt<uint32_t>("page");
  if (auto per = c.opt<uint8_t>("perPage")) p.per_page = *per;
  return p;
}

void register_github_commands(ipc::Registry& r) {
  r.async("github_list_prs", [](Call& c) -> Outcome {
    auto repo = repo_of(c);
    auto state = gh::list_state(c.opt<std::string>("state"));
    return run(c, "Error listing pull requests",
               [&](const gh::Client& g) { return gh::list_pull_requests(g, repo, state); });
  });
  r.async("github_get_pr", [](Call& c) -> Outcome {
    auto repo = repo_of(c);
    auto n = c.arg<uint64_t>("number");
    return run(c, "Error getting pull request",
               [&](const gh::Client& g) { return gh::get_pull_request(g, repo, n); });
  });
  r.async("github_create_pr", [](Call& c) -> Outcome {
    auto repo = repo_of(c);
    auto input = c.arg<sarovel::models::CreatePullRequestInput>("input");
    return run(c, "Error creating pull request",
               [&](const gh::Client& g) { return gh::create_pull_request(g, repo, input); });
  });
  r.async("github_merge_pr", [](Call& c) -> Outcome {
    auto repo = repo_of(c);
    auto n = c.arg<uint64_t>("number");
    auto method = gh::merge_method(c.opt<std::string>("mergeMethod"));
    return run(c, "Error merging pull request",
               [&](const gh::Client& g) { return gh::merge_pull_request(g, repo, n, method); });
  });
  r.async("github_close_pr", [](Call& c) -> Outcome {
    auto repo = repo_of(c);
    auto n = c.arg<uint64_t>("number");
    return run(c, "Error closing pull request",
               [&](const gh::Client& g) { return gh::close_pull_request(g, repo, n); });
  });
  r.async("github_get_ci_status", [](Call& c) -> Outcome {
    auto repo = repo_of(c);
    auto ref = c.arg<std::string>("refName");
    return run(c, "Error getting CI status",
               [&](const gh::Client& g) { return gh::ci_status(g, repo, ref); });
  });

  r.async("github_list_issues", [](Call& c) -> Outcome {
    auto repo = repo_of(c);
    auto state = gh::list_state(c.opt<std::string>("state"));
    return run(c, "Error listing issues",
               [&](const gh::Client& g) { return gh::list_issues(g, repo, state); });
  });
  r.async("github_get_issue", [](Call& c) -> Outcome {
    auto repo = repo_of(c);
    auto n = c.arg<uint64_t>("number");
    return run(c, "Error getting issue",
               [&](const gh::Client& g) { return gh::get_issue(g, repo, n); });
  });
  r.async("github_close_issue", [](Call& c) -> Outcome {
    auto repo = repo_of(c);
    auto n = c.arg<uint64_t>("number");
    return run(c, "Error closing issue",
               [&](const gh::Client& g) { return gh::close_issue(g, repo, n); });
  });
  r.async("github_create_issue", [](Call& c) -> Outcome {
    auto repo = repo_of(c);
    gh::NewIssue in;
    in.title = c.arg<std::string>("title");
    in.body = c.opt<std::string>("body");
    in.labels = c.opt<std::vector<std::string>>("labels").value_or(std::vector<std::string>{});
    in.assignees =
        c.opt<std::vector<std::string>>("assignees").value_or(std::vector<std::string>{});
    in.milestone = c.opt<uint64_t>("milestone");
    return run(c, "Error creating issue",
               [&](const gh::Client& g) { return gh::create_issue(g, repo, in); });
  });
  r.async("github_list_labels", [](Call& c) -> Outcome {
    auto repo = repo_of(c);
    return run(c, "Error listing labels",
               [&](const gh::Client& g) { return gh::list_labels(g, repo); });
  });
  r.async("github_list_milestones", [](Call& c) -> Outcome {
    auto repo = repo_of(c);
    return run(c, "Error listing milestones",
               [&](const gh::Client& g) { return gh::list_milestones(g, repo); });
  });
  r.async("github_list_issue_comments", [](Call& c) -> Outcome {
    auto repo = repo_of(c);
    auto n = c.arg<uint64_t>("number");
    return run(c, "Error listing comments",
               [&](const gh::Client& g) { return gh::list_issue_comments(g, repo, n); });
  });
  r.async("github_add_issue_comment", [](Call& c) -> Outcome {
    auto repo = repo_of(c);
    auto n = c.arg<uint64_t>("number");
    auto body = c.arg<std::string>("body");
    return run(c, "Error adding comment",
               [&](const gh::Client& g) { return gh::add_issue_comment(g, repo, n, body); });
  });
  r.async("github_list_assignees", [](Call& c) -> Outcome {
    auto repo = repo_of(c);
    return run(c, "Error listing assignees",
               [&](const gh::Client& g) { return gh::list_assignees(g, repo); });
  });

  r.async("github_list_orgs", [](Call& c) -> Outcome {
    return run(c, "Error listing organizations",
               [&](const gh::Client& g) { return gh::list_orgs(g); });
  });
  r.async("github_list_repos", [](Call& c) -> Outcome {
    auto p = paging_of(c);
    return run(c, "Error listing repositories",
               [&](const gh::Client& g) { return gh::list_repos(g, p); });
  });
  r.async("github_list_org_repos", [](Call& c) -> Outcome {
    auto org = c.arg<std::string>("org");
    auto p = paging_of(c);
    return run(c, "Error listing organization repositories",
               [&](const gh::Client& g) { return gh::list_org_repos(g, org, p); });
  });
  r.async("github_search_repos", [](Call& c) -> Outcome {
    auto query = c.arg<std::string>("query");
    auto p = paging_of(c);
    return run(c, "Error searching repositories",
               [&](const gh::Client& g) { return gh::search_repos(g, query, p); });
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_github_commands)
