#include "support/github_fake.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/fake_requests.h"

namespace sarovel::test {
namespace {

using nlohmann::json;

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : path) {
    if (c == '/') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

const char* kStamp = "2024-03-05T10:20:30Z";

// GitHub's paging parameters: per_page 30 unless asked, at most 100; page 1 unless asked.
std::size_t number_param(const httplib::Request& req, const char* name, std::size_t fallback) {
  if (!req.has_param(name)) return fallback;
  try {
    return std::stoul(req.get_param_value(name));
  } catch (...) {
    return fallback;
  }
}

// The request's own query without its "page", in the order sent, for the Link header's URLs.
std::string query_without_page(const std::string& target) {
  auto q = target.find('?');
  if (q == std::string::npos) return "";
  std::string out;
  std::size_t at = q + 1;
  while (at <= target.size()) {
    auto amp = target.find('&', at);
    if (amp == std::string::npos) amp = target.size();
    std::string pair = target.substr(at, amp - at);
    if (!pair.empty() && pair.rfind("page=", 0) != 0) out += (out.empty() ? "" : "&") + pair;
    at = amp + 1;
  }
  return out;
}

struct ApiPath {
  std::string path;  // without "/__redirected" and "/api/v3"
  bool enterprise = false;
  bool redirected = false;
};
ApiPath api_path(std::string path) {
  ApiPath out;
  if (path.rfind("/__redirected", 0) == 0) {
    path = path.substr(13);
    out.redirected = true;
  }
  if (path.rfind("/api/v3/", 0) == 0) {
    path = path.substr(7);
    out.enterprise = true;
  }
  out.path = std::move(path);
  return out;
}

}  // namespace

static json default_account();

GithubFake::GithubFake(int port)
    // Large seeded lists must not be compressed at the highest Brotli level.
    : server_({.port = port, .unrecorded = {}, .identity_encoding = true}) {
  server_.answer_all([this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
}

std::string GithubFake::base() const { return server_.base(); }
std::string GithubFake::other_origin() const { return server_.other_origin_url(""); }

void GithubFake::set_token(std::string token) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
}
void GithubFake::fault(const std::string& route, Fault f) {
  std::lock_guard lock(mu_);
  faults_[route] = f;
}
void GithubFake::redirect(const std::string& route, int status, std::string base) {
  std::lock_guard lock(mu_);
  redirects_[route] = {status, std::move(base)};
}
void GithubFake::clear_faults() {
  std::lock_guard lock(mu_);
  faults_.clear();
  redirects_.clear();
}
void GithubFake::set_slow_ms(int ms) {
  std::lock_guard lock(mu_);
  slow_ms_ = ms;
}
std::vector<GithubFake::Seen> GithubFake::seen() const {
  std::vector<Seen> out;
  for (auto& r : server_.seen()) {
    auto [path, enterprise, redirected] = api_path(r.path);
    out.push_back({r.method, r.target, path, enterprise, std::move(r.headers), std::move(r.body)});
  }
  return out;
}
void GithubFake::clear_seen() { server_.forget(); }
json& GithubFake::repo(const std::string& full_name) {
  std::lock_guard lock(mu_);
  if (!repos_.contains(full_name)) {
    repos_[full_name] = {
        {"pulls", json::array()},      {"issues", json::array()},    {"labels", json::array()},
        {"milestones", json::array()}, {"assignees", json::array()}, {"comments", json::object()},
        {"checks", json::object()},    {"statuses", json::object()}, {"next_number", 1}};
  }
  return repos_[full_name];
}
json& GithubFake::account() {
  std::lock_guard lock(mu_);
  if (account_.is_null()) account_ = default_account();
  return account_;
}
void GithubFake::with_state(const std::function<void(GithubFake&)>& f) {
  std::lock_guard lock(mu_);
  f(*this);
}

static json user_obj(const std::string& login, uint64_t id) {
  return {{"login", login},
          {"id", id},
          {"node_id", "MDQ6VXNlcj" + std::to_string(id)},
          {"avatar_url", "https://avatars.example/u/" + login},
          {"url", "https://api.github.example/users/" + login},
          {"html_url", "https://github.example/" + login},
          {"type", "User"},
          {"site_admin", false}};
}

static json label_obj(const std::string& name, const std::string& color, uint64_t id) {
  return {{"id", id},
          {"node_id", "LA_" + std::to_string(id)},
          {"url", "https://api.github.example/labels/" + name},
          {"name", name},
          {"description", nullptr},
          {"color", color},
          {"default", false}};
}

static json pull_obj(const std::string& full, uint64_t number, const std::string& title,
                     const std::string& head, const std::string& base, const json& user) {
  std::string api = "https://api.github.example/repos/" + full;
  return {
      {"url", api + "/pulls/" + std::to_string(number)},
      {"id", 100000 + number},
      {"node_id", "PR_" + std::to_string(number)},
      {"html_url", "https://github.example/" + full + "/pull/" + std::to_string(number)},
      {"number", number},
      {"state", "open"},
      {"locked", false},
      {"title", title},
      {"user", user},
      {"body", nullptr},
      {"labels", json::array()},
      {"milestone", nullptr},
      {"created_at", kStamp},
      {"updated_at", kStamp},
      {"closed_at", nullptr},
      {"merged_at", nullptr},
      {"merge_commit_sha", nullptr},
      {"assignees", json::array()},
      {"requested_reviewers", json::array()},
      {"requested_teams", json::array()},
      {"head", {{"label", "acme:" + head}, {"ref", head}, {"sha", "a1b2c3d4e5"}, {"user", user}}},
      {"base", {{"label", "acme:" + base}, {"ref", base}, {"sha", "f6e5d4c3b2"}, {"user", user}}},
      {"draft", false},
      {"merged", false},
      {"mergeable", true},
      {"comments", 0},
      {"review_comments", 0},
      {"commits", 1},
      {"additions", 10},
      {"deletions", 2},
      {"changed_files", 3}};
}

static json issue_obj(const std::string& full, uint64_t number, const std::string& title,
                      const json& user) {
  std::string api = "https://api.github.example/repos/" + full;
  return {{"url", api + "/issues/" + std::to_string(number)},
          {"id", 200000 + number},
          {"node_id", "I_" + std::to_string(number)},
          {"html_url", "https://github.example/" + full + "/issues/" + std::to_string(number)},
          {"number", number},
          {"state", "open"},
          {"state_reason", nullptr},
          {"title", title},
          {"body", nullptr},
          {"user", user},
          {"labels", json::array()},
          {"assignee", nullptr},
          {"assignees", json::array()},
          {"milestone", nullptr},
          {"locked", false},
          {"comments", 0},
          {"closed_at", nullptr},
          {"created_at", kStamp},
          {"updated_at", kStamp},
          {"author_association", "OWNER"}};
}

static json repo_obj(const std::string& owner, const std::string& name, uint64_t id) {
  std::string full = owner + "/" + name;
  return {{"id", id},
          {"node_id", "R_" + std::to_string(id)},
          {"name", name},
          {"full_name", full},
          {"private", false},
          {"owner", user_obj(owner, id + 1)},
          {"html_url", "https://github.example/" + full},
          {"description", nullptr},
          {"fork", false},
          {"url", "https://api.github.example/repos/" + full},
          {"clone_url", "https://github.example/" + full + ".git"},
          {"ssh_url", "git@github.example:" + full + ".git"},
          {"stargazers_count", 7},
          {"language", "C++"},
          {"updated_at", "2024-03-05T10:20:30.500Z"}};
}

static json default_account() {
  return {
      {"memberships",
       json::array(
           {{{"url", "https://api.github.example/user/memberships/orgs/acme"},
             {"state", "active"},
             {"role", "admin"},
             {"organization_url", "https://api.github.example/orgs/acme"},
             {"organization",
              {{"login", "acme"}, {"id", 77}, {"avatar_url", "https://avatars.example/o/acme"}}},
             {"user", user_obj("octo", 1)}},
            {{"url", "https://api.github.example/user/memberships/orgs/umbrella"},
             {"state", "pending"},
             {"role", "member"},
             {"organization_url", "https://api.github.example/orgs/umbrella"},
             {"organization",
              {{"login", "umbrella"},
               {"id", 78},
               {"avatar_url", "https://avatars.example/o/umbrella"}}},
             {"user", user_obj("octo", 1)}}})},
      {"repos", json::array({repo_obj("octo", "notes-app", 501), repo_obj("acme", "app", 502)})},
      {"org_repos", {{"acme", json::array({repo_obj("acme", "app", 502)})}}}};
}

void GithubFake::seed() {
  std::lock_guard lock(mu_);
  const std::string full = "acme/app";
  json& r = repo(full);
  json octo = user_obj("octo", 1), mona = user_obj("mona", 2);
  r["assignees"] = json::array({octo, mona});
  r["labels"] = json::array({label_obj("bug", "d73a4a", 11), label_obj("docs", "0075ca", 12)});
  r["milestones"] = json::array({{{"url", "https://api.github.example/repos/acme/app/milestones/1"},
                                  {"id", 31},
                                  {"number", 1},
                                  {"title", "v1.0"},
                                  {"description", "First release"},
                                  {"state", "open"},
                                  {"open_issues", 1},
                                  {"closed_issues", 0},
                                  {"created_at", kStamp},
                                  {"updated_at", kStamp}}});
  json p1 = pull_obj(full, 1, "Add the login page", "feature/login", "main", octo);
  p1["labels"] = json::array({label_obj("bug", "d73a4a", 11)});
  p1["requested_reviewers"] = json::array({mona});
  json p2 = pull_obj(full, 2, "Draft: rework the cache", "cache", "main", mona);
  p2["draft"] = true;
  json p3 = pull_obj(full, 3, "Fix the typo", "typo", "main", octo);
  p3["state"] = "closed";
  p3["merged_at"] = "2024-03-06T08:00:00Z";
  p3["merged"] = true;
  r["pulls"] = json::array({p1, p2, p3});
  json i4 = issue_obj(full, 4, "Crash on start", octo);
  i4["labels"] = json::array({label_obj("bug", "d73a4a", 11)});
  i4["comments"] = 1;
  r["issues"] = json::array({i4});
  r["comments"]["4"] =
      json::array({{{"id", 501},
                    {"node_id", "IC_501"},
                    {"url", "https://api.github.example/repos/acme/app/issues/comments/501"},
                    {"html_url", "https://github.example/acme/app/issues/4#issuecomment-501"},
                    {"body", "Seen here too."},
                    {"user", mona},
                    {"created_at", kStamp},
                    {"updated_at", kStamp},
                    {"author_association", "MEMBER"}}});
  r["next_number"] = 5;
  auto run = [](uint64_t id, const std::string& name, const std::string& status,
                const json& conclusion) {
    return json{{"id", id},
                {"head_sha", "a1b2c3d4e5"},
                {"node_id", "CR_" + std::to_string(id)},
                {"name", name},
                {"status", status},
                {"conclusion", conclusion},
                {"html_url", "https://github.example/acme/app/runs/" + std::to_string(id)},
                {"started_at", kStamp},
                {"completed_at", status == "completed" ? json(kStamp) : json(nullptr)},
                {"app", {{"id", 15368}, {"slug", "actions"}, {"name", "Actions"}}}};
  };
  r["checks"]["feature/login"] = json::array({run(71, "build", "completed", "success"),
                                              run(72, "tests", "completed", "failure"),
                                              run(73, "lint", "in_progress", nullptr)});
  // The remaining ways a run can end or wait, for the page's badges.
  r["checks"]["cache"] = json::array(
      {run(81, "docs", "completed", "skipped"), run(82, "deploy", "completed", "cancelled"),
       run(83, "e2e", "completed", "timed_out"), run(84, "audit", "completed", "neutral"),
       run(85, "bench", "queued", nullptr)});
  r["statuses"]["feature/login"] = "pending";
}

bool GithubFake::answer_fault(const std::string& route, const httplib::Request& req,
                              httplib::Response& res) {
  Fault f;
  int slow;
  {
    std::lock_guard lock(mu_);
    if (auto r = redirects_.find(route); r != redirects_.end()) {
      res.status = r->second.first;
      res.set_header("Location", r->second.second + "/__redirected" + req.target);
      return true;
    }
    auto it = faults_.find(route);
    if (it == faults_.end()) return false;
    f = it->second;
    slow = slow_ms_;
  }
  auto error = [&](int status, json body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  };
  const std::string docs = "https://docs.github.com/rest";
  switch (f) {
    case Fault::None:
      return false;
    case Fault::Unauthorized:
      error(401, {{"message", "Bad credentials"}, {"documentation_url", docs}});
      return true;
    case Fault::RateLimited:
      res.set_header("X-RateLimit-Limit", "5000");
      res.set_header("X-RateLimit-Remaining", "0");
      res.set_header("X-RateLimit-Reset", "1709634030");
      error(403,
            {{"message", "API rate limit exceeded for user ID 1."}, {"documentation_url", docs}});
      return true;
    case Fault::TooManyRequests:
      res.set_header("Retry-After", "42");
      error(429, {{"message", "You have exceeded a secondary rate limit."},
                  {"documentation_url", docs}});
      return true;
    case Fault::NotFound:
      error(404, {{"message", "Not Found"}, {"documentation_url", docs}});
      return true;
    case Fault::Unprocessable:
      error(
          422,
          {{"message", "Validation Failed"},
           {"errors",
            json::array({{{"resource", "PullRequest"},
                          {"code", "custom"},
                          {"message", "A pull request already exists for acme:feature/login."}}})},
           {"documentation_url", docs}});
      return true;
    case Fault::ServerError:
      error(500, {{"message", "Server Error"}});
      return true;
    case Fault::BrokenJson:
      res.set_content(R"([{"number": 1, "title": "cut off)", "application/json");
      return true;
    case Fault::Slow:
      std::this_thread::sleep_for(std::chrono::milliseconds(slow));
      return false;
    case Fault::ForeignNextLink:
      return false;
    case Fault::RedirectSameOrigin:
      res.status = 307;
      res.set_header("Location", base() + "/__redirected" + req.target);
      return true;
    case Fault::RedirectOtherOrigin:
      res.status = 307;
      res.set_header("Location", other_origin() + "/__redirected" + req.target);
      return true;
  }
  return false;
}

void GithubFake::admin(const std::string& what, const httplib::Request& req,
                       httplib::Response& res) {
  static const std::map<std::string, Fault> kinds = {{"none", Fault::None},
                                                     {"401", Fault::Unauthorized},
                                                     {"403", Fault::RateLimited},
                                                     {"429", Fault::TooManyRequests},
                                                     {"404", Fault::NotFound},
                                                     {"422", Fault::Unprocessable},
                                                     {"500", Fault::ServerError},
                                                     {"broken-json", Fault::BrokenJson},
                                                     {"slow", Fault::Slow},
                                                     {"redirect-same", Fault::RedirectSameOrigin},
                                                     {"redirect-other", Fault::RedirectOtherOrigin},
                                                     {"foreign-next", Fault::ForeignNextLink}};
  std::lock_guard lock(mu_);
  if (what == "seen") {
    json out = json::array();
    for (const auto& s : seen())
      if (s.path.rfind("/__admin/", 0) != 0)
        out.push_back({{"method", s.method},
                       {"target", s.target},
                       {"path", s.path},
                       {"enterprise", s.enterprise},
                       {"headers", s.headers},
                       {"body", s.body}});
    res.set_content(out.dump(), "application/json");
  } else if (what == "clear") {
    server_.forget();
    faults_.clear();
    res.set_content("{}", "application/json");
  } else if (what == "user-repos") {
    if (account_.is_null()) account_ = default_account();
    std::size_t count = number_param(req, "count", 0);
    for (std::size_t i = 0; i < count; ++i)
      account_["repos"].push_back(repo_obj("octo", "more-" + std::to_string(i + 1), 7000 + i));
    res.set_content("{}", "application/json");
  } else if (what == "pulls" && repos_.contains(req.get_param_value("repo"))) {
    const std::string full = req.get_param_value("repo");
    json& r = repos_[full];
    std::size_t count = number_param(req, "count", 0);
    for (std::size_t i = 0; i < count; ++i) {
      uint64_t n = r["next_number"];
      r["next_number"] = n + 1;
      r["pulls"].push_back(pull_obj(full, n, "Change " + std::to_string(n),
                                    "topic-" + std::to_string(n), "main", user_obj("octo", 1)));
    }
    res.set_content("{}", "application/json");
  } else if (what == "token") {
    token_ = req.get_param_value("value");
    res.set_content("{}", "application/json");
  } else if (what == "fault" && kinds.count(req.get_param_value("kind"))) {
    faults_[req.get_param_value("route")] = kinds.at(req.get_param_value("kind"));
    res.set_content("{}", "application/json");
  } else {
    res.status = 404;
  }
}

void GithubFake::handle(const httplib::Request& req, httplib::Response& res) {
  auto [path, enterprise, redirected] = api_path(req.path);
  std::string auth = req.get_header_value("Authorization");
  if (admin_ && path.rfind("/__admin/", 0) == 0) return admin(path.substr(9), req, res);
  std::string route_key = req.method + " " + path;
  if (!redirected && answer_fault(route_key, req, res)) return;
  std::string want;
  {
    std::lock_guard lock(mu_);
    want = "Bearer " + token_;
  }
  if (auth != want) {
    res.status = 401;
    res.set_content(
        R"({"message":"Bad credentials","documentation_url":"https://docs.github.com/rest"})",
        "application/json");
    return;
  }
  std::lock_guard lock(mu_);
  route(req.method, path, req, res);
  auto f = faults_.find(route_key);
  if (f != faults_.end() && f->second == Fault::ForeignNextLink) {
    res.headers.erase("Link");
    res.set_header("Link", "<" + other_origin() + req.path + "?page=2>; rel=\"next\"");
  }
}

void GithubFake::route(const std::string& method, const std::string& path,
                       const httplib::Request& req, httplib::Response& res) {
  auto send = [&](const json& v, int status = 200) {
    res.status = status;
    res.set_content(v.dump(), "application/json");
  };
  auto not_found = [&] {
    send({{"message", "Not Found"}, {"documentation_url", "https://docs.github.com/rest"}}, 404);
  };
  // One page of `items`, with the Link header that leads on from it.
  auto page_of = [&](const json& items) {
    std::size_t per = std::min<std::size_t>(number_param(req, "per_page", 30), 100);
    if (per == 0) per = 30;
    std::size_t page = std::max<std::size_t>(number_param(req, "page", 1), 1);
    std::size_t last = std::max<std::size_t>((items.size() + per - 1) / per, 1);
    json slice = json::array();
    for (std::size_t i = (page - 1) * per; i < items.size() && i < page * per; ++i)
      slice.push_back(items[i]);
    std::string rest = query_without_page(req.target);
    auto at = [&](std::size_t n) {
      return "<" + base() + req.path + "?" + rest + (rest.empty() ? "" : "&") +
             "page=" + std::to_string(n) + ">";
    };
    std::string link;
    auto add = [&](std::size_t n, const char* rel) {
      link += (link.empty() ? "" : ", ") + at(n) + "; rel=\"" + rel + "\"";
    };
    if (page > 1) add(std::min(page - 1, last), "prev");
    if (page < last) add(page + 1, "next");
    if (page < last) add(last, "last");
    if (page > 1) add(1, "first");
    if (!link.empty()) res.set_header("Link", link);
    return slice;
  };
  auto list = [&](const json& items) { send(page_of(items)); };
  json body = json::parse(req.body.empty() ? "null" : req.body, nullptr, false);
  auto parts = split(path);

  if (path == "/user") return send(user_obj("octo", 1));
  if (path == "/user/memberships/orgs") {
    std::string state = req.get_param_value("state");
    json out = json::array();
    for (const auto& m : account()["memberships"])
      if (state.empty() || m["state"] == state) out.push_back(m);
    return list(out);
  }
  if (path == "/user/repos") return list(account()["repos"]);
  if (parts.size() == 3 && parts[0] == "orgs" && parts[2] == "repos") {
    if (!account()["org_repos"].contains(parts[1])) return not_found();
    return list(account()["org_repos"][parts[1]]);
  }
  if (path == "/search/repositories") {
    json r = repo_obj("octo", "notes-app", 501);
    r.erase("description");
    r.erase("language");
    return send({{"total_count", 1}, {"incomplete_results", false}, {"items", json::array({r})}});
  }
  if (parts.size() < 4 || parts[0] != "repos") return not_found();
  std::string full = parts[1] + "/" + parts[2];
  if (!repos_.contains(full)) return not_found();
  json& r = repos_[full];
  const std::string& kind = parts[3];
  auto find = [&](json& items, uint64_t n) -> json* {
    for (auto& it : items)
      if (it["number"] == n) return &it;
    return nullptr;
  };
  auto number_at = [&](std::size_t i) -> uint64_t {
    try {
      return std::stoull(parts.at(i));
    } catch (...) {
      return 0;
    }
  };
  if (kind == "pulls") {
    if (parts.size() == 4 && method == "GET") {
      std::string state = req.get_param_value("state");
      json out = json::array();
      for (const auto& p : r["pulls"]) {
        bool open = p.value("state", "open") == "open";
        if (state == "all" || (state == "closed" ? !open : open)) out.push_back(p);
      }
      // Newest first, as GitHub lists them.
      std::reverse(out.begin(), out.end());
      return list(out);
    }
    if (parts.size() == 4 && method == "POST") {
      if (!body.is_object() || !body.contains("title") || !body.contains("head"))
        return send({{"message", "Validation Failed"}}, 422);
      uint64_t n = r["next_number"];
      r["next_number"] = n + 1;
      json p = pull_obj(full, n, body["title"], body["head"], body.value("base", "main"),
                        user_obj("octo", 1));
      if (body.contains("body")) p["body"] = body["body"];
      if (body.contains("draft")) p["draft"] = body["draft"];
      p["created_at"] = "2024-03-07T09:00:00Z";
      p["updated_at"] = "2024-03-07T09:00:00Z";
      r["pulls"].push_back(p);
      return send(p, 201);
    }
    json* p = find(r["pulls"], number_at(4));
    if (!p) return not_found();
    if (parts.size() == 5 && method == "GET") return send(*p);
    if (parts.size() == 5 && method == "PATCH") {
      if (body.contains("state")) (*p)["state"] = body["state"];
      return send(*p);
    }
    if (parts.size() == 6 && parts[5] == "merge" && method == "PUT") {
      if ((*p)["state"] != "open") return send({{"message", "Pull Request is not mergeable"}}, 405);
      (*p)["state"] = "closed";
      (*p)["merged"] = true;
      (*p)["merged_at"] = "2024-03-08T12:00:00Z";
      return send({{"sha", "6dcb09b5b57875f334f61aebed695e2e4193db5e"},
                   {"merged", true},
                   {"message", "Pull Request successfully merged"}});
    }
    return not_found();
  }
  if (kind == "commits" && parts.size() >= 6) {
    std::string what = parts.back();
    std::string ref;
    for (std::size_t i = 4; i + 1 < parts.size(); ++i) ref += (ref.empty() ? "" : "/") + parts[i];
    if (what == "check-runs") {
      json runs = r["checks"].contains(ref) ? r["checks"][ref] : json::array();
      return send({{"total_count", runs.size()}, {"check_runs", page_of(runs)}});
    }
    if (what == "status") {
      std::string state = r["statuses"].contains(ref) ? std::string(r["statuses"][ref]) : "pending";
      return send({{"state", state},
                   {"sha", "a1b2c3d4e5"},
                   {"total_count", 0},
                   {"statuses", json::array()}});
    }
    return not_found();
  }
  if (kind == "issues") {
    if (parts.size() == 4 && method == "GET") {
      std::string state = req.get_param_value("state");
      json out = json::array();
      auto take = [&](const json& it, bool is_pull) {
        bool open = it.value("state", "open") == "open";
        if (!(state == "all" || (state == "closed" ? !open : open))) return;
        json item = it;
        if (is_pull) {
          json issue = issue_obj(full, it.value("number", uint64_t{0}), it.value("title", ""),
                                 it.value("user", json(nullptr)));
          issue["pull_request"] = {{"url", it.value("url", "")},
                                   {"html_url", it.value("html_url", "")}};
          item = issue;
        }
        out.push_back(item);
      };
      for (const auto& it : r["issues"]) take(it, false);
      for (const auto& it : r["pulls"]) take(it, true);
      return list(out);
    }
    if (parts.size() == 4 && method == "POST") {
      if (!body.is_object() || !body.contains("title") || body["title"] == "")
        return send(
            {{"message", "Validation Failed"},
             {"errors",
              json::array(
                  {{{"resource", "Issue"}, {"field", "title"}, {"code", "missing_field"}}})}},
            422);
      uint64_t n = r["next_number"];
      r["next_number"] = n + 1;
      json i = issue_obj(full, n, body["title"], user_obj("octo", 1));
      if (body.contains("body")) i["body"] = body["body"];
      for (const auto& name : body.value("labels", json::array()))
        for (const auto& l : r["labels"])
          if (l["name"] == name) i["labels"].push_back(l);
      for (const auto& login : body.value("assignees", json::array()))
        for (const auto& a : r["assignees"])
          if (a["login"] == login) i["assignees"].push_back(a);
      if (body.contains("milestone"))
        for (const auto& m : r["milestones"])
          if (m["number"] == body["milestone"]) i["milestone"] = m;
      r["issues"].push_back(i);
      return send(i, 201);
    }
    uint64_t n = number_at(4);
    json* i = find(r["issues"], n);
    if (!i) return not_found();
    if (parts.size() == 5 && method == "GET") return send(*i);
    if (parts.size() == 5 && method == "PATCH") {
      if (body.contains("state")) (*i)["state"] = body["state"];
      return send(*i);
    }
    if (parts.size() == 6 && parts[5] == "comments") {
      json& list_of = r["comments"][std::to_string(n)];
      if (list_of.is_null()) list_of = json::array();
      if (method == "GET") return list(list_of);
      json c = {{"id", next_id_++},
                {"node_id", "IC_new"},
                {"body", body.value("body", "")},
                {"user", user_obj("octo", 1)},
                {"created_at", "2024-03-09T10:00:00.250Z"},
                {"updated_at", "2024-03-09T10:00:00.250Z"},
                {"author_association", "OWNER"}};
      list_of.push_back(c);
      (*i)["comments"] = (*i)["comments"].get<int>() + 1;
      return send(c, 201);
    }
    return not_found();
  }
  if (kind == "labels" && parts.size() == 4) return list(r["labels"]);
  if (kind == "milestones" && parts.size() == 4) return list(r["milestones"]);
  if (kind == "assignees" && parts.size() == 4) return list(r["assignees"]);
  not_found();
}

}  // namespace sarovel::test
