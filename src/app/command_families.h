#pragma once
// Each command family registers its bodies from its own file:
//
//   static void register_profiles(sarovel::ipc::Registry& r) { r.sync("get_profile", ...); }
//   SAROVEL_COMMAND_FAMILY(register_profiles)
//
// so that adding a family only adds a file. The core library is linked whole, which keeps
// these registrations in the program.
#include <vector>

#include "ipc/dispatcher.h"

namespace sarovel::app {

using FamilyFn = void (*)(ipc::Registry&);

std::vector<FamilyFn>& command_families();

struct FamilyRegistrar {
  explicit FamilyRegistrar(FamilyFn fn) { command_families().push_back(fn); }
};

// Registers every family's commands.
void register_all_commands(ipc::Registry& registry);

}  // namespace sarovel::app

#define SAROVEL_COMMAND_FAMILY_CAT2(a, b) a##b
#define SAROVEL_COMMAND_FAMILY_CAT(a, b) SAROVEL_COMMAND_FAMILY_CAT2(a, b)
#define SAROVEL_COMMAND_FAMILY(fn) \
  static const ::sarovel::app::FamilyRegistrar SAROVEL_COMMAND_FAMILY_CAT(sarovel_family_, __LINE__){fn};
