#pragma once
// The page side of the desktop shell: the program's own origin, and the scripts that the shell
// puts into its pages. Pure text work, so it is tested without a display.
#include <string>
#include <string_view>

namespace sarovel::shell {

// Pages are served as sarovel://localhost/<asset path>.
inline constexpr std::string_view kAppScheme = "sarovel";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "sarovel://localhost";

// The script-message handler (with a reply) that the page's client posts to.
inline constexpr std::string_view kMessageHandlerName = "sarovel";

// The address of an asset path ("index.html" or "/index.html").
std::string app_url(std::string_view asset_path);

// True only for sarovel://localhost/... (scheme and host compared without regard to case, no
// user information, no port).
bool is_app_origin(std::string_view uri);

// Documents that inherit the origin of the page that made them.
bool is_inheriting_document(std::string_view uri);

// Put into the top frame of the program's own pages before any page script runs: it ties the
// message handler to this document with the per-launch `token` (a message without it is
// refused), and routes the page's alert and confirm to the native dialogs.
std::string bridge_script(std::string_view token);

// Put into every page: sends web, mail and telephone links that would open a new window (or
// that are clicked with Ctrl or Shift) to the system's handlers.
std::string link_click_script();

// The call that delivers one event to the page. `payload_json` is JSON text; it travels as a
// string and is parsed by the page, so no text of the payload is ever run as script.
std::string dispatch_script(std::string_view event, std::string_view payload_json);

}  // namespace sarovel::shell
