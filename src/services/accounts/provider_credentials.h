#pragma once
// The credentials the provider commands act with, read from a profile's per-profile entries.
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "ipc/result.h"

namespace sarovel::services::accounts {

struct GithubCredentials {
  std::string token;
  std::optional<std::string> base_url;  // of the profile's github integration
};
struct GitlabCredentials {
  std::string token;
  std::optional<std::string> base_url;
};
struct JiraCredentials {
  std::string domain;
  std::string email;
  std::string token;
};
struct BitbucketCredentials {
  std::string username;
  std::string app_password;
};

// "GitHub token not configured", or the store's error reading the integration row.
Result<GithubCredentials> github_credentials_for_profile(db::Database& db,
                                                         std::string_view profile_id);
// "GitLab token not configured. Add your PAT in the profile settings.", or the store's error.
Result<GitlabCredentials> gitlab_credentials_for_profile(db::Database& db,
                                                         std::string_view profile_id);
// "Jira credentials not configured", "Invalid Jira credentials format", "Missing {} in Jira
// credentials".
Result<JiraCredentials> get_jira_credentials(std::string_view profile_id);
// "Bitbucket credentials not configured", "Invalid Bitbucket credentials format", "Missing {} in
// Bitbucket credentials".
Result<BitbucketCredentials> get_bitbucket_credentials(std::string_view profile_id);

}  // namespace sarovel::services::accounts
