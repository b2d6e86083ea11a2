#pragma once
// Remote URLs: their kind, the hosting service and host they name, the conversions between a
// service's SSH and HTTPS forms, credential-free display forms, and how a repository's
// configuration names a remote's URL.
#include <optional>
#include <string>
#include <string_view>

namespace sarovel::services {

enum class HostingService { GitHub, Azure, GitLab, Bitbucket, Unknown };

// "github", "azure", "gitlab", "bitbucket" or "unknown"; the first four are also the
// integration types of the services.
std::string_view hosting_service_name(HostingService s);

// "git@..." and "ssh://..." are SSH; "http(s)://...", local paths and other schemes are not.
bool is_ssh_url(std::string_view url);

// The service that the (lower-cased) URL mentions anywhere, path included.
HostingService detect_hosting_service(std::string_view url);

// The SSH form of a GitHub or Azure DevOps web URL, or none.
std::optional<std::string> parse_remote_url(std::string_view url);
// The HTTPS form of a GitHub or Azure DevOps SSH URL, or none.
std::optional<std::string> parse_azure_ssh_url(std::string_view url);
inline std::optional<std::string> ssh_url_to_https(std::string_view url) { return parse_azure_ssh_url(url); }

// Where a URL connects to. "scheme://[user[:password]@]host[:port]/path" and the scp-like
// "[user@]host:path" (scheme "ssh"); the host lower-cased, the port the scheme's default when
// none is written. None for local paths and file URLs.
struct UrlEndpoint {
  std::string scheme;  // lower-cased
  std::string host;
  int port = 0;
  bool operator==(const UrlEndpoint&) const = default;
};
std::optional<UrlEndpoint> url_endpoint(std::string_view url);

bool is_loopback_host(std::string_view host);

// Whether a token may travel to this URL at all: https, or plain http to this machine only.
bool url_may_carry_token(std::string_view url);

// Whether `host` is one that the provider of an integration type serves git from.
bool is_provider_git_host(std::string_view integration_type, std::string_view host);

// The URL with any credential it holds removed: no user part for http(s), no password for the
// other schemes. Texts that are no URL stay as they are. This is the form for messages and the
// console; a repository row keeps a plain user name (platform::url_without_secrets).
std::string strip_url_credentials(std::string_view url);
// Every URL inside a text (an error message, a line of git's output) passed through
// strip_url_credentials.
std::string strip_credentials_in_text(std::string_view text);

// A remote's URL as git uses it (after insteadOf rewriting): `git remote get-url` when the
// system git is there, else libgit2; none when there is no such remote or URL.
std::optional<std::string> get_remote_url(const std::string& repo_path, const std::string& remote, bool push);

// The `url = ` (or `pushurl = `) line of the remote's section in the repository's config file,
// unrewritten; `.git` files (worktrees, submodules) are followed. None on any failure.
std::optional<std::string> read_remote_url_from_config(const std::string& repo_path, const std::string& remote);
std::optional<std::string> read_remote_pushurl_from_config(const std::string& repo_path,
                                                           const std::string& remote);

// True when the config names an SSH URL and git reports another kind (an insteadOf rule).
bool ssh_url_rewritten(const std::optional<std::string>& reported, const std::optional<std::string>& config);

}  // namespace sarovel::services
