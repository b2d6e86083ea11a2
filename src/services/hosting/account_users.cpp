#include "services/hosting/account_users.h"

#include "services/hosting/azure.h"
#include "services/hosting/jira/jira_service.h"
#include "services/hosting/provider_urls.h"
#include "services/hosting/request.h"

namespace sarovel::services::hosting {
namespace {

using nlohmann::json;

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string text_or_empty(const json& v, const char* key) { return string_at(v, key).value_or(""); }

const json& at_path(const json& v, std::initializer_list<const char*> keys) {
  static const json kNull;
  const json* cur = &v;
  for (const char* k : keys) {
    if (!cur->is_object()) return kNull;
    auto it = cur->find(k);
    if (it == cur->end()) return kNull;
    cur = &*it;
  }
  return *cur;
}

// A header value may not hold control characters; such a token is sent empty and refused by
// the server rather than breaking the request.
std::string header_safe(const std::string& s) {
  for (unsigned char c : s)
    if ((c < 32 && c != '\t') || c == 127) return "";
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
  Exchange e;
  e.url = trimmed(base ? *base : base_url(Provider::Gitlab)) + "/api/v4/user";
  e.headers = {{"PRIVATE-TOKEN", header_safe(token)}, {"content-type", "application/json"}};
  e.secrets = {token};
  ExchangeError kind;
  auto v = exchange(e, &kind);
  if (!v) return err((kind.request_error ? "Request error: " : "GitLab API error: ") + v.error());
  models::GitlabUser u;
  const json& id = at_path(*v, {"id"});
  if (id.is_number_unsigned())
    u.id = id.get<uint64_t>();
  else if (id.is_number_integer() && id.get<int64_t>() >= 0)
    u.id = uint64_t(id.get<int64_t>());
  u.username = text_or_empty(*v, "username");
  u.name = text_or_empty(*v, "name");
  u.email = string_at(*v, "email");
  u.avatar_url = string_at(*v, "avatar_url");
  u.web_url = text_or_empty(*v, "web_url");
  return u;
}

Result<models::BitbucketUser> bitbucket_current_user(const std::string& username,
                                                     const std::string& app_password) {
  Exchange e;
  e.url = base_url(Provider::Bitbucket) + "/2.0/user";
  std::string auth = basic_auth(username, app_password);
  e.headers = {{"Authorization", auth}, {"Content-Type", "application/json"}};
  e.secrets = {app_password, auth.substr(6)};
  ExchangeError kind;
  auto v = exchange(e, &kind);
  if (!v)
    return err((kind.request_error ? "Request error: " : "Bitbucket API error: ") + v.error());
  models::BitbucketUser u;
  u.account_id = text_or_empty(*v, "account_id");
  u.username = text_or_empty(*v, "nickname");
  u.display_name = text_or_empty(*v, "display_name");
  const json& avatar = at_path(*v, {"links", "avatar", "href"});
  if (avatar.is_string()) u.avatar_url = avatar.get<std::string>();
  const json& html = at_path(*v, {"links", "html", "href"});
  u.web_url = html.is_string() ? html.get<std::string>() : "";
  return u;
}

Result<models::JiraUser> jira_current_user(const std::string& domain, const std::string& email,
                                           const std::string& token) {
  auto site = jira::jira_service_new(domain, email, token);
  if (!site) return err("Jira API error: " + site.error());
  Exchange e;
  e.url = jira::jira_base_url(*site) + "/myself";
  std::string auth = basic_auth(email, token);
  e.headers = {{"Authorization", auth},
               {"Accept", "application/json"},
               {"Content-Type", "application/json"}};
  e.secrets = {token, auth.substr(6)};
  e.status_cut = 0;
  auto v = exchange(e);
  if (!v) return err("Jira API error: " + v.error());
  models::JiraUser u;
  u.account_id = text_or_empty(*v, "accountId");
  u.display_name = text_or_empty(*v, "displayName");
  u.email = string_at(*v, "emailAddress");
  const json& avatar = at_path(*v, {"avatarUrls", "48x48"});
  if (avatar.is_string()) u.avatar_url = avatar.get<std::string>();
  return u;
}

Result<std::vector<models::AzureProject>> azure_projects(const std::string& pat,
                                                         const std::string& organization) {
  return azure::list_projects(pat, organization);
}

}  // namespace sarovel::services::hosting
