#include "services/hosting/provider_urls.h"

#include <cstdlib>

#include "platform/http_client.h"
#include "services/hosting/request.h"

namespace sarovel::services::hosting {
namespace {

struct Default {
  const char* variable;
  const char* address;
};

Default default_of(Provider p) {
  switch (p) {
    case Provider::GithubApi:
      return {"SAROVEL_GITHUB_BASE_URL", "https://api.github.com"};
    case Provider::GithubWeb:
      return {"SAROVEL_GITHUB_WEB_BASE_URL", "https://github.com"};
    case Provider::Gitlab:
      return {"SAROVEL_GITLAB_BASE_URL", "https://gitlab.com"};
    case Provider::Bitbucket:
      return {"SAROVEL_BITBUCKET_BASE_URL", "https://api.bitbucket.org"};
    case Provider::Azure:
      return {"SAROVEL_AZURE_BASE_URL", "https://dev.azure.com"};
    case Provider::Jira:
      return {"SAROVEL_JIRA_BASE_URL", ""};
    case Provider::AzureProfile:
      return {"SAROVEL_AZURE_VSSPS_BASE_URL", "https://app.vssps.visualstudio.com"};
    case Provider::AzureIdentity:
      return {"SAROVEL_AZURE_IDENTITY_BASE_URL", "https://vssps.dev.azure.com"};
  }
  return {"", ""};
}

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string base_url(Provider provider, std::string_view jira_domain) {
  Default d = default_of(provider);
  if (const char* v = ::getenv(d.variable); v != nullptr && platform::is_loopback_url(v))
    return without_trailing_slashes(v);
  if (provider == Provider::Jira) return "https://" + std::string(jira_domain);
  return d.address;
}

std::string github_oauth_url(std::string_view client_id, std::string_view redirect_uri,
                             std::string_view state, const std::optional<std::string>& base) {
  std::string origin = without_trailing_slashes(base ? *base : base_url(Provider::GithubWeb));
  std::string out = origin + "/login/oauth/authorize?client_id=";
  out += percent_encode(client_id);
  out += "&redirect_uri=";
  out += percent_encode(redirect_uri);
  out += "&scope=repo,user&state=";
  out += percent_encode(state);
  return out;
}

}  // namespace sarovel::services::hosting
