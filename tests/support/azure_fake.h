#pragma once
// A loopback Azure DevOps that answers the REST 7.1 JSON of one of the service's three hosts:
// the service host (connectionData, projects paged by continuation token, repositories, pull
// requests paged by $top and $skip, reviewers, threads, and through AzureWorkItemFake work
// items, boards, iterations, teams and the identity picker), the profile host (the user's own
// profile) or the identity host (identities); any other route is a 404 there. It checks Basic
// auth (empty user, the PAT) and refuses another PAT with a 401, or with a 203 and a sign-in
// page, and a request without api-version with a 400; it keeps state, so a vote, a completion
// or a new thread shows in later reads; each route can be told to answer a fault instead; it
// records method, raw target, headers and body.
#include <httplib.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/azure_work_item_fake.h"
#include "support/local_server.h"

namespace sarovel::test {

class AzureFake {
 public:
  using json = nlohmann::json;
  struct Seen {
    std::string method;
    std::string target;  // as sent, still percent-encoded
    std::string path;    // decoded
    httplib::Headers headers;
    std::string body;
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? "" : it->second;
    }
  };
  enum class Fault {
    None,
    NotFound,
    Conflict,
    Malformed,
    Empty,
    Redirect,
    Html203,
    Slow,
    Unauthorized
  };
  enum class Refusal { Status401, SignIn203 };
  // dev.azure.com, app.vssps.visualstudio.com, vssps.dev.azure.com.
  enum class Host { Service, Profile, Identity };

  explicit AzureFake(std::string pat = "pat-Azure1", Host host = Host::Service)
      : pat_(std::move(pat)), host_(host) {
    seed();
    server_.answer_all(
        [this](const httplib::Request& q, httplib::Response& r) { handle(q.method, q, r); });
  }

  std::string base() const { return server_.base(); }
  const std::string& pat() const { return pat_; }

  // A fault for every request whose decoded path matches `route` (a regex searched in it).
  void fault(const std::string& route, Fault f, std::string body = {}) {
    std::lock_guard lock(mu_);
    faults_.push_back({std::regex(route), f, std::move(body), 0});
  }
  // Any status with any body, for every request whose path matches `route`.
  void respond(const std::string& route, int status, std::string body) {
    std::lock_guard lock(mu_);
    faults_.push_back({std::regex(route), Fault::None, std::move(body), status});
  }
  void clear_faults() {
    std::lock_guard lock(mu_);
    faults_.clear();
  }
  void refuse_with(Refusal r) {
    std::lock_guard lock(mu_);
    refusal_ = r;
  }
  // The answer of connectionData and of the profile.
  void set_connection_data(json v) {
    std::lock_guard lock(mu_);
    connection_ = std::move(v);
  }
  void set_profile(json v) {
    std::lock_guard lock(mu_);
    profile_ = std::move(v);
  }
  void set_repositories(json v) {
    std::lock_guard lock(mu_);
    repos_ = std::move(v);
  }
  // The organisation's projects, as the projects list pages them (100 to a page).
  void set_projects(json v) {
    std::lock_guard lock(mu_);
    projects_ = std::move(v);
  }
  // Replaces the answer of one path (decoded, without the query) for GET.
  void answer(const std::string& path, json v) {
    std::lock_guard lock(mu_);
    fixed_[path] = std::move(v);
  }
  json& pull_request(uint64_t id) { return prs_[id]; }
  // The work items, boards, teams and people; change them only between requests.
  AzureWorkItemFake& work() { return work_; }
  std::vector<Seen> seen() const {
    std::vector<Seen> out;
    for (auto& q : server_.seen())
      out.push_back({q.method, q.target, q.path, {q.headers.begin(), q.headers.end()}, q.body});
    return out;
  }
  void forget() { server_.forget(); }

  static json pr(uint64_t id, const std::string& title, const std::string& status,
                 const std::string& author_id, json reviewers = json::array()) {
    return {
        {"pullRequestId", id},
        {"title", title},
        {"description", "About " + title},
        {"status", status},
        {"sourceRefName", "refs/heads/feature/" + std::to_string(id)},
        {"targetRefName", "refs/heads/main"},
        {"createdBy",
         {{"displayName", author_id == "me-1" ? "Me Myself" : "Other Person"},
          {"id", author_id},
          {"imageUrl", "https://img.example/" + author_id}}},
        {"creationDate", "2026-12-0" + std::to_string(id % 9 + 1) + "T10:00:00Z"},
        {"repository", {{"id", "repo-1"}, {"name", "Contoso.Web"}}},
        {"reviewers", reviewers},
        {"mergeStatus", "succeeded"},
        {"lastMergeSourceCommit", {{"commitId", "abc" + std::to_string(id)}}},
        {"artifactId", "vstfs:///Git/PullRequestId/proj-guid%2Frepo-1%2F" + std::to_string(id)}};
  }

 private:
  struct Rule {
    std::regex route;
    Fault fault;
    std::string body;
    int status;
  };

  void seed() {
    prs_[1] = pr(1, "Own active", "active", "me-1");
    prs_[2] = pr(2, "Needs my review", "active", "other-1",
                 json::array({{{"id", "me-1"}, {"displayName", "Me Myself"}, {"vote", 0}}}));
    prs_[3] = pr(3, "Suggested", "active", "other-1",
                 json::array({{{"id", "me-1"}, {"displayName", "Me Myself"}, {"vote", 5}}}));
    prs_[4] = pr(4, "Someone else's", "active", "other-2");
    prs_[5] = pr(5, "Own completed", "completed", "me-1");
    threads_[1] = json::array(
        {{{"id", 1},
          {"status", "active"},
          {"publishedDate", "2026-12-01T10:00:00Z"},
          {"lastUpdatedDate", "2026-12-01T10:00:00Z"},
          {"comments",
           json::array({{{"id", 1},
                         {"parentCommentId", 0},
                         {"content", "First remark"},
                         {"author", {{"displayName", "Other Person"}, {"id", "other-1"}}},
                         {"commentType", "text"}}})}}});
    repos_ = {
        {"count", 3},
        {"value",
         json::array({{{"id", "repo-1"},
                       {"name", "Contoso.Web"},
                       {"project", {{"name", "My Project"}}},
                       {"defaultBranch", "refs/heads/main"},
                       {"remoteUrl", "https://dev.azure.com/acme/My%20Project/_git/Contoso.Web"},
                       {"size", 1024}}})}};
    connection_ = {{"authenticatedUser", {{"id", "me-1"}, {"providerDisplayName", "Me Myself"}}}};
    projects_ = json::array({{{"id", "p1"},
                              {"name", "My Project"},
                              {"url", "https://dev.azure.com/acme/_apis/projects/p1"},
                              {"state", "wellFormed"},
                              {"visibility", "private"}}});
    profile_ = {{"id", "me-1"}, {"displayName", "Me Myself"}, {"emailAddress", "me@example.org"}};
  }

  static std::string base64(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
      unsigned n =
          (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
      for (int k = 18; k >= 0; k -= 6) out += abc[(n >> k) & 63];
    }
    if (i + 1 == in.size()) {
      unsigned n = (unsigned char)in[i] << 16;
      out += abc[(n >> 18) & 63];
      out += abc[(n >> 12) & 63];
      out += "==";
    } else if (i + 2 == in.size()) {
      unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
      for (int k = 18; k >= 6; k -= 6) out += abc[(n >> k) & 63];
      out += "=";
    }
    return out;
  }

  static bool matches(const std::string& path, const char* pattern, std::smatch& m) {
    return std::regex_search(path, m, std::regex(pattern));
  }

  void handle(const std::string& method, const httplib::Request& q, httplib::Response& r) {
    std::unique_lock lock(mu_);
    for (const auto& rule : faults_) {
      if (!std::regex_search(q.path, rule.route)) continue;
      switch (rule.fault) {
        case Fault::None:
          r.status = rule.status;
          r.set_content(rule.body, "application/json");
          return;
        case Fault::NotFound:
          r.status = 404;
          r.set_content(rule.body.empty() ? R"({"message":"TF401180: not found"})" : rule.body,
                        "application/json");
          return;
        case Fault::Conflict:
          r.status = 409;
          r.set_content(R"({"message":"TF401181: conflict"})", "application/json");
          return;
        case Fault::Unauthorized:
          r.status = 401;
          r.set_content(rule.body, "text/plain");
          return;
        case Fault::Malformed:
          r.set_content(rule.body.empty() ? "{\"value\": [" : rule.body, "application/json");
          return;
        case Fault::Empty:
          r.status = rule.body.empty() ? 204 : std::stoi(rule.body);
          return;
        case Fault::Redirect:
          r.status = 302;
          r.set_header("Location", "http://127.0.0.1:1/elsewhere");
          r.set_content("moved", "text/plain");
          return;
        case Fault::Html203:
          r.status = 203;
          r.set_content("<html><body>Sign in</body></html>", "text/html");
          return;
        case Fault::Slow: {
          lock.unlock();
          std::this_thread::sleep_for(std::chrono::seconds(3));
          r.set_content(R"({"count":0,"value":[]})", "application/json");
          return;
        }
      }
    }
    if (!q.has_param("api-version")) {
      r.status = 400;
      r.set_content(R"({"message":"VSS400003: No api-version was supplied for the request."})",
                    "application/json");
      return;
    }
    if (q.get_header_value("Authorization") != "Basic " + base64(":" + pat_)) {
      if (refusal_ == Refusal::SignIn203) {
        r.status = 203;
        r.set_content("<html><body>Sign in</body></html>", "text/html");
      } else {
        r.status = 401;
        r.set_content("Access denied", "text/plain");
      }
      return;
    }
    route(method, q, r);
  }

  void send(httplib::Response& r, const json& v, int status = 200) {
    r.status = status;
    r.set_content(v.dump(), "application/json");
  }
  static json list(const json& items) { return {{"count", items.size()}, {"value", items}}; }

  // Which host a route belongs to.
  static Host host_of(const std::string& path) {
    if (path == "/_apis/profile/profiles/me") return Host::Profile;
    if (std::regex_search(path, std::regex(R"(^/[^/]+/_apis/identities$)"))) return Host::Identity;
    return Host::Service;
  }

  // A page of `items` from a continuation token (the index to start at, as the projects list
  // hands it out), with the header that names the next page when there is one.
  void send_continued(const httplib::Request& q, httplib::Response& r, const json& items) {
    std::size_t from = 0;
    std::string token = q.get_param_value("continuationToken");
    if (!token.empty()) {
      if (token.find_first_not_of("0123456789") != std::string::npos)
        return send(r, {{"message", "VS403484: bad continuation token"}}, 400);
      from = std::stoul(token);
    }
    json out = json::array();
    for (std::size_t i = from; i < items.size() && out.size() < 100; ++i) out.push_back(items[i]);
    if (from + out.size() < items.size())
      r.set_header("x-ms-continuationtoken", std::to_string(from + out.size()));
    send(r, list(out));
  }

  void route(const std::string& method, const httplib::Request& q, httplib::Response& r) {
    const std::string& p = q.path;
    std::smatch m;
    if (host_of(p) != host_)
      return send(r, {{"message", "TF400813: no route " + p + " on this host"}}, 404);
    if (method == "GET" && fixed_.count(p)) return send(r, fixed_[p]);
    if (p == "/_apis/connectionData") return send(r, connection_);
    if (p == "/_apis/profile/profiles/me") return send(r, profile_);
    if (method == "GET" && matches(p, R"(^/[^/]+/_apis/projects$)", m))
      return send_continued(q, r, projects_);
    if (method == "GET" && matches(p, R"(/_apis/git/repositories$)", m)) return send(r, repos_);
    if (matches(p, R"(/_apis/git/repositories/([^/]+)/pullrequests/(\d+)/reviewers/([^/]+)$)", m)) {
      auto& pr = prs_[std::stoull(m[2])];
      std::string who = m[3];
      auto& list = pr["reviewers"];
      if (!list.is_array()) list = json::array();
      if (method == "DELETE") {
        for (auto it = list.begin(); it != list.end(); ++it)
          if ((*it)["id"] == who) {
            list.erase(it);
            break;
          }
        r.status = 204;
        return;
      }
      json body = json::parse(q.body, nullptr, false);
      for (auto& x : list)
        if (x["id"] == who) {
          x["vote"] = body.value("vote", 0);
          return send(r, x);
        }
      json x = {{"id", who},
                {"displayName", who},
                {"vote", body.value("vote", 0)},
                {"isRequired", body.value("isRequired", false)}};
      list.push_back(x);
      return send(r, x);
    }
    if (matches(p, R"(/_apis/git/repositories/([^/]+)/pullrequests/(\d+)/threads/(\d+)/comments$)",
                m)) {
      auto& threads = threads_[std::stoull(m[2])];
      json body = json::parse(q.body, nullptr, false);
      for (auto& t : threads)
        if (t["id"] == std::stoull(m[3])) {
          json c = {{"id", t["comments"].size() + 1},
                    {"parentCommentId", body.value("parentCommentId", 0)},
                    {"content", body.value("content", "")},
                    {"author", {{"displayName", "Me Myself"}, {"id", "me-1"}}},
                    {"publishedDate", "2026-12-20T10:00:00Z"},
                    {"commentType", "text"}};
          t["comments"].push_back(c);
          return send(r, c);
        }
      return send(r, {{"message", "TF401180: thread not found"}}, 404);
    }
    if (matches(p, R"(/_apis/git/repositories/([^/]+)/pullrequests/(\d+)/threads/(\d+)$)", m)) {
      auto& threads = threads_[std::stoull(m[2])];
      json body = json::parse(q.body, nullptr, false);
      for (auto& t : threads)
        if (t["id"] == std::stoull(m[3])) {
          t["status"] = body.value("status", "");
          return send(r, t);
        }
      return send(r, {{"message", "TF401180: thread not found"}}, 404);
    }
    if (matches(p, R"(/_apis/git/repositories/([^/]+)/pullrequests/(\d+)/threads$)", m)) {
      auto& threads = threads_[std::stoull(m[2])];
      if (!threads.is_array()) threads = json::array();
      if (method == "GET") return send(r, list(threads));
      json body = json::parse(q.body, nullptr, false);
      json t = {{"id", threads.size() + 1},
                {"status", body.value("status", "active")},
                {"publishedDate", "2026-12-2" + std::to_string(threads.size() % 9) + "T10:00:00Z"},
                {"lastUpdatedDate", "2026-12-20T10:00:00Z"},
                {"comments", json::array()}};
      for (auto& c : body["comments"])
        t["comments"].push_back({{"id", 1},
                                 {"parentCommentId", 0},
                                 {"content", c.value("content", "")},
                                 {"author", {{"displayName", "Me Myself"}, {"id", "me-1"}}},
                                 {"commentType", "text"}});
      threads.push_back(t);
      return send(r, t);
    }
    if (matches(p, R"(/_apis/git/repositories/([^/]+)/pullrequests/(\d+)$)", m)) {
      uint64_t id = std::stoull(m[2]);
      bool known_repo = false;
      for (const auto& repo : repos_["value"]) known_repo = known_repo || repo["id"] == m[1].str();
      if (!known_repo) return send(r, {{"message", "TF401019: repository not found"}}, 404);
      if (!prs_.count(id)) return send(r, {{"message", "TF401180: pull request not found"}}, 404);
      auto& pr = prs_[id];
      if (method == "PATCH") {
        json body = json::parse(q.body, nullptr, false);
        for (auto& [k, v] : body.items())
          if (k == "title" || k == "description" || k == "status") pr[k] = v;
      }
      return send(r, pr);
    }
    if (matches(p, R"(/_apis/git/repositories/([^/]+)/pullrequests$)", m)) {
      if (method == "POST") {
        json body = json::parse(q.body, nullptr, false);
        uint64_t id = prs_.rbegin()->first + 1;
        json created = pr(id, body.value("title", ""), "active", "me-1");
        created["sourceRefName"] = body.value("sourceRefName", "");
        created["targetRefName"] = body.value("targetRefName", "");
        created["description"] = body.value("description", "");
        if (body.contains("reviewers")) created["reviewers"] = body["reviewers"];
        prs_[id] = created;
        return send(r, created, 201);
      }
      std::string want = q.get_param_value("searchCriteria.status");
      json out = json::array();
      // Newest first, as the service lists them.
      for (auto it = prs_.rbegin(); it != prs_.rend(); ++it)
        if (want == "all" || it->second["status"] == want) out.push_back(it->second);
      return send(r, list(skip_top(out, q)));
    }
    if (work_.handle(method, q, r)) return;
    send(r, {{"message", "TF400813: no route " + p}}, 404);
  }

  RecordingServer server_;
  std::string pat_;
  mutable std::mutex mu_;
  std::vector<Rule> faults_;
  Refusal refusal_ = Refusal::Status401;
  std::map<uint64_t, json> prs_;
  std::map<uint64_t, json> threads_;
  std::map<std::string, json> fixed_;
  json repos_, connection_, profile_, projects_;
  Host host_;
  AzureWorkItemFake work_;
};

}  // namespace sarovel::test
