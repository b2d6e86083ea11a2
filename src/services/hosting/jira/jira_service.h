#pragma once
// The Jira Cloud client of one command call: the site's address checked before anything is
// sent, Basic authentication with e-mail and API token, and the readers of Jira's replies.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"
#include "models/jira.h"
#include "platform/http_client.h"

namespace sarovel::services::hosting::jira {

// The stored domain as a bare host with an optional port: a pasted "https://" and trailing
// slashes are taken off; any other scheme, user info, path, query, fragment or blank is refused,
// so the e-mail and token reach only the named host, over TLS.
Result<std::string> normalize_domain(std::string_view domain);

struct JiraService {
  std::string domain;  // normalised
  std::string email;
  std::string token;
};

// Fails with the text of normalize_domain.
Result<JiraService> jira_service_new(std::string_view domain, std::string email, std::string token);

// "https://{domain}/rest/api/3", or the loopback stand-in for "https://{domain}" under tests.
std::string jira_base_url(const JiraService& s);

std::vector<platform::HttpHeader> jira_headers(const JiraService& s);

// One GET of `path` (under jira_base_url, already encoded): the reply's JSON, or
// "Jira API error: {}" around the exchange's error.
Result<nlohmann::json> jira_get(const JiraService& s, const std::string& path);

// Jira's rich text flattened: the text of every text node, in document order, with nothing
// between them. Nodes nested deeper than the reader follows give nothing.
std::string adf_to_text(const nlohmann::json& node);

models::JiraIssue read_jira_issue(const nlohmann::json& issue, const JiraService& s);
models::JiraTransition read_jira_transition(const nlohmann::json& t);

// Each error text is "Jira API error: {}".
Result<std::vector<models::JiraIssue>> list_issues(const JiraService& s,
                                                   const std::optional<std::string>& jql);
Result<models::JiraIssue> get_issue(const JiraService& s, std::string_view key);
Result<std::vector<models::JiraTransition>> get_transitions(const JiraService& s,
                                                            std::string_view key);
Status transition_issue(const JiraService& s, std::string_view key,
                        const std::string& transition_id);

inline constexpr std::string_view kDefaultJql =
    "assignee=currentUser() AND resolution=Unresolved ORDER BY updated DESC";

}  // namespace sarovel::services::hosting::jira
