// Events from the page: listen and unlisten only hand out and take back ids (every event reaches
// every page through its dispatch function); emit and emit_to deliver to the pages.
#include <atomic>
#include <string>

#include "shell/native_windows.h"

namespace sarovel::shell::plugins {

namespace {

std::atomic<int64_t> g_next_listener{1};

}  // namespace

void event(PluginCall& call) {
  const auto& a = call.args;
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!a.is_object() || !a.contains(key) || !a[key].is_string()) return std::nullopt;
    return a[key].get<std::string>();
  };
  auto name = text("event");
  if (!name) return call.respond(plugin_fail("invalid args `event` for command `" + call.command + "`"));
  if (call.command == "listen") return call.respond(plugin_ok(json::to_json(g_next_listener.fetch_add(1))));
  if (call.command == "unlisten") return call.respond(plugin_ok());
  // The payload goes out as JSON text that the page parses; nothing of it is run as script.
  std::string payload = "null";
  if (a.contains("payload")) {
    std::string out;
    json::put_value(out, a["payload"]);
    payload = std::move(out);
  }
  if (call.command == "emit") {
    call.shell.deliver("", *name, payload);
    return call.respond(plugin_ok());
  }
  if (call.command == "emit_to") {
    std::string target;
    if (a.contains("target")) {
      const auto& t = a["target"];
      if (t.is_string()) target = t.get<std::string>();
      // A target record names its window by label.
      if (t.is_object() && t.contains("label") && t["label"].is_string()) target = t["label"].get<std::string>();
    }
    if (target.empty()) return call.respond(plugin_fail("invalid args `target` for command `emit_to`"));
    if (call.shell.find(target) != nullptr) call.shell.deliver(target, *name, payload);
    return call.respond(plugin_ok());
  }
  call.respond(plugin_fail("command " + call.command + " not found"));
}

}  // namespace sarovel::shell::plugins
