/*
 * Checks an address against the scope before handing it to the platform's opener. The page's
 * command validates its arguments first and then takes the same route, so the scope check applies
 * to both entry points; a refusal or a failed start comes back as the error text.
 */
#include "shell/url_opener.h"

#include <string>

#include "platform/opener.h"

namespace sarovel::shell {

Status open_url(const UrlScope& scope, std::string_view url) {
  if (!url_in_scope(scope, url)) return Err{"Not allowed to open url " + std::string(url)};
  return platform::open_url(std::string(url));
}

ipc::Reply open_url_command(const json::Value& args, const UrlScope& scope) {
  if (!args.is_object() || !args.contains("url") || !args["url"].is_string())
    return {false, "invalid args `url` for command `open_url`"};
  // A program to open it with is never taken from the page.
  if (args.contains("with") && !args["with"].is_null())
    return {false, "Not allowed to open with a chosen program"};
  Status s = open_url(scope, args["url"].get<std::string>());
  return s.ok() ? ipc::Reply{true, "null"} : ipc::Reply{false, s.error()};
}

}  // namespace sarovel::shell
