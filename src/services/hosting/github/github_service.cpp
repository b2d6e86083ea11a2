#include "services/hosting/github/github_service.h"

#include <algorithm>

namespace sarovel::services::hosting::github {
namespace {

using models::GithubAccount;
using nlohmann::json;

// GitHub gives at most 100 items a page.
constexpr const char* kPerPage = "per_page=100";
// A whole list whose items are mostly left out (the issues among pull requests) stops here too.
constexpr int kMaxListPages = 50;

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

Result<models::GithubRepository> repository_record(const json& v) {
  if (!opt_u64(v, "id") || !member(v, "name").is_string())
    return err(std::string("the reply holds a repository without id or name"));
  return repository_of(v);
}

Result<std::vector<models::GithubRepository>> repositories_of(const json& list) {
  if (!list.is_array()) return err(std::string("the reply is not a list of repositories"));
  std::vector<models::GithubRepository> out;
  for (const auto& v : list) {
    auto one = repository_record(v);
    if (!one) return one.take_error();
    out.push_back(std::move(*one));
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

// One page the caller chose, GitHub's 30 items unless it asked for another number.
std::string page_query(Paging p) {
  return "per_page=" + std::to_string(p.per_page.value_or(30)) +
         "&page=" + std::to_string(p.page.value_or(1));
}

// Where GitHub's next page lies, or the reason it may not be asked for.
Result<std::string> next_page_of(const Client& c, const std::string& next) {
  if (!c.below_root(next))
    return err("the reply links its next page away from " + c.api_root() + " (" + next + ")");
  return next;
}

// A list read across its pages: the first from `route` and `query`, then each rel="next" of the
// Link header, until `keep` has taken kListLimit items or the list ends. `keep` answers whether
// it took the item; an error from it ends the read.
template <class Keep>
Status read_list(const Client& c, const std::string& route, const std::string& query, Keep&& keep) {
  auto reply = c.send("GET", route, query);
  std::size_t kept = 0;
  // Bounded also in pages, for a list whose items are mostly left out.
  for (int pages = 1;; ++pages) {
    if (!reply) return reply.take_error();
    auto list = array_of(*reply);
    if (!list) return list.take_error();
    for (const auto& v : **list) {
      auto took = keep(v);
      if (!took) return took.take_error();
      if (*took && ++kept == kListLimit) return {};
    }
    if (!reply->next_page || pages >= kMaxListPages) return {};
    auto next = next_page_of(c, *reply->next_page);
    if (!next) return next.take_error();
    reply = c.send_url("GET", *next);
  }
}

// The whole list as the records `read` makes of its items.
template <class Record, class Read>
Result<std::vector<Record>> read_all(const Client& c, const std::string& route,
                                     const std::string& query, Read&& read) {
  std::vector<Record> out;
  auto done = read_list(c, route, query, [&](const json& v) -> Result<bool> {
    Result<Record> one = read(v);
    if (!one) return one.take_error();
    out.push_back(std::move(*one));
    return true;
  });
  if (!done) return done.take_error();
  return out;
}

// A repository list, most recently updated first: the page the caller chose, or the whole list.
Result<std::vector<models::GithubRepository>> repositories(const Client& c,
                                                           const std::string& route, Paging p) {
  const std::string order = "sort=updated&direction=desc&";
  if (p.page) {
    auto reply = c.send("GET", route, order + page_query(p));
    if (!reply) return reply.take_error();
    return repositories_of(reply->body);
  }
  return read_all<models::GithubRepository>(
      c, route, order + "per_page=" + std::to_string(p.per_page.value_or(100)), repository_record);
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
  // GitHub names the state in lower case today; an older or proxied server's "CLOSED" is the
  // same state, and the page compares against "open" and "closed"
  i.state = text(v, "state");
  for (auto& ch : i.state) ch = char(std::tolower(static_cast<unsigned char>(ch)));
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

namespace {

// What a finished check run's conclusion means for the whole. An approval still to give
// (action_required), a run GitHub gave up waiting for (stale), a missing conclusion and any
// conclusion GitHub may add later leave something to happen; only these three count as passed.
enum class RunOutcome { Passed, Failed, TimedOut, Open };
RunOutcome outcome_of(const models::GithubCheckRun& r) {
  if (r.status != "completed") return RunOutcome::Open;  // queued, in progress, waiting, requested…
  const std::string c = r.conclusion.value_or("");
  if (c == "success" || c == "neutral" || c == "skipped") return RunOutcome::Passed;
  if (c == "failure" || c == "cancelled" || c == "startup_failure") return RunOutcome::Failed;
  if (c == "timed_out") return RunOutcome::TimedOut;
  return RunOutcome::Open;
}

}  // namespace

std::string ci_state(const std::vector<models::GithubCheckRun>& runs, const std::string& combined) {
  if (runs.empty()) return combined;
  auto any = [&](RunOutcome o) {
    return std::any_of(runs.begin(), runs.end(), [&](const auto& r) { return outcome_of(r) == o; });
  };
  if (any(RunOutcome::Failed)) return "failure";
  if (any(RunOutcome::TimedOut)) return "error";
  if (any(RunOutcome::Open)) return "pending";
  // Every run passed: the older commit statuses can still hold it back, never push it forward.
  // Their "pending" is also what a commit without any statuses reads as.
  return combined == "failure" ? "failure" : "success";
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
  return read_all<models::GithubPullRequest>(
      c, repo_route(r) + "/pulls", "state=" + state + "&" + kPerPage,
      [](const json& v) { return pull_request_from_api(v, false); });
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
  auto reply =
      c.send("PATCH", repo_route(r) + "/pulls/" + std::to_string(n), {}, json{{"state", "closed"}});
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
    auto next = next_page_of(c, *reply->next_page);
    if (!next) return next.take_error();
    reply = c.send_url("GET", *next);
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
  std::vector<models::GithubIssue> out;
  auto done = read_list(c, repo_route(r) + "/issues", "state=" + state + "&" + kPerPage,
                        [&](const json& v) -> Result<bool> {
                          // The issues route lists pull requests too.
                          if (!member(v, "pull_request").is_null()) return false;
                          auto issue = issue_from_api(v);
                          if (!issue) return issue.take_error();
                          out.push_back(std::move(*issue));
                          return true;
                        });
  if (!done) return done.take_error();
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
  return read_all<models::GithubLabel>(
      c, repo_route(r) + "/labels", kPerPage, [](const json& l) -> Result<models::GithubLabel> {
        return models::GithubLabel{text(l, "name"), text(l, "color")};
      });
}

Result<std::vector<models::GithubMilestone>> list_milestones(const Client& c, const Repo& r) {
  return read_all<models::GithubMilestone>(
      c, repo_route(r) + "/milestones", std::string("state=open&") + kPerPage,
      [](const json& m) -> Result<models::GithubMilestone> {
        const json& n = member(m, "number");
        if (!n.is_number_integer())
          return err(std::string("the reply holds a milestone without number"));
        return models::GithubMilestone{n.get<int64_t>(), text(m, "title"),
                                       opt_text(m, "description"), text(m, "state")};
      });
}

Result<std::vector<models::GithubIssueComment>> list_issue_comments(const Client& c, const Repo& r,
                                                                    uint64_t n) {
  return read_all<models::GithubIssueComment>(
      c, repo_route(r) + "/issues/" + std::to_string(n) + "/comments", kPerPage, comment_of);
}

Result<models::GithubIssueComment> add_issue_comment(const Client& c, const Repo& r, uint64_t n,
                                                     const std::string& body) {
  auto reply = c.send("POST", repo_route(r) + "/issues/" + std::to_string(n) + "/comments", {},
                      json{{"body", body}});
  if (!reply) return reply.take_error();
  return comment_of(reply->body);
}

Result<std::vector<GithubAccount>> list_assignees(const Client& c, const Repo& r) {
  return read_all<GithubAccount>(
      c, repo_route(r) + "/assignees", kPerPage,
      [](const json& u) -> Result<GithubAccount> { return account_of(u); });
}

Result<std::vector<GithubAccount>> list_orgs(const Client& c) {
  // An invitation not yet accepted gives no access to browse: only active memberships.
  return read_all<GithubAccount>(
      c, "/user/memberships/orgs", std::string("state=active&") + kPerPage,
      [](const json& m) -> Result<GithubAccount> { return account_of(member(m, "organization")); });
}

Result<std::vector<models::GithubRepository>> list_repos(const Client& c, Paging p) {
  return repositories(c, "/user/repos", p);
}

Result<std::vector<models::GithubRepository>> list_org_repos(const Client& c,
                                                             const std::string& org, Paging p) {
  return repositories(c, "/orgs/" + segment(org) + "/repos", p);
}

Result<std::vector<models::GithubRepository>> search_repos(const Client& c,
                                                           const std::string& query, Paging p) {
  auto reply = c.send("GET", "/search/repositories",
                      "q=" + query_value("user:@me " + query) + "&" + page_query(p));
  if (!reply) return reply.take_error();
  return repositories_of(member(reply->body, "items"));
}

}  // namespace sarovel::services::hosting::github
