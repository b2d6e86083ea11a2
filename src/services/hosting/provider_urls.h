#pragma once
// The providers' default addresses, in one place. For tests, SAROVEL_<PROVIDER>_BASE_URL may point
// a provider at a loopback address; any other value there is ignored.
#include <optional>
#include <string>
#include <string_view>

namespace sarovel::services::hosting {

// Azure DevOps answers on three hosts: Azure is the service host (repositories, pull requests,
// work items), AzureProfile the profile host and AzureIdentity the identity host of an
// organisation.
enum class Provider {
  GithubApi,
  GithubWeb,
  Gitlab,
  Bitbucket,
  Azure,
  Jira,
  AzureProfile,
  AzureIdentity
};

// The base address without a trailing "/": the loopback override when one is set, else the
// provider's public address. For Jira the public address is "https://{domain}".
std::string base_url(Provider provider, std::string_view jira_domain = {});

// The OAuth authorisation page of GitHub, or of an Enterprise server at `base`.
std::string github_oauth_url(std::string_view client_id, std::string_view redirect_uri,
                             std::string_view state, const std::optional<std::string>& base);

}  // namespace sarovel::services::hosting
