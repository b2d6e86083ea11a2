#pragma once
// A Jira issue and a workflow transition as the page sees them; the account record is
// JiraUser in models/hosting.h.
#include <optional>
#include <string>

#include "ipc/json.h"

namespace sarovel::models {

struct JiraIssue {
  std::string key;
  std::string summary;
  std::optional<std::string> description;
  std::string status;
  std::string status_category;
  std::optional<std::string> assignee;
  std::optional<std::string> reporter;
  std::optional<std::string> priority;
  std::string issue_type;
  std::string project_key;
  std::string created;
  std::string updated;
  std::string url;
};

struct JiraTransition {
  std::string id;
  std::string name;
  std::string to_status;
};

}  // namespace sarovel::models

SAROVEL_RECORD_NAMED(sarovel::models::JiraIssue, "JiraIssue", SAROVEL_FIELD(key),
                     SAROVEL_FIELD(summary), SAROVEL_FIELD(description), SAROVEL_FIELD(status),
                     SAROVEL_FIELD(status_category), SAROVEL_FIELD(assignee),
                     SAROVEL_FIELD(reporter), SAROVEL_FIELD(priority), SAROVEL_FIELD(issue_type),
                     SAROVEL_FIELD(project_key), SAROVEL_FIELD(created), SAROVEL_FIELD(updated),
                     SAROVEL_FIELD(url))
SAROVEL_RECORD_NAMED(sarovel::models::JiraTransition, "JiraTransition", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(name), SAROVEL_FIELD(to_status))
