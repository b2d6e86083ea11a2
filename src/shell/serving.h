#pragma once
// What both the desktop shell's page scheme and the loopback server answer for a page request:
// the request path resolved to an embedded asset, its MIME type, and for HTML its policy.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"
#include "shell/assets.h"

namespace sarovel::shell {

struct ServedAsset {
  std::string asset_path;  // the key that answered ("/index.html")
  std::string mime;
  std::string body;
  std::string csp;  // the Content-Security-Policy value; empty for anything but HTML
};

// The keys tried for a request path, in order: the path itself, then with ".html", then with
// "/index.html", then the main page.
std::vector<std::string> asset_candidates(std::string_view request_path);

// The first candidate that the table holds, or null.
const Asset* resolve_asset(std::string_view request_path);

// The resolved asset decompressed, with fresh nonces and the policy for HTML. Fails only when
// not even the main page is in the table.
Result<ServedAsset> serve_asset(std::string_view request_path);

std::string_view mime_type(std::string_view asset_path) noexcept;

// %XX decoded; malformed escapes stay as they are.
std::string percent_decode(std::string_view s);

}  // namespace sarovel::shell
