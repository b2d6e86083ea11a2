// sarovel                      the desktop program
// sarovel --serve [--port N]   the interface on http://127.0.0.1:N/ (any free port without N)
// sarovel --version
#include <gio/gio.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/command_families.h"
#include "app/config.h"
#include "app/setup.h"
#include "app/stop_signals.h"
#include "commands/history/read_fingerprint.h"
#include "ipc/dispatcher.h"
#include "platform/memory.h"
#include "shell/app_context.h"
#include "shell/loopback_server.h"
#include "shell/native_shell.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: sarovel [--serve [--port N]] | --version\n");
  return 2;
}

bool parse_port(std::string_view text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 65535) return false;
  port = v;
  return true;
}

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

// The work behind a reply leaves freed heap behind: hand it back to the system. Long history
// reads are given again while their repository's references stay the same.
void watch_memory(sarovel::ipc::Dispatcher& dispatcher, sarovel::ipc::ManagedState& state) {
  dispatcher.set_reply_observer([](std::size_t bytes) { sarovel::platform::note_reply(bytes); });
  sarovel::commands::keep_long_reads(dispatcher, state);
}

// The application context is built on a thread of its own with an 8 MiB stack, and start-up
// waits for it.
bool build_context(sarovel::shell::AppContext& out) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, std::size_t{8} << 20);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    *static_cast<sarovel::shell::AppContext*>(p) = sarovel::shell::generated_context();
    return nullptr;
  };
  const int rc = pthread_create(&thread, &attr, body, &out);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_setname_np(thread, "gen-context");
  return pthread_join(thread, nullptr) == 0;
}

int desktop(int argc, char** argv) {
  using namespace sarovel;
  shell::AppContext context;
  if (!build_context(context))
    return fatal("Could not start the thread that creates the application context");
  ipc::Registry registry;
  app::register_all_commands(registry);
  ipc::ManagedState state;
  auto app_handle = std::make_shared<shell::NativeAppHandle>();
  ipc::TaskRuntime runtime;
  ipc::Dispatcher dispatcher(registry, state, *app_handle, runtime);
  watch_memory(dispatcher, state);
  shell::NativeShellOptions options;
  options.context = context;
  options.dispatcher = &dispatcher;
  options.app = app_handle;
  options.setup = [&state, app_handle]() { return app::setup_hook(state, app_handle); };
  app::install_stop_signals([] {
    g_main_context_invoke(
        nullptr,
        [](gpointer) -> gboolean {
          if (GApplication* gapp = g_application_get_default()) g_application_quit(gapp);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  const int status = shell::run_native_shell(argc, argv, std::move(options));
  app::leaving_main_loop();
  runtime.shutdown();
  return status;
}

int serve(int port) {
  using namespace sarovel;
  ipc::Registry registry;
  app::register_all_commands(registry);
  ipc::ManagedState state;
  auto app_handle = std::make_shared<shell::LoopbackAppHandle>();
  ipc::TaskRuntime runtime;
  ipc::Dispatcher dispatcher(registry, state, *app_handle, runtime);
  watch_memory(dispatcher, state);

  if (auto s = app::setup_hook(state, app_handle); !s.ok()) return fatal(s.error());

  shell::LoopbackOptions options;
  options.port = port;
  shell::LoopbackServer server(dispatcher, app_handle, std::move(options));
  auto bound = server.bind();
  if (!bound.ok()) return fatal("Could not start the loopback server: " + bound.error());

  // SIGINT, SIGTERM and SIGHUP end the server cleanly, its children and temporary files with it.
  app::install_stop_signals([&server] { server.stop(); });

  std::printf("Sarovel %s is serving the interface at %s\n", SAROVEL_VERSION, server.url().c_str());
  // The same launch as a file only this account reads: what to hand to a browser, whose command
  // line every account can read.
  if (auto launch = server.launch_file_url(); launch.ok())
    std::printf("Open it in a browser as %s\n", launch->c_str());
  else
    std::fprintf(stderr, "%s\n", launch.error().c_str());
  std::fflush(stdout);
  server.run();
  app::leaving_main_loop();
  runtime.shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  sarovel::platform::tune_allocator();
  bool serve_mode = false;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--version") {
      std::printf("Sarovel %s\n", SAROVEL_VERSION);
      return 0;
    } else if (a == "--serve") {
      serve_mode = true;
    } else if (a == "--port" && i + 1 < argc && serve_mode) {
      if (!parse_port(argv[++i], port)) return usage();
    } else {
      return usage();
    }
  }
  if (serve_mode) return serve(port);
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0'))
    return desktop(argc, argv);
  std::fprintf(stderr, "No display: serving the interface on 127.0.0.1 instead.\n");
  return serve(port);
}
