#pragma once
// The desktop shell on GTK 3 and WebKitGTK: the "splash" and "main" windows, pages served from
// the embedded asset table under sarovel://localhost, the page bridge, the shell's plug-ins and
// a single running instance.
//
// The main thread runs only the GTK main loop. Program commands go to the dispatcher (sync ones
// on its command thread); answers, events and window operations from other threads are posted
// back to the main loop.
//
//   auto app = std::make_shared<sarovel::shell::NativeAppHandle>();
//   sarovel::ipc::Dispatcher dispatcher(registry, state, *app, runtime);
//   sarovel::shell::NativeShellOptions options;
//   options.context = sarovel::shell::generated_context();
//   options.dispatcher = &dispatcher;
//   options.app = app;
//   options.setup = [&]() -> sarovel::Status { ... start_splash_thread(app, ready) ... };
//   return sarovel::shell::run_native_shell(argc, argv, std::move(options));
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_ready.h"
#include "ipc/dispatcher.h"
#include "ipc/result.h"
#include "ipc/state.h"
#include "shell/app_context.h"

namespace sarovel::shell {

// The application handle of the desktop shell. Safe to call from any thread: events and window
// operations are carried out on the main loop; a missing window is skipped.
class NativeAppHandle : public ipc::AppHandle, public app::WindowHost {
 public:
  void emit(std::string_view event, std::string payload) override;

  bool has_window(std::string_view label) override;
  void close_window(std::string_view label) override;
  void show_window(std::string_view label) override;
  void focus_window(std::string_view label) override;

  // Kept by the shell as windows come and go.
  void window_opened(std::string_view label);
  void window_closed(std::string_view label);

 private:
  std::mutex mu_;
  std::set<std::string, std::less<>> windows_;
};

struct NativeShellOptions {
  AppContext context{};
  ipc::Dispatcher* dispatcher = nullptr;
  std::shared_ptr<NativeAppHandle> app;
  // Runs once, in the first instance only, on the main thread when the loop is ready and the
  // windows exist, before any request is served. A failure ends the program with its text.
  std::function<Status()> setup;
  // Tests drive the main page with an extra script and read its console lines on stdout.
  std::string extra_main_script;
  bool page_console_to_stdout = false;
};

// Runs until the program ends; returns the exit status. A second start of the program hands its
// command line to the running instance, which brings "main" to the front, and returns 0.
int run_native_shell(int argc, char** argv, NativeShellOptions options);

// The website-data folder: $XDG_DATA_HOME/<identifier>/webview.
std::string website_data_dir(std::string_view identifier);

}  // namespace sarovel::shell
