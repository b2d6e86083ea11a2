#pragma once
// A loopback stand-in for a Jira Cloud site's REST v3 interface, reached through
// SAROVEL_JIRA_BASE_URL. It checks Basic authentication against one e-mail and API token (else
// 401 with Jira's {"errorMessages":[...]}), answers the enhanced search on search/jql (POST with
// its JSON body, or GET with the same query parameters) a page at a time with nextPageToken and
// isLast, refusing as Jira does an unbounded query, a maxResults outside 1 to 5000 and a body
// member it does not know (400); 410 Gone on the retired search (GET and POST), issues with ADF
// descriptions (404 for an unknown key), their transitions (POST answers 204 and moves the
// issue; an unknown id is 400) and myself. It records every request, and can answer with
// malformed JSON or slowly.
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/local_server.h"
#include "support/temp_env.h"

namespace sarovel::test {

class JiraFake {
 public:
  struct Seen {
    std::string method;
    std::string path;
    std::string target;                              // path and query as sent
    std::multimap<std::string, std::string> params;  // decoded query
    std::string body;
    std::string authorization;
    std::string content_type;
    std::string accept;
  };
  enum class Mode { Normal, Malformed };

  JiraFake();

  void install(TempEnv& env) { env.set("SAROVEL_JIRA_BASE_URL", server_.base()); }
  std::string base() const { return server_.base(); }

  void credentials(std::string email, std::string token);
  // Issue objects as Jira writes them; the search answers them in this order.
  void set_issues(std::vector<nlohmann::json> issues);
  void mode(Mode m);
  void delay(std::chrono::milliseconds d);
  std::vector<Seen> seen() const;
  std::string status_of(const std::string& key) const;

  // A plain issue with an ADF description of one paragraph per element of `paragraphs`.
  static nlohmann::json issue(const std::string& key, const std::string& summary,
                              const std::string& status, std::vector<std::string> paragraphs);

 private:
  bool admit(const httplib::Request& req, httplib::Response& res);
  void search(const std::string& jql, int max, const std::string& token, httplib::Response& res);

  RecordingServer server_;
  mutable std::mutex mu_;
  std::string auth_;
  std::vector<nlohmann::json> issues_;
  Mode mode_ = Mode::Normal;
  std::chrono::milliseconds delay_{0};
};

}  // namespace sarovel::test
