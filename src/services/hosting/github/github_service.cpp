#include "services/hosting/github/github_service.h"

#include <algorithm>

namespace sarovel::services::hosting::github {
namespace {

using models::GithubAccount;
using nlohmann::json;

const json& member(const json& v, const char* key) {
  static const json kNull;
  if (!v.is_object()) return kNull;
  auto it = v.find(key);
  return it == v.end() ? kNull : *it;
}

std::string text(const json& v, const char* key) {
  const json& m = member(v, key);
  return m.is_string() ? m.get<std::string>() : "";
}

std::optional<std::string> opt_text(const json& v, const char* key) {
  const json& m = member(v, key);
  if (m.is_string()) return m.get<std::string>();
  return std::nullopt;
}

std::optional<uint64_t> opt_u64(const json& v, const char* key) {
  const json& m = member(v, key);
  if (m.is_number_unsigned()) return m.get<uint64_t>();
  if (m.is_number_integer() && m.get<int64_t>() >= 0) return uint64_t(m.get<int64_t>());
  return std::nullopt;
}

std::string time_text(const json& v, const char* key) {
  auto t = opt_text(v, key);
  return t ? rfc3339_utc(*t) : "";
}

std::optional<std::string> opt_time(const json& v, const char* key) {
  auto t = opt_text(v, key);
  if (!t) return std::nullopt;
  return rfc3339_utc(*t);
}

GithubAccount account_of(const json& u) { return {text(u, "login"), text(u, "avatar_url")}; }

std::vector<GithubAccount> accounts_of(const json& list) {
  std::vector<GithubAccount> out;
  if (list.is_array())
    for (const auto& u : list) out.push_back(account_of(u));
  return out;
}

Result<const json*> array_of(const Reply& r) {
  if (!r.body.is_array()) return err(std::string("the reply is not a list"));
  return &r.body;
}

std::string repo_route(const Repo& r) {
  return "/repos/" + segment(r.owner) + "/" + segment(r.name);
}

models::GithubRepository repository_of(const json& v) {
  models::GithubRepository r;
  r.id = opt_u64(v, "id").value_or(0);
  r.name = text(v, "name");
  r.full_name = text(v, "full_name");
  r.description = opt_text(v, "description");
  r.html_url = text(v, "html_url");
  r.clone_url = text(v, "clone_url");
  r.ssh_url = text(v, "ssh_url");
  r.private_ = member(v, "private").is_boolean() && member(v, "private").get<bool>();
  r.fork = member(v, "fork").is_boolean() && member(v, "fork").get<bool>();
  r.stargazers_count =
      uint32_t(std::min<uint64_t>(opt_u64(v, "stargazers_count").value_or(0), UINT32_MAX));
  r.language = opt_text(v, "language");
  r.updated_at = time_text(v, "updated_at");
  return r;
}

Result<std::vector<models::GithubRepository>> repositories_of(const json& list) {
  if (!list.is_array()) return err(std::string("the reply is not a list of repositories"));
  std::vector<models::GithubRepository> out;
  for (const auto& v : list) {
    if (!opt_u64(v, "id") || !member(v, "name").is_string())
      return err(std::string("the reply holds a repository without id or name"));
    out.push_back(repository_of(v));
  }
  return out;
}

Result<models::GithubIssueComment> comment_of(const json& v) {
  auto id = opt_u64(v, "id");
  if (!id) return err(std::string("the reply is not a comment: it has no id"));
  const json& user = member(v, "user");
  return models::GithubIssueComment{*id, text(v, "body"), text(user, "login"),
                                    text(user, "avatar_url"), time_text(v, "created_at")};
}

std::string paging_query(Paging p) {
  return "per_page=" + std::to_string(p.per_page) + "&page=" + std::to_string(p.page);
}

}  // namespace

std::string pr_state_text(const json& v) {
  if (member(v, "merged_at").is_string()) return "merged";
  auto state = opt_text(v, "state");
  if (!state) return "open";
  std::string s = *state;
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Result<models::GithubPullRequest> pull_request_from_api(const json& v, bool single) {
  auto number = opt_u64(v, "number");
  if (!number) return err(std::string("the reply is not a pull request: it has no number"));
  auto head = opt_text(member(v, "head"), "ref");
  auto base = opt_text(member(v, "base"), "ref");
  if (!head || !base)
    return err("the reply holds pull request #" + std::to_string(*number) +
               " without the ref of its head or base");
  models::GithubPullRequest pr;
  pr.number = *number;
  pr.title = text(v, "title");
  pr.body = opt_text(v, "body");
  pr.state = pr_state_text(v);
  pr.draft = member(v, "draft").is_boolean() && member(v, "draft").get<bool>();
  pr.html_url = text(v, "html_url");
  pr.head_branch = *head;
  pr.base_branch = *base;
  const json& user = member(v, "user");
  pr.author = text(user, "login");
  pr.author_avatar = text(user, "avatar_url");
  pr.created_at = time_text(v, "created_at");
  pr.updated_at = time_text(v, "updated_at");
  pr.merged_at = opt_time(v, "merged_at");
  if (single) {
    pr.additions = opt_u64(v, "additions");
    pr.deletions = opt_u64(v, "deletions");
    pr.changed_files = opt_u64(v, "changed_files");
    if (member(v, "mergeable").is_boolean()) pr.mergeable = member(v, "mergeable").get<bool>();
  }
  if (member(v, "labels").is_array())
    for (const auto& l : member(v, "labels"))
      pr.labels.push_back({text(l, "name"), text(l, "color")});
  for (auto& a : accounts_of(member(v, "requested_reviewers")))
    pr.reviewers.push_back({a.login, a.avatar_url});
  return pr;
}

Result<models::GithubIssue> issue_from_api(const json& v) {
  auto number = opt_u64(v, "number");
  if (!number) return err(std::string("the reply is not an issue: it has no number"));
  models::GithubIssue i;
  i.number = *number;
  i.title = text(v, "title");
  i.body = opt_text(v, "body");
  i.state = text(v, "state");
  const json& user = member(v, "user");
  i.author = text(user, "login");
  i.author_avatar = text(user, "avatar_url");
  if (member(v, "labels").is_array())
    for (const auto& l : member(v, "labels"))
      i.labels.push_back({text(l, "name"), text(l, "color")});
  i.assignees = accounts_of(member(v, "assignees"));
  const json& m = member(v, "milestone");
  if (m.is_object()) {
    models::GithubMilestone ms;
    const json& n = member(m, "number");
    ms.number = n.is_number_integer() ? n.get<int64_t>() : 0;
    ms.title = text(m, "title");
    ms.description = opt_text(m, "description");
    ms.state = text(m, "state");
    i.milestone = ms;
  }
  i.created_at = time_text(v, "created_at");
  i.updated_at = time_text(v, "updated_at");
  i.html_url = text(v, "html_url");
  i.comments_count = uint32_t(std::min<uint64_t>(opt_u64(v, "comments").value_or(0), UINT32_MAX));
  return i;
}

std::string ci_state(const std::vector<models::GithubCheckRun>& runs, const std::string& combined) {
  if (runs.empty()) return combined;
  auto any = [&](auto pred) { return std::any_of(runs.begin(), runs.end(), pred); };
  if (any([](const auto& r) { return r.conclusion == "failure"; })) return "failure";
  if (any([](const auto& r) { return r.conclusion == "timed_out"; })) return "error";
  if (any([](const auto& r) { return r.status == "in_progress" || r.status == "queued"; }))
    return "pending";
  bool all_good = std::all_of(runs.begin(), runs.end(), [](const auto& r) {
    return r.conclusion == "success" || r.conclusion == "neutral" || r.conclusion == "skipped";
  });
  if (all_good && combined != "failure") return "success";
  return combined;
}

std::string list_state(const std::optional<std::string>& s) {
  if (s == "all" || s == "closed") return *s;
  return "open";
}

std::string merge_method(const std::optional<std::string>& m) {
  if (m == "squash" || m == "rebase") return *m;
  return "merge";
}

Result<std::vector<models::GithubPullRequest>> list_pull_requests(const Client& c, const Repo& r,
                                                                  const std::string& state) {
  auto reply = c.send("GET", repo_route(r) + "/pulls", "state=" + state + "&per_page=50");
  if (!reply) return reply.take_error();
  auto list = array_of(*reply);
  if (!list) return list.take_error();
  std::vector<models::GithubPullRequest> out;
  for (const auto& v : **list) {
    auto pr = pull_request_from_api(v, false);
    if (!pr) return pr.take_error();
    out.push_back(std::move(*pr));
  }
  return out;
}

Result<models::GithubPullRequest> get_pull_request(const Client& c, const Repo& r, uint64_t n) {
  auto reply = c.send("GET", repo_route(r) + "/pulls/" + std::to_string(n));
  if (!reply) return reply.take_error();
  return pull_request_from_api(reply->body, true);
}

Result<models::GithubPullRequest> create_pull_request(const Client& c, const Repo& r,
                                                      const models::CreatePullRequestInput& in) {
  json body = json::object();
  body["title"] = in.title;
  body["head"] = in.head;
  body["base"] = in.base;
  if (in.body) body["body"] = *in.body;
  if (in.draft) body["draft"] = true;
  auto reply = c.send("POST", repo_route(r) + "/pulls", {}, body);
  if (!reply) return reply.take_error();
  auto pr = pull_request_from_api(reply->body, false);
  if (!pr) return pr.take_error();
  // A new pull request is open; the review data comes with its own reading.
  pr->state = "open";
  pr->merged_at.reset();
  pr->labels.clear();
  pr->reviewers.clear();
  return pr;
}

Result<bool> merge_pull_request(const Client& c, const Repo& r, uint64_t n,
                                const std::string& method) {
  auto reply = c.send("PUT", repo_route(r) + "/pulls/" + std::to_string(n) + "/merge", {},
                      json{{"merge_method", method}});
  if (!reply) return reply.take_error();
  const json& merged = member(reply->body, "merged");
  return merged.is_boolean() && merged.get<bool>();
}

Result<bool> close_pull_request(const Client& c, const Repo& r, uint64_t n) {
  auto reply = c.send("PATCH", repo_route(r) + "/pulls/" + std::to_string(n), {},
                      json{{"pull_number", n}, {"state", "closed"}});
  if (!reply) return reply.take_error();
  return true;
}

Result<models::GithubCiStatus> ci_status(const Client& c, const Repo& r, const std::string& ref) {
  const std::string base = repo_route(r) + "/commits/" + ref_path(ref);
  // A commit GitHub does not know has no runs; a refused token is an error, not "pending".
  auto not_found = [](int status) { return status == 404; };
  std::vector<models::GithubCheckRun> runs;
  auto reply = c.send("GET", base + "/check-runs", "per_page=100", std::nullopt, not_found);
  // Bounded, so that a server that keeps linking onwards cannot hold the command forever.
  for (int pages = 0; reply; ++pages) {
    const json& list = member(reply->body, "check_runs");
    if (list.is_array()) {
      for (const auto& v : list) {
        models::GithubCheckRun run;
        run.id = opt_u64(v, "id").value_or(0);
        run.name = text(v, "name");
        run.status = opt_text(v, "status").value_or("queued");
        run.conclusion = opt_text(v, "conclusion");
        run.html_url = text(v, "html_url");
        run.started_at = opt_text(v, "started_at");
        run.completed_at = opt_text(v, "completed_at");
        run.app_name = opt_text(member(v, "app"), "name");
        runs.push_back(std::move(run));
      }
    }
    if (!reply->next_page || pages >= 20) break;
    reply = c.send_url("GET", *reply->next_page);
  }
  if (!reply) return reply.take_error();
  auto status = c.send("GET", base + "/status", {}, std::nullopt, not_found);
  if (!status) return status.take_error();
  std::string combined = opt_text(status->body, "state").value_or("pending");
  models::GithubCiStatus out;
  out.state = ci_state(runs, combined);
  out.total_count = uint32_t(runs.size());
  out.check_runs = std::move(runs);
  return out;
}

Result<std::vector<models::GithubIssue>> list_issues(const Client& c, const Repo& r,
                                                     const std::string& state) {
  auto reply = c.send("GET", repo_route(r) + "/issues", "state=" + state + "&per_page=50");
  if (!reply) return reply.take_error();
  auto list = array_of(*reply);
  if (!list) return list.take_error();
  std::vector<models::GithubIssue> out;
  for (const auto& v : **list) {
    if (!member(v, "pull_request").is_null()) continue;  // the issues route lists these too
    auto issue = issue_from_api(v);
    if (!issue) return issue.take_error();
    out.push_back(std::move(*issue));
  }
  return out;
}

Result<models::GithubIssue> get_issue(const Client& c, const Repo& r, uint64_t n) {
  auto reply = c.send("GET", repo_route(r) + "/issues/" + std::to_string(n));
  if (!reply) return reply.take_error();
  return issue_from_api(reply->body);
}

Result<bool> close_issue(const Client& c, const Repo& r, uint64_t n) {
  auto reply = c.send("PATCH", repo_route(r) + "/issues/" + std::to_string(n), {},
                      json{{"state", "closed"}});
  if (!reply) return reply.take_error();
  auto issue = issue_from_api(reply->body);
  if (!issue) return issue.take_error();
  return true;
}

Result<models::GithubIssue> create_issue(const Client& c, const Repo& r, const NewIssue& in) {
  json body = json::object();
  body["title"] = in.title;
  if (in.body) body["body"] = *in.body;
  if (in.milestone) body["milestone"] = *in.milestone;
  if (!in.labels.empty()) body["labels"] = in.labels;
  if (!in.assignees.empty()) body["assignees"] = in.assignees;
  auto reply = c.send("POST", repo_route(r) + "/issues", {}, body);
  if (!reply) return reply.take_error();
  return issue_from_api(reply->body);
}

Result<std::vector<models::GithubLabel>> list_labels(const Client& c, const Repo& r) {
  auto reply = c.send("GET", repo_route(r) + "/labels", "per_page=100");
  if (!reply) return reply.take_error();
  auto list = array_of(*reply);
  if (!list) return list.take_error();
  std::vector<models::GithubLabel> out;
  for (const auto& l : **list) out.push_back({text(l, "name"), text(l, "color")});
  return out;
}

Result<std::vector<models::GithubMilestone>> list_milestones(const Client& c, const Repo& r) {
  auto reply = c.send("GET", repo_route(r) + "/milestones", "state=open&per_page=100");
  if (!reply) return reply.take_error();
  auto list = array_of(*reply);
  if (!list) return list.take_error();
  std::vector<models::GithubMilestone> out;
  for (const auto& m : **list) {
    const json& n = member(m, "number");
    if (!n.is_number_integer())
      return err(std::string("the reply holds a milestone without number"));
    out.push_back(
        {n.get<int64_t>(), text(m, "title"), opt_text(m, "description"), text(m, "state")});
  }
  return out;
}

Result<std::vector<models::GithubIssueComment>> list_issue_comments(const Client& c, const Repo& r,
                                                                    uint64_t n) {
  auto reply =
      c.send("GET", repo_route(r) + "/issues/" + std::to_string(n) + "/comments", "per_page=100");
  if (!reply) return reply.take_error();
  auto list = array_of(*reply);
  if (!list) return list.take_error();
  std::vector<models::GithubIssueComment> out;
  for (const auto& v : **list) {
    auto one = comment_of(v);
    if (!one) return one.take_error();
    out.push_back(std::move(*one));
  }
  return out;
}

Result<models::GithubIssueComment> add_issue_comment(const Client& c, const Repo& r, uint64_t n,
                                                     const std::string& body) {
  auto reply = c.send("POST", repo_route(r) + "/issues/" + std::to_string(n) + "/comments", {},
                      json{{"body", body}});
  if (!reply) return reply.take_error();
  return comment_of(reply->body);
}

Result<std::vector<GithubAccount>> list_assignees(const Client& c, const Repo& r) {
  auto reply = c.send("GET", repo_route(r) + "/assignees", "per_page=100");
  if (!reply) return reply.take_error();
  auto list = array_of(*reply);
  if (!list) return list.take_error();
  return accounts_of(**list);
}

Result<std::vector<GithubAccount>> list_orgs(const Client& c) {
  auto reply = c.send("GET", "/user/memberships/orgs");
  if (!reply) return reply.take_error();
  auto list = array_of(*reply);
  if (!list) return list.take_error();
  std::vector<GithubAccount> out;
  for (const auto& m : **list) out.push_back(account_of(member(m, "organization")));
  return out;
}

Result<std::vector<models::GithubRepository>> list_repos(const Client& c, Paging p) {
  auto reply = c.send("GET", "/user/repos", "sort=updated&direction=desc&" + paging_query(p));
  if (!reply) return reply.take_error();
  return repositories_of(reply->body);
}

Result<std::vector<models::GithubRepository>> list_org_repos(const Client& c,
                                                             const std::string& org, Paging p) {
  auto reply = c.send("GET", "/orgs/" + segment(org) + "/repos",
                      "sort=updated&direction=desc&" + paging_query(p));
  if (!reply) return reply.take_error();
  return repositories_of(reply->body);
}

Result<std::vector<models::GithubRepository>> search_repos(const Client& c,
                                                           const std::string& query, Paging p) {
  auto reply = c.send("GET", "/search/repositories",
                      "q=" + query_value("user:@me " + query) + "&" + paging_query(p));
  if (!reply) return reply.take_error();
  return repositories_of(member(reply->body, "items"));
}

}  // namespace sarovel::services::hosting::github
