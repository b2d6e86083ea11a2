#pragma once
// A GitHub REST v3 server of our own on 127.0.0.1, for the GitHub commands and the browser
// tests. It answers at its root (as the public API, through SAROVEL_GITHUB_BASE_URL) and under
// "/api/v3" (as an Enterprise server), keeps state (a created pull request is listed, a merge
// sets merged_at, a closed issue stays closed), answers with GitHub's documented objects, pages
// every list as GitHub does (per_page 30 unless asked, at most 100; page; a Link header with
// rel="next" and rel="last" while more follow, rel="prev" and rel="first" after the first page),
// checks the bearer token and records every request. Each route ("METHOD /path" without the
// "/api/v3" prefix) can be told to fail in one of GitHub's ways.
#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/local_server.h"

namespace sarovel::test {

class GithubFake {
 public:
  struct Seen {
    std::string method;
    std::string target;  // the raw request target, path and query as sent
    std::string path;    // without "/api/v3"
    bool enterprise = false;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  enum class Fault {
    None,
    Unauthorized,     // 401 Bad credentials
    RateLimited,      // 403 with X-RateLimit-Remaining: 0
    TooManyRequests,  // 429 with Retry-After
    NotFound,         // 404
    Unprocessable,    // 422 with errors
    BrokenJson,       // 200 with a body that is not JSON
    Slow,             // answers after `slow_ms`
    RedirectSameOrigin,
    RedirectOtherOrigin,
    ServerError,      // 500
    ForeignNextLink,  // the usual answer, its Link header's next page on another origin
  };

  // Serves on its own port until destroyed (or, with `port`, on that one).
  explicit GithubFake(int port = 0);
  GithubFake(const GithubFake&) = delete;
  GithubFake& operator=(const GithubFake&) = delete;

  std::string base() const;          // http://127.0.0.1:PORT
  std::string other_origin() const;  // http://localhost:PORT, the same server elsewhere
  int port() const { return server_.port(); }

  void set_token(std::string token);
  void fault(const std::string& route, Fault f);
  // The route answers `status` with a Location of `base` + "/__redirected" + the request's
  // target: another server of the test's, on a port of its own.
  void redirect(const std::string& route, int status, std::string base);
  void clear_faults();
  void set_slow_ms(int ms);
  std::vector<Seen> seen() const;
  void clear_seen();
  // The repository's state, for a test to shape or check.
  nlohmann::json& repo(const std::string& full_name);
  void with_state(const std::function<void(GithubFake&)>& f);
  // The account's organisation memberships ("memberships"), its own repositories ("repos") and
  // each organisation's repositories ("org_repos", by login), for a test to shape.
  nlohmann::json& account();
  // Seeds "acme/app" with pull requests, issues, labels, milestones, assignees and checks.
  void seed();

  httplib::Server& server() { return server_.server(); }
  // Routes under "/__admin/" for a test that drives the fake from another process: "seen",
  // "clear", "token?value=", "fault?route=&kind=", "user-repos?count=" (that many more of the
  // account's own repositories), "pulls?repo=&count=" (that many more open pull requests).
  void enable_admin_routes() { admin_ = true; }

 private:
  void admin(const std::string& what, const httplib::Request& req, httplib::Response& res);
  void handle(const httplib::Request& req, httplib::Response& res);
  bool answer_fault(const std::string& route, const httplib::Request& req, httplib::Response& res);
  void route(const std::string& method, const std::string& path, const httplib::Request& req,
             httplib::Response& res);

  mutable std::recursive_mutex mu_;
  std::string token_ = "ghp_fake_token";
  std::map<std::string, Fault> faults_;
  std::map<std::string, std::pair<int, std::string>> redirects_;
  int slow_ms_ = 3000;
  nlohmann::json repos_ = nlohmann::json::object();
  nlohmann::json account_;
  uint64_t next_id_ = 9000;
  bool admin_ = false;
  RecordingServer server_;  // last: it stops before the state it reads goes
};

}  // namespace sarovel::test
