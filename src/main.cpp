// sarovel                      the desktop program
// sarovel --serve [--port N]   the interface on http://127.0.0.1:N/ (any free port without N)
// sarovel --version
#include <dlfcn.h>
#include <unistd.h>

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
#include "ipc/dispatcher.h"
#include "platform/memory.h"
#include "shell/desktop_module.h"
#include "shell/loopback_server.h"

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

// The folder of the running executable, or empty.
std::string executable_dir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The desktop module next to the executable (the build folder), else where an install beside
// it put it (an install's prefix can differ from the one configured), else in the configured
// folder.
void* load_desktop_module(std::string& error) {
  const std::string dir = executable_dir();
  const std::string candidates[] = {
      dir.empty() ? std::string() : dir + "/" + kDesktopModuleName,
      dir.empty() ? std::string() : dir + "/../" SAROVEL_MODULE_RELDIR "/" + kDesktopModuleName,
      std::string(SAROVEL_MODULE_DIR "/") + kDesktopModuleName};
  for (const std::string& path : candidates) {
    if (path.empty()) continue;
    if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    const char* why = dlerror();
    error = why ? why : path;
  }
  return nullptr;
}

int desktop(int argc, char** argv) {
  std::string error;
  void* module = load_desktop_module(error);
  auto entry = module ? reinterpret_cast<SarovelDesktopMain>(dlsym(module, kDesktopEntryPoint)) : nullptr;
  if (entry == nullptr) {
    std::fprintf(stderr, "Could not load the desktop window (%s): serving the interface on 127.0.0.1 instead.\n",
                 error.c_str());
    return -1;
  }
  // Never unloaded: its threads and handlers may outlive the call.
  return entry(argc, argv);
}

int serve(int port) {
  using namespace sarovel;
  ipc::Registry registry;
  app::register_all_commands(registry);
  ipc::ManagedState state;
  auto app_handle = std::make_shared<shell::LoopbackAppHandle>();
  ipc::TaskRuntime runtime;
  ipc::Dispatcher dispatcher(registry, state, *app_handle, runtime);
  app::watch_memory(dispatcher, state);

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
  {
    const int status = desktop(argc, argv);
    if (status >= 0) return status;
    return serve(port);
  }
  std::fprintf(stderr, "No display: serving the interface on 127.0.0.1 instead.\n");
  return serve(port);
}
