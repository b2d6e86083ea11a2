#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/command_families.h"
#include "ipc/command_table.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  sarovel::ipc::Registry registry;
  sarovel::app::register_all_commands(registry);
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("Sarovel %s\n", SAROVEL_VERSION);
    return 0;
  }
  std::printf("Sarovel %s: %zu of %zu commands built\n", SAROVEL_VERSION, registry.registered().size(),
              sarovel::ipc::command_table().size());
  return 0;
}
