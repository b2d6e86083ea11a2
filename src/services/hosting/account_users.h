#pragma once
// Who a provider's credentials belong to: one request for the current user of GitHub, GitLab,
// Bitbucket and Jira, and the projects of an Azure DevOps organisation. Each error text carries
// its provider's prefix ("GitHub API error: {}" ...) with the request's secrets taken out.
#include <optional>
#include <string>
#include <vector>

#include "ipc/result.h"
#include "models/hosting.h"

namespace sarovel::services::hosting {

// Without a base URL the public API; with one, the Enterprise server's "{base}/api/v3".
Result<models::GithubUser> github_current_user(const std::string& token,
                                               const std::optional<std::string>& base_url);
// "GitLab API error: {}" or "Request error: {}".
Result<models::GitlabUser> gitlab_current_user(const std::string& token,
                                               const std::optional<std::string>& base_url);
// "Bitbucket API error: {}" or "Request error: {}".
Result<models::BitbucketUser> bitbucket_current_user(const std::string& username,
                                                     const std::string& app_password);
// "Jira API error: {}".
Result<models::JiraUser> jira_current_user(const std::string& domain, const std::string& email,
                                           const std::string& token);
// "Azure DevOps API error: {}".
Result<std::vector<models::AzureProject>> azure_projects(const std::string& pat,
                                                         const std::string& organization);

}  // namespace sarovel::services::hosting
