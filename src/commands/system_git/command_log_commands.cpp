// The console's commands: read and empty the in-memory command log.
#include "app/command_families.h"
#include "services/system_git/command_log.h"

namespace {

void register_command_log(sarovel::ipc::Registry& r) {
  r.sync("get_command_log", [](sarovel::ipc::Call&) -> sarovel::ipc::Outcome {
    return sarovel::ipc::ok(sarovel::command_log::get_command_log());
  });
  r.sync("clear_command_log", [](sarovel::ipc::Call&) -> sarovel::ipc::Outcome {
    sarovel::command_log::clear_command_log();
    return sarovel::ipc::ok();
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_command_log)
