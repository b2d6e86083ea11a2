// The program's identity for the page.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/native_windows.h"

namespace sarovel::shell::plugins {

void app(PluginCall& call) {
  const auto& ctx = call.shell.context();
  const std::string& c = call.command;
  if (c == "name") return call.respond(plugin_ok(json::to_json(std::string(ctx.package.name))));
  if (c == "version") return call.respond(plugin_ok(json::to_json(std::string(ctx.package.version))));
  if (c == "identifier") return call.respond(plugin_ok(json::to_json(std::string(ctx.identifier))));
  if (c == "shell_version") {
    std::string v = std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                    "." + std::to_string(webkit_get_micro_version());
    return call.respond(plugin_ok(json::to_json(v)));
  }
  if (c == "bundle_type") return call.respond(plugin_ok());
  if (c == "register_listener" || c == "remove_listener") return call.respond(plugin_ok());
  call.respond(plugin_fail("command " + c + " not found"));
}

}  // namespace sarovel::shell::plugins
