// The desktop program, in the module that carries GTK and WebKitGTK (see desktop_module.h).
#include "shell/desktop_module.h"

#include <gio/gio.h>
#include <pthread.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/command_families.h"
#include "app/setup.h"
#include "app/stop_signals.h"
#include "ipc/dispatcher.h"
#include "shell/app_context.h"
#include "shell/native_shell.h"

namespace {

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

}  // namespace

extern "C" __attribute__((visibility("default"))) int sarovel_desktop_main(int argc, char** argv) {
  using namespace sarovel;
  shell::AppContext context;
  if (!build_context(context)) {
    std::fprintf(stderr, "Could not start the thread that creates the application context\n");
    return 1;
  }
  ipc::Registry registry;
  app::register_all_commands(registry);
  ipc::ManagedState state;
  auto app_handle = std::make_shared<shell::NativeAppHandle>();
  ipc::TaskRuntime runtime;
  ipc::Dispatcher dispatcher(registry, state, *app_handle, runtime);
  app::watch_memory(dispatcher, state);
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
