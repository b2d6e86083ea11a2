#include "services/remotes/remote_auth.h"

#include <nlohmann/json.hpp>

#include "db/integrations.h"
#include "platform/credential_store.h"
#include "services/system_git/git_executable.h"

namespace sarovel::services {
namespace {

constexpr std::string_view kBitbucketApiTokenPrefix = "ATATT";
constexpr std::string_view kAllTypes[] = {"github", "azure", "gitlab", "bitbucket"};

std::optional<std::string_view> integration_service(std::string_view type) {
  if (type == "jira") return platform::kIntJiraService;
  if (type == "azure") return platform::kIntAzureService;
  if (type == "github") return platform::kIntGithubService;
  if (type == "gitlab") return platform::kIntGitlabService;
  if (type == "bitbucket") return platform::kIntBitbucketService;
  return std::nullopt;
}

Result<std::pair<RemoteAuth, models::Integration>> integration_auth(db::Database& db, std::string_view id) {
  auto row = db::get_integration(db, id);
  if (!row) return err("Error getting integration: " + row.error());
  if (!row->has_value()) return err("Integration not found");
  models::Integration it = std::move(**row);
  RemoteAuth auth;
  switch (it.auth_method) {
    case models::AuthMethod::SshAgent:
      auth.value = RemoteAuth::SshAgent{};
      break;
    case models::AuthMethod::SshKey:
      if (!it.ssh_key_path) return err("No SSH key path configured");
      auth.value = RemoteAuth::SshKey{*it.ssh_key_path, std::nullopt};
      break;
    case models::AuthMethod::HttpsToken: {
      std::optional<std::string> secret;
      if (auto service = integration_service(it.integration_type)) secret = platform::read_secret(*service, it.id);
      if (secret && it.integration_type == "bitbucket") secret = bitbucket_app_password_from_secret(*secret);
      if (!it.username || !secret) break;  // nothing usable: none
      std::string user = *it.username;
      if (it.integration_type == "bitbucket" && is_bitbucket_api_token(*secret)) user = kBitbucketApiTokenUser;
      auth.value = RemoteAuth::HttpsToken{std::move(user), std::move(*secret), std::nullopt};
      break;
    }
  }
  return std::make_pair(std::move(auth), std::move(it));
}

// The URL a token would travel to for this remote URL: the URL itself, or the HTTPS form of
// an SSH URL; none when no token may go there.
std::optional<std::string> token_destination(const std::string& url) {
  if (is_ssh_url(url)) return ssh_url_to_https(url);
  if (url_may_carry_token(url)) return url;
  return std::nullopt;
}

bool any_provider_host(std::string_view host) {
  for (auto t : kAllTypes)
    if (is_provider_git_host(t, host)) return true;
  return false;
}

// The credential with its token bound to the remote's host, or none when the token may not
// go to that host. SSH credentials pass unchanged.
std::optional<RemoteAuth> bind_to_host(RemoteAuth auth, std::string_view type, const std::optional<std::string>& base_url,
                                       bool mapped, const std::optional<std::string>& url) {
  auto* token = std::get_if<RemoteAuth::HttpsToken>(&auth.value);
  if (token == nullptr) return auth;
  if (!url) return std::nullopt;
  auto dest = token_destination(*url);
  if (!dest) return std::nullopt;
  auto e = url_endpoint(*dest);
  if (!e) return std::nullopt;
  if (base_url) {
    auto b = url_endpoint(*base_url);
    if (b && b->host == e->host && b->port == e->port) {
      token->binding = TokenBinding{e->host, e->port};
      return auth;
    }
  }
  if (is_provider_git_host(type, e->host)) {
    token->binding = TokenBinding{e->host, std::nullopt};
    return auth;
  }
  // A remote the user tied to an integration without a base URL may be on a host of its own.
  if (mapped && !base_url && !any_provider_host(e->host)) {
    token->binding = TokenBinding{e->host, e->port};
    return auth;
  }
  return std::nullopt;
}

bool matches(const RemoteAuth& a, bool ssh) {
  if (a.is_none()) return false;
  return a.token() ? !ssh : ssh;
}

std::optional<RemoteAuth> profile_token(db::Database& db, const std::string& profile_id, HostingService service,
                                        const std::optional<std::string>& url) {
  auto row = db.get_profile(profile_id);
  if (!row || !row->has_value()) return std::nullopt;
  const models::Profile& p = **row;
  std::optional<std::string> user, token;
  switch (service) {
    case HostingService::GitHub:
      user = p.github_username, token = get_github_token(profile_id);
      break;
    case HostingService::Azure:
      user = p.azure_username, token = platform::get_azure_token(profile_id);
      break;
    case HostingService::GitLab:
      user = p.gitlab_username, token = get_gitlab_token(profile_id);
      break;
    case HostingService::Bitbucket:
      token = get_bitbucket_token(profile_id);
      user = p.bitbucket_username;
      if (token && is_bitbucket_api_token(*token) && user) user = std::string(kBitbucketApiTokenUser);
      break;
    case HostingService::Unknown:
      return std::nullopt;
  }
  if (!user || !token) return std::nullopt;
  RemoteAuth a;
  a.value = RemoteAuth::HttpsToken{*user, *token, std::nullopt};
  return bind_to_host(std::move(a), hosting_service_name(service), std::nullopt, false, url);
}

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  std::size_t pos = 0;
  while ((pos = s.find(what, pos)) != std::string::npos) {
    s.replace(pos, what.size(), with);
    pos += with.size();
  }
}

}  // namespace

bool TokenBinding::allows(std::string_view url) const {
  if (!url_may_carry_token(url)) return false;
  auto e = url_endpoint(url);
  return e && e->host == host && (!port || *port == e->port);
}

std::string_view RemoteAuth::kind_text() const {
  switch (value.index()) {
    case 0:
      return "https_token";
    case 1:
      return "ssh_agent";
    case 2:
      return "ssh_key";
    default:
      return "none";
  }
}

bool is_bitbucket_api_token(std::string_view secret) {
  return secret.size() >= kBitbucketApiTokenPrefix.size() &&
         secret.substr(0, kBitbucketApiTokenPrefix.size()) == kBitbucketApiTokenPrefix;
}

std::string bitbucket_app_password_from_secret(std::string_view secret) {
  auto v = nlohmann::json::parse(secret, nullptr, /*allow_exceptions=*/false);
  if (v.is_object()) {
    auto it = v.find("app_password");
    if (it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(secret);
}

std::optional<std::string> get_github_token(std::string_view profile_id) {
  return platform::read_secret(platform::kGithubService, profile_id);
}
std::optional<std::string> get_gitlab_token(std::string_view profile_id) {
  return platform::read_secret(platform::kIntGitlabService, profile_id);
}
std::optional<std::string> get_bitbucket_token(std::string_view profile_id) {
  auto s = platform::read_secret(platform::kIntBitbucketService, profile_id);
  if (!s) return std::nullopt;
  return bitbucket_app_password_from_secret(*s);
}

Result<RemoteAuth> resolve_integration_auth(db::Database& db, std::string_view integration_id) {
  auto r = integration_auth(db, integration_id);
  if (!r) return r.take_error();
  return std::move(r->first);
}

RemoteAuth resolve_remote_auth(db::Database& db, const std::optional<std::string>& repo_id,
                               const std::optional<std::string>& remote_name,
                               const std::optional<std::string>& profile_id, const std::optional<std::string>& url) {
  const bool ssh = url && is_ssh_url(*url);
  const HostingService service = url ? detect_hosting_service(*url) : HostingService::Unknown;
  std::vector<std::string_view> types;
  if (service == HostingService::Unknown)
    types.assign(std::begin(kAllTypes), std::end(kAllTypes));
  else
    types.push_back(hosting_service_name(service));

  std::optional<std::string> mapped_id;
  if (repo_id && remote_name) {
    auto m = db::get_remote_integration_id(db, *repo_id, *remote_name);
    if (m && m->has_value()) mapped_id = **m;
  }

  for (int pass = 0; pass < 2; ++pass) {
    const bool any = pass == 1;
    auto accept = [&](const std::optional<RemoteAuth>& a) { return a && (any ? !a->is_none() : matches(*a, ssh)); };
    if (mapped_id) {
      if (auto r = integration_auth(db, *mapped_id)) {
        auto bound = bind_to_host(std::move(r->first), r->second.integration_type, r->second.base_url, true, url);
        if (accept(bound)) return std::move(*bound);
      }
    }
    if (!profile_id) continue;
    for (auto type : types) {
      auto list = db::find_integration_by_type_no_shares(db, *profile_id, type);
      if (!list) continue;
      for (const auto& it : *list) {
        auto r = integration_auth(db, it.id);
        if (!r) continue;
        auto bound = bind_to_host(std::move(r->first), r->second.integration_type, r->second.base_url, false, url);
        if (accept(bound)) return std::move(*bound);
      }
    }
    if (any || !ssh) {
      auto t = profile_token(db, *profile_id, service, url);
      if (t) return std::move(*t);
    }
  }
  return RemoteAuth{};
}

std::string choose_remote_target(const std::string& remote_name, const std::optional<std::string>& url,
                                 const std::optional<std::string>& config_url, const RemoteAuth& auth) {
  const bool ssh_auth = std::holds_alternative<RemoteAuth::SshAgent>(auth.value) ||
                        std::holds_alternative<RemoteAuth::SshKey>(auth.value);
  if (ssh_auth && url && !is_ssh_url(*url) && config_url && is_ssh_url(*config_url))
    return strip_url_credentials(*config_url);
  if (auth.token() && url && is_ssh_url(*url)) {
    if (auto https = ssh_url_to_https(*url)) return *https;
  }
  return remote_name;
}

std::string scrub_secrets(std::string_view text, const RemoteAuth& auth) {
  std::string out = strip_credentials_in_text(text);
  if (const auto* t = auth.token()) {
    if (!t->token.empty()) {
      std::string header = git_executable::basic_auth_header(t->username, t->token);
      replace_all(out, header.substr(std::string_view("Authorization: Basic ").size()), "***");
      replace_all(out, t->token, "***");
    }
  }
  if (const auto* k = std::get_if<RemoteAuth::SshKey>(&auth.value)) {
    if (k->passphrase && !k->passphrase->empty()) replace_all(out, *k->passphrase, "***");
  }
  return out;
}

}  // namespace sarovel::services
