#include "services/accounts/provider_credentials.h"

#include <nlohmann/json.hpp>

#include "db/integrations.h"
#include "platform/credential_store.h"
#include "services/remotes/remote_auth.h"

namespace sarovel::services::accounts {
namespace {

Result<nlohmann::json> secret_object(std::string_view service, std::string_view profile_id,
                                     const std::string& what) {
  auto text = platform::read_secret(service, profile_id);
  if (!text) return err(what + " credentials not configured");
  auto v = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return err("Invalid " + what + " credentials format");
  return v;
}

Result<std::string> member(const nlohmann::json& v, const char* key, const std::string& what) {
  if (v.is_object()) {
    auto it = v.find(key);
    if (it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return err(std::string("Missing ") + key + " in " + what + " credentials");
}

}  // namespace

Result<GithubCredentials> github_credentials_for_profile(db::Database& db,
                                                         std::string_view profile_id) {
  auto token = services::get_github_token(profile_id);
  if (!token) return err("GitHub token not configured");
  // Only a missing row means the public service: guessing it after a failed read would send an
  // Enterprise token to the wrong server.
  auto found = db::get_profile_integration(db, profile_id, "github");
  if (!found) return found.take_error();
  std::optional<std::string> base;
  if (*found) base = (*found)->base_url;
  return GithubCredentials{std::move(*token), std::move(base)};
}

Result<GitlabCredentials> gitlab_credentials_for_profile(db::Database& db,
                                                         std::string_view profile_id) {
  auto token = services::get_gitlab_token(profile_id);
  if (!token) return err("GitLab token not configured. Add your PAT in the profile settings.");
  auto found = db::get_profile_integration(db, profile_id, "gitlab");
  if (!found) return found.take_error();
  std::optional<std::string> base;
  if (*found) base = (*found)->base_url;
  return GitlabCredentials{std::move(*token), std::move(base)};
}

Result<JiraCredentials> get_jira_credentials(std::string_view profile_id) {
  auto v = secret_object(platform::kIntJiraService, profile_id, "Jira");
  if (!v) return v.take_error();
  auto domain = member(*v, "domain", "Jira");
  if (!domain) return domain.take_error();
  auto email = member(*v, "email", "Jira");
  if (!email) return email.take_error();
  auto token = member(*v, "token", "Jira");
  if (!token) return token.take_error();
  return JiraCredentials{std::move(*domain), std::move(*email), std::move(*token)};
}

Result<BitbucketCredentials> get_bitbucket_credentials(std::string_view profile_id) {
  auto v = secret_object(platform::kIntBitbucketService, profile_id, "Bitbucket");
  if (!v) return v.take_error();
  auto user = member(*v, "username", "Bitbucket");
  if (!user) return user.take_error();
  auto password = member(*v, "app_password", "Bitbucket");
  if (!password) return password.take_error();
  return BitbucketCredentials{std::move(*user), std::move(*password)};
}

}  // namespace sarovel::services::accounts
