#include "services/hosting/jira/jira_service.h"

#include <algorithm>

#include "ipc/json_writer.h"
#include "services/hosting/json_members.h"
#include "services/hosting/provider_urls.h"
#include "services/hosting/request.h"

namespace sarovel::services::hosting::jira {
namespace {

using nlohmann::json;

// Deeper than any document Jira writes; a hostile reply cannot exhaust the stack.
constexpr int kMaxAdfDepth = 256;

constexpr std::string_view kIssueFields =
    "summary,description,status,assignee,reporter,priority,issuetype,project,created,updated";

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

void adf_into(const json& node, int depth, std::string& out) {
  if (depth > kMaxAdfDepth || !node.is_object()) return;
  if (auto it = node.find("text"); it != node.end() && it->is_string()) {
    out += it->get_ref<const std::string&>();
    return;
  }
  if (auto it = node.find("content"); it != node.end() && it->is_array())
    for (const auto& child : *it) adf_into(child, depth + 1, out);
}

Exchange request(const JiraService& s, std::string method, std::string path) {
  Exchange e;
  e.method = std::move(method);
  e.url = jira_base_url(s) + path;
  e.headers = jira_headers(s);
  e.secrets = {s.token, e.headers.front().value.substr(6)};
  e.status_cut = 0;
  return e;
}

Result<json> send(const Exchange& e) {
  auto v = exchange(e);
  if (!v) return err("Jira API error: " + v.error());
  return std::move(*v);
}

}  // namespace

Result<std::string> normalize_domain(std::string_view domain) {
  std::string d(domain);
  auto refuse = [&](const std::string& why) -> Result<std::string> {
    return err("Invalid Jira domain \"" + std::string(domain) + "\": " + why);
  };
  constexpr std::string_view kHttps = "https://";
  if (d.size() >= kHttps.size()) {
    std::string head = d.substr(0, kHttps.size());
    for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (head == kHttps) d.erase(0, kHttps.size());
  }
  while (!d.empty() && d.back() == '/') d.pop_back();
  if (d.empty()) return refuse("enter the site's host name, such as your-site.atlassian.net");
  if (d.find("://") != std::string::npos) return refuse("only https:// addresses are accepted");
  if (d.find('@') != std::string::npos) return refuse("user names do not belong in the domain");
  if (d.find_first_of("/?#") != std::string::npos)
    return refuse("give the host name only, without a path or query");
  std::size_t colon = d.find(':');
  std::string host = d.substr(0, colon);
  if (host.empty() || host.front() == '.' || host.front() == '-') return refuse("not a host name");
  for (char c : host)
    if (!host_char(c)) return refuse("not a host name");
  if (colon != std::string::npos) {
    std::string port = d.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) == 0 ||
        std::stoul(port) > 65535)
      return refuse("the port is not a number from 1 to 65535");
  }
  return d;
}

Result<JiraService> jira_service_new(std::string_view domain, std::string email,
                                     std::string token) {
  auto d = normalize_domain(domain);
  if (!d) return err(d.error());
  return JiraService{std::move(*d), std::move(email), std::move(token)};
}

std::string jira_base_url(const JiraService& s) {
  return base_url(Provider::Jira, s.domain) + "/rest/api/3";
}

Result<json> jira_get(const JiraService& s, const std::string& path) {
  return send(request(s, "GET", path));
}

std::vector<platform::HttpHeader> jira_headers(const JiraService& s) {
  return {{"Authorization", basic_auth(s.email, s.token)},
          {"Accept", "application/json"},
          {"Content-Type", "application/json"}};
}

std::string adf_to_text(const json& node) {
  std::string out;
  adf_into(node, 0, out);
  return out;
}

models::JiraIssue read_jira_issue(const json& issue, const JiraService& s) {
  models::JiraIssue r;
  r.key = text(issue, {"key"});
  const json& f = at(issue, {"fields"});
  r.summary = text(f, {"summary"});
  const json& d = at(f, {"description"});
  if (d.is_string()) {
    r.description = d.get<std::string>();
  } else if (!d.is_null()) {
    std::string text = adf_to_text(d);
    if (!text.empty()) r.description = std::move(text);
  }
  r.status = text(f, {"status", "name"});
  r.status_category = text(f, {"status", "statusCategory", "name"});
  r.assignee = opt_text(f, {"assignee", "displayName"});
  r.reporter = opt_text(f, {"reporter", "displayName"});
  r.priority = opt_text(f, {"priority", "name"});
  r.issue_type = text(f, {"issuetype", "name"});
  r.project_key = text(f, {"project", "key"});
  r.created = text(f, {"created"});
  r.updated = text(f, {"updated"});
  r.url = "https://" + s.domain + "/browse/" + r.key;
  return r;
}

models::JiraTransition read_jira_transition(const json& t) {
  return {text(t, {"id"}), text(t, {"name"}), text(t, {"to", "name"})};
}

Result<std::vector<models::JiraIssue>> list_issues(const JiraService& s,
                                                   const std::optional<std::string>& jql) {
  // The enhanced search, the query in the body where no address length can cut it. One page
  // only: the newest 50 of the default query; the reply's nextPageToken is not followed.
  Exchange e = request(s, "POST", "/search/jql");
  std::string body = "{\"jql\":";
  sarovel::json::put_string(body, jql ? *jql : kDefaultJql);
  body += ",\"maxResults\":50,\"fields\":[";
  std::string_view fields = kIssueFields;
  for (std::size_t at = 0; at <= fields.size();) {
    auto comma = std::min(fields.find(',', at), fields.size());
    if (at) body += ',';
    sarovel::json::put_string(body, fields.substr(at, comma - at));
    at = comma + 1;
  }
  body += "]}";
  e.body = std::move(body);
  auto v = send(e);
  if (!v) return err(v.error());
  std::vector<models::JiraIssue> out;
  const json& issues = at(*v, {"issues"});
  if (issues.is_array())
    for (const auto& i : issues) out.push_back(read_jira_issue(i, s));
  return out;
}

Result<models::JiraIssue> get_issue(const JiraService& s, std::string_view key) {
  auto v = jira_get(s, "/issue/" + percent_encode(key) + "?fields=" + std::string(kIssueFields));
  if (!v) return err(v.error());
  return read_jira_issue(*v, s);
}

Result<std::vector<models::JiraTransition>> get_transitions(const JiraService& s,
                                                            std::string_view key) {
  auto v = jira_get(s, "/issue/" + percent_encode(key) + "/transitions");
  if (!v) return err(v.error());
  std::vector<models::JiraTransition> out;
  const json& list = at(*v, {"transitions"});
  if (list.is_array())
    for (const auto& t : list) out.push_back(read_jira_transition(t));
  return out;
}

Status transition_issue(const JiraService& s, std::string_view key,
                        const std::string& transition_id) {
  Exchange e = request(s, "POST", "/issue/" + percent_encode(key) + "/transitions");
  std::string body = "{\"transition\":{\"id\":";
  sarovel::json::put_string(body, transition_id);
  body += "}}";
  e.body = std::move(body);
  e.read_json = false;
  auto v = send(e);
  if (!v) return err(v.error());
  return {};
}

}  // namespace sarovel::services::hosting::jira
