#include "app/command_families.h"

namespace sarovel::app {

std::vector<FamilyFn>& command_families() {
  static std::vector<FamilyFn> families;
  return families;
}

void register_all_commands(ipc::Registry& registry) {
  for (FamilyFn fn : command_families()) fn(registry);
}

}  // namespace sarovel::app
