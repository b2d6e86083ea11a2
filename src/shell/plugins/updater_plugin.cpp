// The page's updater calls. No installable update is offered on this platform yet: a check
// answers "no update" and the other calls say why they cannot run.
#include <string>

#include "shell/native_windows.h"

namespace sarovel::shell::plugins {

void updater(PluginCall& call) {
  if (call.command == "check") return call.respond(plugin_ok());
  if (call.command == "download" || call.command == "install" || call.command == "download_and_install")
    return call.respond(plugin_fail("No installable update is offered on this platform"));
  call.respond(plugin_fail("command " + call.command + " not found"));
}

}  // namespace sarovel::shell::plugins
