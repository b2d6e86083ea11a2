#pragma once
// The provider accounts as the page sees them: who a token or password belongs to, and the
// projects an Azure DevOps organisation offers.
#include <cstdint>
#include <optional>
#include <string>

#include "ipc/json.h"

namespace sarovel::models {

struct GithubUser {
  std::string login;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::string avatar_url;
  std::string html_url;
};

struct GitlabUser {
  uint64_t id = 0;
  std::string username;
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;
  std::string web_url;
};

struct BitbucketUser {
  std::string account_id;
  std::string username;
  std::string display_name;
  std::optional<std::string> avatar_url;
  std::string web_url;
};

struct JiraUser {
  std::string account_id;
  std::string display_name;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;
};

struct AzureProject {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string url;
  std::string state;
  std::string visibility;
  // Set on the last record of a list that was read to the bound of 1,000 while the service
  // had more; left out of the JSON otherwise.
  std::optional<bool> list_cut;
};

}  // namespace sarovel::models

SAROVEL_RECORD_NAMED(sarovel::models::GithubUser, "GithubUser", SAROVEL_FIELD(login),
                     SAROVEL_FIELD(name), SAROVEL_FIELD(email), SAROVEL_FIELD(avatar_url),
                     SAROVEL_FIELD(html_url))
SAROVEL_RECORD_NAMED(sarovel::models::GitlabUser, "GitlabUser", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(username), SAROVEL_FIELD(name), SAROVEL_FIELD(email),
                     SAROVEL_FIELD(avatar_url), SAROVEL_FIELD(web_url))
SAROVEL_RECORD_NAMED(sarovel::models::BitbucketUser, "BitbucketUser", SAROVEL_FIELD(account_id),
                     SAROVEL_FIELD(username), SAROVEL_FIELD(display_name),
                     SAROVEL_FIELD(avatar_url), SAROVEL_FIELD(web_url))
SAROVEL_RECORD_NAMED(sarovel::models::JiraUser, "JiraUser", SAROVEL_FIELD(account_id),
                     SAROVEL_FIELD(display_name), SAROVEL_FIELD(email), SAROVEL_FIELD(avatar_url))
SAROVEL_RECORD_NAMED(sarovel::models::AzureProject, "AzureProject", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(name), SAROVEL_FIELD(description), SAROVEL_FIELD(url),
                     SAROVEL_FIELD(state), SAROVEL_FIELD(visibility), SAROVEL_FIELD_OMIT(list_cut))
