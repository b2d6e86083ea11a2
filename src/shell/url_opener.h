#pragma once
// Web addresses the page asks the system to open, answered alike by the desktop shell's opener
// module and by the loopback mode: only addresses within the scope go out, and never to a
// program the page names.
#include <string_view>

#include "ipc/dispatcher.h"
#include "ipc/json.h"
#include "ipc/result.h"
#include "shell/permissions.h"

namespace sarovel::shell {

// Opens `url` with the system's handler when it is in `scope`.
// Error: "Not allowed to open url {url}".
Status open_url(const UrlScope& scope, std::string_view url);

// The opener's "open_url" command: arguments {url, with?}; a `with` other than null is refused.
ipc::Reply open_url_command(const json::Value& args, const UrlScope& scope);

}  // namespace sarovel::shell
