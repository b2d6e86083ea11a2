/*
 * Classifies, converts and cleans remote URLs as plain string work, and looks up a remote's URL
 * for a repository on disk. url_endpoint is the parser behind url_may_carry_token, while the SSH
 * and HTTPS conversions match fixed prefixes instead. A remote's URL can be found by two routes.
 * get_remote_url asks git, then libgit2 when git gives nothing, and so sees insteadOf rewriting;
 * the config readers take the raw line through git_dir_of and read_config_key. ssh_url_rewritten
 * compares the results of the two routes.
 */
#include "services/remotes/remote_url.h"

#include <git2.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

#include "ipc/errors.h"
#include "platform/bounded_file.h"
#include "platform/url_credentials.h"
#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"
#include "services/system_git/automatic_runs.h"
#include "services/system_git/git_executable.h"

namespace sarovel::services {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGithubHost = "github.com";
// The https entry has to stay first here and in kAzureWebPrefixes: parse_azure_ssh_url builds its
// results from element 0, while parse_remote_url accepts every entry.
constexpr std::string_view kGithubWebPrefixes[] = {"https://github.com/", "http://github.com/",
                                                   "https://www.github.com/"};
constexpr std::string_view kGithubSshPrefix = "git@github.com:";
constexpr std::string_view kAzureHost = "dev.azure.com";
constexpr std::string_view kAzureWebPrefixes[] = {"https://dev.azure.com/", "http://dev.azure.com/"};
constexpr std::string_view kAzureSshPrefix = "git@ssh.dev.azure.com:v3/";

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// substr clamps the length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// The result is a view into the caller's text, so that text has to outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

int default_port(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  if (scheme == "ssh" || scheme == "git+ssh" || scheme == "ssh+git") return 22;
  if (scheme == "git") return 9418;
  return 0;
}

// Splits "host[:port]" (or "[v6]:port"); false when the port is not a number.
bool split_host_port(std::string_view hp, std::string& host, int& port) {
  // Port 0 means that none was written; url_endpoint then fills in the scheme's default.
  port = 0;
  if (!hp.empty() && hp.front() == '[') {
    // An IPv6 address has colons of its own, so the port is looked for only after the closing
    // bracket: "[::1]:8080" gives host "::1" and port 8080.
    auto close = hp.find(']');
    if (close == std::string_view::npos) return false;
    host = lower(hp.substr(1, close - 1));
    hp.remove_prefix(close + 1);
    if (hp.empty()) return true;
    if (hp.front() != ':') return false;
    hp.remove_prefix(1);
  } else {
    auto colon = hp.rfind(':');
    host = lower(hp.substr(0, colon));
    if (colon == std::string_view::npos) return true;
    hp.remove_prefix(colon + 1);
  }
  // A bare trailing colon, as in "host:", counts as no port rather than as an error.
  if (hp.empty()) return true;
  int p = 0;
  for (char c : hp) {
    if (c < '0' || c > '9' || p > 65535) return false;
    p = p * 10 + (c - '0');
  }
  port = p;
  return true;
}

fs::path git_dir_of(const std::string& repo_path) {
  fs::path dot_git = fs::path(repo_path) / ".git";
  std::error_code ec;
  // In a submodule, .git is usually a small text file that points to the real directory. An
  // unreadable or differently written file gives an empty path, which read_config_key takes as
  // failure.
  if (fs::is_regular_file(dot_git, ec)) {
    auto read = platform::read_bounded_file(dot_git, {platform::kSmallFileBound, std::nullopt});
    if (!read) return {};
    std::string text = std::move(read).value();
    auto t = trim(text);
    constexpr std::string_view kPrefix = "gitdir: ";
    if (!starts_with(t, kPrefix)) return {};
    fs::path dir(std::string(t.substr(kPrefix.size())));
    // A relative target is resolved against the repository, not the process's current directory:
    // "gitdir: ../.git/modules/lib" in /w/lib gives /w/lib/../.git/modules/lib.
    return dir.is_absolute() ? dir : fs::path(repo_path) / dir;
  }
  return dot_git;
}

std::optional<std::string> read_config_key(const std::string& repo_path, const std::string& remote,
                                           std::string_view key_prefix) {
  fs::path dir = git_dir_of(repo_path);
  if (dir.empty()) return std::nullopt;
  auto config = platform::read_bounded_file(dir / "config");
  if (!config) return std::nullopt;
  std::istringstream in(*config);
  // The whole trimmed line is compared with this text, so the remote's name is matched exactly and
  // with its case.
  std::string header = "[remote \"" + remote + "\"]";
  bool inside = false;
  std::string line;
  while (std::getline(in, line)) {
    auto t = trim(line);
    if (t.empty()) continue;
    if (t.front() == '[') {
      // The next header ends the search, so a key of a later section is not taken for this
      // remote's, even if that section repeats the name.
      if (inside) return std::nullopt;
      inside = (t == header);
      continue;
    }
    if (inside && starts_with(t, key_prefix)) return std::string(t.substr(key_prefix.size()));
  }
  return std::nullopt;
}

}  // namespace

std::string_view hosting_service_name(HostingService s) {
  switch (s) {
    case HostingService::GitHub:
      return "github";
    case HostingService::Azure:
      return "azure";
    case HostingService::GitLab:
      return "gitlab";
    case HostingService::Bitbucket:
      return "bitbucket";
    case HostingService::Unknown:
      break;
  }
  return "unknown";
}

bool is_ssh_url(std::string_view url) {
  if (starts_with(url, "http://") || starts_with(url, "https://")) return false;
  return starts_with(url, "git@") || starts_with(url, "ssh://");
}

HostingService detect_hosting_service(std::string_view url) {
  std::string u = lower(url);
  if (contains(u, "github.com") || contains(u, "github.dev")) return HostingService::GitHub;
  if (contains(u, "dev.azure.com") || contains(u, "visualstudio.com") || contains(u, "azure.com") ||
      contains(u, "vs-ssh.visualstudio.com"))
    return HostingService::Azure;
  if (contains(u, "gitlab.com") || contains(u, "gitlab.")) return HostingService::GitLab;
  if (contains(u, "bitbucket.org") || contains(u, "bitbucket.")) return HostingService::Bitbucket;
  return HostingService::Unknown;
}

std::optional<std::string> parse_remote_url(std::string_view url) {
  std::string l = lower(url);
  if (contains(l, kGithubHost)) {
    for (auto prefix : kGithubWebPrefixes)
      if (starts_with(url, prefix)) return std::string(kGithubSshPrefix) + std::string(url.substr(prefix.size()));
  }
  if (contains(l, kAzureHost)) {
    for (auto prefix : kAzureWebPrefixes) {
      if (!starts_with(url, prefix)) continue;
      std::string rest(url.substr(prefix.size()));
      std::string out;
      for (std::size_t i = 0; i < rest.size();) {
        if (rest.compare(i, 6, "/_git/") == 0) {
          out.push_back('/');
          i += 6;
        } else {
          out.push_back(rest[i++]);
        }
      }
      return std::string(kAzureSshPrefix) + out;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> parse_azure_ssh_url(std::string_view url) {
  std::string l = lower(url);
  if (l.size() < 15) return std::nullopt;
  if (starts_with(l, kGithubSshPrefix) && starts_with(url, kGithubSshPrefix))
    return std::string(kGithubWebPrefixes[0]) + std::string(url.substr(kGithubSshPrefix.size()));
  if (starts_with(l, kAzureSshPrefix) && starts_with(url, kAzureSshPrefix)) {
    std::string_view rest = url.substr(kAzureSshPrefix.size());
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
      auto slash = rest.find('/', start);
      parts.push_back(rest.substr(start, slash == std::string_view::npos ? slash : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    // Exactly three segments are needed, because "_git" goes between the second and third:
    // "org/proj/repo" becomes "org/proj/_git/repo". A trailing slash adds an empty fourth segment
    // and gives none.
    if (parts.size() != 3) return std::nullopt;
    return std::string(kAzureWebPrefixes[0]) + std::string(parts[0]) + "/" + std::string(parts[1]) + "/_git/" +
           std::string(parts[2]);
  }
  return std::nullopt;
}

std::optional<UrlEndpoint> url_endpoint(std::string_view url) {
  auto sep = url.find("://");
  if (sep != std::string_view::npos) {
    UrlEndpoint e;
    e.scheme = lower(url.substr(0, sep));
    if (e.scheme == "file") return std::nullopt;
    std::string_view rest = url.substr(sep + 3);
    // The authority is cut off before "@" is looked for, so an "@" in the path or query cannot
    // move the host.
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!split_host_port(authority, e.host, e.port) || e.host.empty()) return std::nullopt;
    if (e.port == 0) e.port = default_port(e.scheme);
    return e;
  }
  // scp-like: "[user@]host:path", where the host part holds no slash.
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view before = url.substr(0, colon);
  // A slash before the first colon marks a path such as "./a:b", not a host.
  if (contains(before, "/")) return std::nullopt;
  auto at = before.rfind('@');
  if (at != std::string_view::npos) before.remove_prefix(at + 1);
  if (before.empty()) return std::nullopt;
  UrlEndpoint e{"ssh", lower(before), 22};
  return e;
}

bool is_loopback_host(std::string_view host) {
  std::string h = lower(host);
  if (h == "localhost" || h == "::1") return true;
  if (!starts_with(h, "127.")) return false;
  for (char c : h)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool url_may_carry_token(std::string_view url) {
  auto e = url_endpoint(url);
  if (!e) return false;
  if (e->scheme == "https") return true;
  return e->scheme == "http" && is_loopback_host(e->host);
}

bool is_provider_git_host(std::string_view type, std::string_view host) {
  std::string h = lower(host);
  // The host must be longer than the suffix, and the suffix starts with a dot, so
  // "org.visualstudio.com" matches but "myvisualstudio.com" does not.
  auto ends_with = [&](std::string_view suffix) {
    return h.size() > suffix.size() && h.compare(h.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (type == "github") return h == "github.com" || h == "www.github.com";
  if (type == "azure") return h == "dev.azure.com" || h == "ssh.dev.azure.com" || ends_with(".visualstudio.com");
  if (type == "gitlab") return h == "gitlab.com";
  if (type == "bitbucket") return h == "bitbucket.org";
  return false;
}

std::string strip_url_credentials(std::string_view url) {
  const bool web = platform::is_web_url(url);
  auto part = platform::url_user_part(url);
  if (!part) return web ? drop_secret_params(url) : std::string(url);
  std::string out(url.substr(0, part->begin));
  if (!web) {
    // The user name is how ssh and others log in; only a password goes.
    out.append(part->user(url));
    out.push_back('@');
  }
  out.append(url.substr(part->at + 1));
  return web ? drop_secret_params(out) : out;
}

// Text between URLs is copied unchanged. The backward search for the scheme stops at i, so
// characters already written are not emitted twice.
std::string strip_credentials_in_text(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto sep = text.find("://", i);
    if (sep == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    // The scheme: letters, digits, "+", "-", "." right before "://".
    std::size_t start = sep;
    while (start > i && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '+' ||
                         text[start - 1] == '-' || text[start - 1] == '.'))
      --start;
    std::size_t end = sep + 3;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '\'' &&
           text[end] != '"' && text[end] != '<' && text[end] != '>')
      ++end;
    out.append(text.substr(i, start - i));
    out.append(strip_url_credentials(text.substr(start, end - start)));
    i = end;
  }
  return out;
}

std::optional<std::string> get_remote_url(const std::string& repo_path, const std::string& remote, bool push) {
  ensure_libgit2();
  auto svc = GitService::open(repo_path);
  if (!svc) return std::nullopt;
  // A missing git, a failed run and blank output all fall through to the libgit2 lookup below.
  if (auto git = git_executable::cached_system_git_path()) {
    git_executable::Args args{"remote", "get-url"};
    if (push) args.push_back("--push");
    // After "--" git reads the remote's name as a plain argument, even if it begins with "-".
    args.push_back("--");
    args.push_back(remote);
    // Asked before every fetch, push and pull, and by views that only show the address.
    auto out = git_executable::run_automatic_git(*git, svc->raw(), args, repo_path,
                                                 std::chrono::seconds(60));
    if (out) {
      auto t = trim(*out);
      if (!t.empty()) return std::string(t);
    }
  }
  git_remote* raw = nullptr;
  if (git_remote_lookup(&raw, svc->raw(), remote.c_str()) != 0) return std::nullopt;
  Owned<git_remote, git_remote_free> r(raw);
  // The strings belong to the remote object, so they are copied into the result before r releases
  // it. A remote without its own push URL yields null there, and its fetch URL is used.
  const char* u = nullptr;
  if (push) u = git_remote_pushurl(r.get());
  if (u == nullptr) u = git_remote_url(r.get());
  if (u == nullptr) return std::string();
  if (!is_valid_utf8(u)) return std::nullopt;
  return std::string(u);
}

// The key is matched from the start of the trimmed line, so "url = " does not pick up a "pushurl =
// " line.
std::optional<std::string> read_remote_url_from_config(const std::string& repo_path, const std::string& remote) {
  return read_config_key(repo_path, remote, "url = ");
}

std::optional<std::string> read_remote_pushurl_from_config(const std::string& repo_path,
                                                           const std::string& remote) {
  return read_config_key(repo_path, remote, "pushurl = ");
}

bool ssh_url_rewritten(const std::optional<std::string>& reported, const std::optional<std::string>& config) {
  return reported && config && is_ssh_url(*config) && !is_ssh_url(*reported);
}

}  // namespace sarovel::services
