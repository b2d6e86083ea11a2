// The outcome of the one-time import, for the page.
#include "app/command_families.h"
#include "migration/migration.h"

namespace {

namespace ipc = sarovel::ipc;

void register_migration(ipc::Registry& r) {
  r.sync("get_migration_result", [](ipc::Call& c) -> ipc::Outcome {
    auto& result = c.state<sarovel::migration::MigrationResult>("result");
    return ipc::ok(result);
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_migration)
