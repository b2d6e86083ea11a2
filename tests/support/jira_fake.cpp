#include "support/jira_fake.h"

#include <algorithm>
#include <set>
#include <thread>

#include "services/hosting/request.h"

namespace sarovel::test {
namespace {

using nlohmann::json;

struct Step {
  const char* id;
  const char* name;
  const char* to;
};
constexpr Step kSteps[] = {
    {"11", "Back to do", "To Do"}, {"21", "Start progress", "In Progress"}, {"31", "Done", "Done"}};

const char* category_of(const std::string& status) {
  if (status == "Done") return "Done";
  if (status == "In Progress") return "In Progress";
  return "To Do";
}

void reply(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

}  // namespace

JiraFake::JiraFake() {
  auto& s = server_.server();
  s.Post("/rest/api/3/search/jql", [this](const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res)) return;
    static const std::set<std::string> kKnown = {"jql",          "nextPageToken",   "maxResults",
                                                 "fields",       "expand",          "properties",
                                                 "fieldsByKeys", "reconcileIssues", "failFast"};
    json body = json::parse(req.body, nullptr, false);
    bool readable = body.is_object();
    if (readable)
      for (auto it = body.begin(); it != body.end(); ++it)
        if (!kKnown.count(it.key())) readable = false;
    if (readable && body.contains("jql") && !body["jql"].is_string()) readable = false;
    if (readable && body.contains("maxResults") && !body["maxResults"].is_number_integer())
      readable = false;
    if (readable && body.contains("fields") && !body["fields"].is_array()) readable = false;
    if (readable && body.contains("nextPageToken") && !body["nextPageToken"].is_string())
      readable = false;
    if (!readable)
      return reply(res, 400,
                   R"({"errorMessages":["Invalid request payload. Refer to the REST API )"
                   R"(documentation and try again."]})");
    search(body.value("jql", std::string()), body.value("maxResults", 50),
           body.value("nextPageToken", std::string()), res);
  });
  s.Get("/rest/api/3/search/jql", [this](const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res)) return;
    int max = 50;
    if (req.has_param("maxResults")) {
      try {
        max = std::stoi(req.get_param_value("maxResults"));
      } catch (...) {
        max = 0;
      }
    }
    search(req.get_param_value("jql"), max, req.get_param_value("nextPageToken"), res);
  });
  auto retired = [this](const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res)) return;
    reply(res, 410,
          R"({"errorMessages":["The requested API has been removed. Please migrate to the )"
          R"(/rest/api/3/search/jql API. A full migration guideline is available at )"
          R"(https://developer.atlassian.com/changelog/#CHANGE-2046"],"errors":{}})");
  };
  s.Get("/rest/api/3/search", retired);
  s.Post("/rest/api/3/search", retired);
  s.Get(R"(/rest/api/3/issue/([^/]+)/transitions)",
        [this](const httplib::Request& req, httplib::Response& res) {
          if (!admit(req, res)) return;
          json list = json::array();
          for (const Step& st : kSteps)
            list.push_back({{"id", st.id}, {"name", st.name}, {"to", {{"name", st.to}}}});
          reply(res, 200, json{{"transitions", list}}.dump());
        });
  s.Post(R"(/rest/api/3/issue/([^/]+)/transitions)", [this](const httplib::Request& req,
                                                            httplib::Response& res) {
    if (!admit(req, res)) return;
    json body = json::parse(req.body, nullptr, false);
    const json* id = body.is_object() && body.contains("transition") &&
                             body["transition"].is_object() && body["transition"].contains("id")
                         ? &body["transition"]["id"]
                         : nullptr;
    std::lock_guard lock(mu_);
    for (const Step& st : kSteps) {
      if (id == nullptr || !id->is_string() || *id != st.id) continue;
      for (auto& i : issues_)
        if (i["key"] == req.matches[1].str()) {
          i["fields"]["status"] = {{"name", st.to},
                                   {"statusCategory", {{"name", category_of(st.to)}}}};
          i["fields"]["updated"] = "2026-12-31T12:00:00.000+0000";
        }
      res.status = 204;
      return;
    }
    reply(res, 400,
          R"({"errorMessages":["Transition id is not valid for this issue."],"errors":{}})");
  });
  s.Get(R"(/rest/api/3/issue/([^/]+))", [this](const httplib::Request& req,
                                               httplib::Response& res) {
    if (!admit(req, res)) return;
    std::lock_guard lock(mu_);
    for (const auto& i : issues_)
      if (i["key"] == req.matches[1].str()) return reply(res, 200, i.dump());
    reply(
        res, 404,
        R"({"errorMessages":["Issue does not exist or you do not have permission to see it."],"errors":{}})");
  });
  s.Get("/rest/api/3/myself", [this](const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res)) return;
    reply(
        res, 200,
        R"({"accountId":"5b10a2844c20165700ede21g","displayName":"Mia Krystof",)"
        R"("emailAddress":"mia@example.org","avatarUrls":{"48x48":"https://avatar.example/48"}})");
  });
}

void JiraFake::search(const std::string& jql, int max, const std::string& token,
                      httplib::Response& res) {
  // Jira runs no query that selects every issue of the site.
  std::string restriction = jql;
  for (auto& c : restriction) c = char(std::tolower(static_cast<unsigned char>(c)));
  auto first = restriction.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || restriction.compare(first, 8, "order by") == 0)
    return reply(res, 400,
                 R"({"errorMessages":["Unbounded JQL queries are not allowed here. Please add )"
                 R"(a search restriction to your query."],"errors":{}})");
  if (max < 1 || max > 5000)
    return reply(res, 400,
                 R"({"errorMessages":["The maxResults parameter must be between 1 and 5000."],)"
                 R"("errors":{}})");
  std::size_t from = 0;
  if (!token.empty()) {
    if (token.rfind("after-", 0) != 0)
      return reply(res, 400, R"({"errorMessages":["Invalid nextPageToken."],"errors":{}})");
    from = std::stoul(token.substr(6));
  }
  std::lock_guard lock(mu_);
  json page = json::array();
  std::size_t to = std::min(issues_.size(), from + std::size_t(max));
  for (std::size_t i = from; i < to; ++i) page.push_back(issues_[i]);
  json body = {{"issues", page}, {"isLast", to >= issues_.size()}};
  if (to < issues_.size()) body["nextPageToken"] = "after-" + std::to_string(to);
  reply(res, 200, body.dump());
}

bool JiraFake::admit(const httplib::Request& req, httplib::Response& res) {
  server_.note_body(req);
  Mode m;
  std::chrono::milliseconds d;
  std::string want;
  {
    std::lock_guard lock(mu_);
    m = mode_;
    d = delay_;
    want = auth_;
  }
  if (d.count() > 0) std::this_thread::sleep_for(d);
  if (req.get_header_value("Authorization") != want) {
    reply(res, 401,
          R"({"errorMessages":["Client must be authenticated to access this resource."]})");
    return false;
  }
  if (m == Mode::Malformed) {
    reply(res, 200, R"({"issues":[{"key":"ABC-1",)");
    return false;
  }
  return true;
}

void JiraFake::credentials(std::string email, std::string token) {
  std::lock_guard lock(mu_);
  auth_ = services::hosting::basic_auth(email, token);
}

void JiraFake::set_issues(std::vector<json> issues) {
  std::lock_guard lock(mu_);
  issues_ = std::move(issues);
}

void JiraFake::mode(Mode m) {
  std::lock_guard lock(mu_);
  mode_ = m;
}

void JiraFake::delay(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  delay_ = d;
}

std::vector<JiraFake::Seen> JiraFake::seen() const {
  std::vector<Seen> out;
  for (const auto& r : server_.seen())
    out.push_back({r.method, r.path, r.target, r.params, r.body, r.header("authorization"),
                   r.header("content-type"), r.header("accept")});
  return out;
}

std::string JiraFake::status_of(const std::string& key) const {
  std::lock_guard lock(mu_);
  for (const auto& i : issues_)
    if (i["key"] == key) return i["fields"]["status"]["name"];
  return "";
}

json JiraFake::issue(const std::string& key, const std::string& summary, const std::string& status,
                     std::vector<std::string> paragraphs) {
  json content = json::array();
  for (const auto& p : paragraphs)
    content.push_back(
        {{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", p}}})}});
  return {{"id", "10001"},
          {"key", key},
          {"fields",
           {{"summary", summary},
            {"description", {{"type", "doc"}, {"version", 1}, {"content", content}}},
            {"status", {{"name", status}, {"statusCategory", {{"name", category_of(status)}}}}},
            {"assignee", {{"displayName", "Mia Krystof"}}},
            {"reporter", {{"displayName", "Ola Brandt"}}},
            {"priority", {{"name", "High"}}},
            {"issuetype", {{"name", "Bug"}}},
            {"project", {{"key", key.substr(0, key.find('-'))}}},
            {"created", "2026-12-01T09:00:00.000+0000"},
            {"updated", "2026-12-30T09:00:00.000+0000"}}}};
}

}  // namespace sarovel::test
