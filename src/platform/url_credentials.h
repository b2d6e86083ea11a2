#pragma once
// Where a URL carries credentials: its user part, "scheme://user[:password]@host/...".
//
// The one reader of that part, for the forms that the store keeps and the services show. It
// sits below both of them because both need it and neither may include the other.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sarovel::platform {

// The user part of a "scheme://" URL, as positions in its text. The authority ends at the
// first "/", "?" or "#" after "://", and the user part at the last "@" before that end, so an
// "@" in the path is never taken for one. The password starts after the first ":" of the
// user part (a user name holds no unencoded ":").
struct UrlUserPart {
  std::string scheme;                          // lower-cased
  std::size_t begin = 0;                       // first character after "://"
  std::size_t at = 0;                          // the "@" that closes the user part
  std::size_t colon = std::string_view::npos;  // the ":" before the password, or npos

  std::string_view user(std::string_view url) const {
    return url.substr(begin, (colon == std::string_view::npos ? at : colon) - begin);
  }
};

// None for URLs without a user part, scp-like addresses ("git@host:path") and local paths.
std::optional<UrlUserPart> url_user_part(std::string_view url);

// Whether a user name is an access token standing in for one: the prefixes that the hosting
// services give their tokens, or a long run of letters and digits with both in it, which no
// login name looks like.
bool looks_like_token(std::string_view user);

// Whether the URL's scheme is http or https (in any case).
bool is_web_url(std::string_view url);

// The form in which a remote URL is stored and answered: any password taken out of the user
// part; for http(s), a user part that is a token by itself taken out whole, and the query
// parameters that carry secrets (drop_secret_params). A plain user name stays, as do the other
// parameters, scp-like addresses and anything that is no URL. The repository's own
// configuration keeps the URL as it is, so fetching still sends whatever the server needs.
std::string url_without_secrets(std::string_view url);

}  // namespace sarovel::platform
