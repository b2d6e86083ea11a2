#pragma once
// How git authenticates to one remote, and where that credential may go.
//
// Resolution (resolve_remote_auth) looks at the integration mapped to the remote, then the
// profile's integrations of the remote's service, then the profile's own tokens; first for a
// credential that fits the URL's kind, then for any. A token is bound to a host: it is taken
// only when the remote's host is the integration's base-URL host or the provider's own git
// host (an unknown host only when the user mapped that remote to the integration), and only
// for a URL that may carry a token at all (https, plain http to loopback, or an SSH URL of a
// service whose HTTPS form is known). The bound host travels with the credential, and every
// place that hands the token on (the system git's scoped header, the libgit2 credential
// callback) checks the URL actually used against it.
//
// Secrets are only in memory for one operation; `scrub_secrets` takes them out of any text
// before it is logged, emitted or returned.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/database.h"
#include "ipc/result.h"
#include "services/remotes/remote_url.h"

namespace sarovel::services {

// Where a token may be sent: this host, and this port when the binding names one.
struct TokenBinding {
  std::string host;
  std::optional<int> port;
  bool allows(std::string_view url) const;
};

struct RemoteAuth {
  struct HttpsToken {
    std::string username;
    std::string token;
    std::optional<TokenBinding> binding;  // none: no URL may receive it
  };
  struct SshAgent {};
  struct SshKey {
    std::string key_path;
    std::optional<std::string> passphrase;
  };
  struct None {};
  std::variant<HttpsToken, SshAgent, SshKey, None> value = None{};

  bool is_none() const { return std::holds_alternative<None>(value); }
  const HttpsToken* token() const { return std::get_if<HttpsToken>(&value); }
  // "https_token", "ssh_agent", "ssh_key" or "none".
  std::string_view kind_text() const;
};

// The fixed user name of Bitbucket API tokens, and whether a secret is one.
inline constexpr std::string_view kBitbucketApiTokenUser = "x-bitbucket-api-token-auth";
bool is_bitbucket_api_token(std::string_view secret);
// The "app_password" of a stored Bitbucket JSON secret, or the whole text when it is not JSON.
std::string bitbucket_app_password_from_secret(std::string_view secret);

// Per-profile tokens in the credential store; none on any failure.
std::optional<std::string> get_github_token(std::string_view profile_id);
std::optional<std::string> get_gitlab_token(std::string_view profile_id);
std::optional<std::string> get_bitbucket_token(std::string_view profile_id);

// An integration's credentials, without any host binding (a token comes back unbound):
// "Error getting integration: {}", "Integration not found", "No SSH key path configured".
Result<RemoteAuth> resolve_integration_auth(db::Database& db, std::string_view integration_id);

// Never fails: store and credential-store errors make a source count as empty.
RemoteAuth resolve_remote_auth(db::Database& db, const std::optional<std::string>& repo_id,
                               const std::optional<std::string>& remote_name,
                               const std::optional<std::string>& profile_id,
                               const std::optional<std::string>& url);

// The remote argument for a network run of the system git: the remote name, or a URL when the
// credentials need the other transport (an SSH URL hidden by insteadOf for SSH credentials, the
// HTTPS form of an SSH URL for a token). `config_url` is the remote's unrewritten URL in the
// config file (for a push, its pushurl when it has one).
std::string choose_remote_target(const std::string& remote_name,
                                 const std::optional<std::string>& url,
                                 const std::optional<std::string>& config_url,
                                 const RemoteAuth& auth);

// The failure of a run with a token whose remote redirected: no run that carries a token
// follows a redirect to another origin, since the token would go along.
inline constexpr std::string_view kTokenRedirectRefused =
    "The remote answered with a redirect to another address, which is not followed while a "
    "stored token is in use: the token stays with the host it belongs to. Set the remote's URL "
    "to the address it moved to, then try again.";

// The text with the token, its Basic header form and any URL credentials taken out.
std::string scrub_secrets(std::string_view text, const RemoteAuth& auth);

}  // namespace sarovel::services
