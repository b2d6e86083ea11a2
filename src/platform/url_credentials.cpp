#include "platform/url_credentials.h"

#include <cctype>

#include "ipc/errors.h"

namespace sarovel::platform {

namespace {

// What the hosting services put in front of their tokens, so that a token is known for one.
constexpr std::string_view kTokenPrefixes[] = {"ghp_", "gho_",        "ghu_",  "ghs_",
                                               "ghr_", "github_pat_", "glpat-"};

// Tokens without a prefix (older ones, other services) are 32 characters or more.
constexpr std::size_t kBareTokenLength = 32;

}  // namespace

std::optional<UrlUserPart> url_user_part(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  UrlUserPart part;
  part.begin = sep + 3;
  auto end = url.find_first_of("/?#", part.begin);
  std::string_view authority =
      url.substr(part.begin, end == std::string_view::npos ? end : end - part.begin);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  part.at = part.begin + at;
  auto colon = authority.substr(0, at).find(':');
  if (colon != std::string_view::npos) part.colon = part.begin + colon;
  for (char c : url.substr(0, sep))
    part.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return part;
}

bool looks_like_token(std::string_view user) {
  for (auto prefix : kTokenPrefixes)
    if (user.size() > prefix.size() && user.substr(0, prefix.size()) == prefix) return true;
  if (user.size() < kBareTokenLength) return false;
  bool letter = false, digit = false;
  for (char c : user) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u))
      letter = true;
    else if (std::isdigit(u))
      digit = true;
    else if (c != '_')
      return false;
  }
  return letter && digit;
}

bool is_web_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme;
  for (char c : url.substr(0, sep))
    scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return scheme == "http" || scheme == "https";
}

std::string url_without_secrets(std::string_view url) {
  // Only an http(s) address has a query; elsewhere a "?" is a character of the path.
  const bool web = is_web_url(url);
  auto part = url_user_part(url);
  std::string out;
  if (!part) {
    out = url;
  } else {
    const std::string_view user = part->user(url);
    out = url.substr(0, part->begin);
    if (!user.empty() && !(web && looks_like_token(user))) {
      out.append(user);
      out.push_back('@');
    }
    out.append(url.substr(part->at + 1));
  }
  return web ? drop_secret_params(out) : out;
}

}  // namespace sarovel::platform
