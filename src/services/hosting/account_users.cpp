#include "services/hosting/account_users.h"

#include "services/hosting/azure.h"
#include "services/hosting/bitbucket_client.h"
#include "services/hosting/github/github_client.h"
#include "services/hosting/gitlab_client.h"
#include "services/hosting/jira/jira_service.h"
#include "services/hosting/json_members.h"
#include "services/hosting/provider_urls.h"
#include "services/hosting/request.h"

namespace sarovel::services::hosting {
namespace {

using nlohmann::json;

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

Result<models::GithubUser> github_current_user(const std::string& token,
                                               const std::optional<std::string>& base) {
  Exchange e;
  e.url = (base ? trimmed(*base) + "/api/v3" : base_url(Provider::GithubApi)) + "/user";
  // The same version as every other GitHub request, so the user record keeps its shape.
  e.headers = {{"Authorization", "Bearer " + header_safe(token)},
               {"Accept", "application/vnd.github+json"},
               {"User-Agent", "Sarovel"},
               {"X-GitHub-Api-Version", "2022-11-28"}};
  e.secrets = {token};
  e.refusal_text = github::describe_refusal;
  auto v = exchange(e);
  if (!v) return err("GitHub API error: " + v.error());
  auto login = string_at(*v, "login");
  auto avatar = string_at(*v, "avatar_url");
  auto html = string_at(*v, "html_url");
  if (!login || !avatar || !html) return err("GitHub API error: the reply is not a user record");
  return models::GithubUser{*login, *login, string_at(*v, "email"), *avatar, *html};
}

Result<models::GitlabUser> gitlab_current_user(const std::string& token,
                                               const std::optional<std::string>& base) {
  auto v = gitlab_get(gitlab_client_new(token, base), "/user");
  if (!v) return v.take_error();
  return models::GitlabUser{id_of(*v, "id"),          text(*v, "username"),
                            text(*v, "name"),          opt_text(*v, "email"),
                            opt_text(*v, "avatar_url"), text(*v, "web_url")};
}

Result<models::BitbucketUser> bitbucket_current_user(const std::string& username,
                                                     const std::string& app_password) {
  auto v = bitbucket_get(bitbucket_client_new(username, app_password), "/user");
  if (!v) return v.take_error();
  return models::BitbucketUser{text(*v, "account_id"), text(*v, "nickname"),
                               text(*v, "display_name"), opt_text(*v, {"links", "avatar", "href"}),
                               text(*v, {"links", "html", "href"})};
}

Result<models::JiraUser> jira_current_user(const std::string& domain, const std::string& email,
                                           const std::string& token) {
  auto site = jira::jira_service_new(domain, email, token);
  if (!site) return err("Jira API error: " + site.error());
  auto v = jira::jira_get(*site, "/myself");
  if (!v) return v.take_error();
  return models::JiraUser{text(*v, "accountId"), text(*v, "displayName"),
                          opt_text(*v, "emailAddress"), opt_text(*v, {"avatarUrls", "48x48"})};
}

Result<std::vector<models::AzureProject>> azure_projects(const std::string& pat,
                                                         const std::string& organization) {
  return azure::list_projects(pat, organization);
}

}  // namespace sarovel::services::hosting
