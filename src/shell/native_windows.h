#pragma once
// What the shell's plug-ins see of the running shell. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/dispatcher.h"
#include "ipc/json.h"
#include "shell/app_context.h"
#include "shell/permissions.h"

namespace sarovel::shell {

struct NativeWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  const app::WindowConfig* config = nullptr;
};

class NativeShell {
 public:
  virtual ~NativeShell() = default;
  virtual NativeWindow* find(std::string_view label) = 0;
  virtual std::vector<NativeWindow*> windows() = 0;
  virtual const AppContext& context() const = 0;
  // Delivers an event to one window, or to all when `label` is empty.
  virtual void deliver(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
  // Where pointer-driven operations (window dragging) take their button and position from.
  virtual void last_press(guint& button, gint& root_x, gint& root_y, guint32& time) = 0;
};

// One admitted plug-in request. `respond` must be called exactly once, on the main thread.
struct PluginCall {
  std::string command;         // within the module: "start_dragging"
  const json::Value& args;
  NativeWindow& sender;
  const UrlScope* scope;       // the module's global scope, or null
  NativeShell& shell;
  std::function<void(ipc::Reply)> respond;
};

using PluginHandler = void (*)(PluginCall&);

struct PluginModule {
  std::string_view name;
  PluginHandler handle;
};

// The modules that the shell serves.
const std::vector<PluginModule>& plugin_modules();

namespace plugins {
void window(PluginCall& call);
void dialog(PluginCall& call);
void opener(PluginCall& call);
void event(PluginCall& call);
void app(PluginCall& call);
void path(PluginCall& call);
void updater(PluginCall& call);
}  // namespace plugins

// Reply helpers for plug-ins.
inline ipc::Reply plugin_ok(std::string json = "null") { return ipc::Reply{true, std::move(json)}; }
inline ipc::Reply plugin_fail(std::string text) { return ipc::Reply{false, std::move(text)}; }

}  // namespace sarovel::shell
