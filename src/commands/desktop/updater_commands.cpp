// The check for a newer version of the program.
#include "app/command_families.h"
#include "app/config.h"
#include "services/desktop/updater.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace updater = sarovel::updater;

void register_updater(ipc::Registry& r) {
  r.async("check_for_app_update", [](Call& c) -> Outcome {
    auto context = sarovel::app::updater_config();
    std::string endpoint = context.endpoints.empty() ? std::string() : std::string(context.endpoints.front());
    auto settings = updater::updater_settings(updater::base_from_endpoint(endpoint), context.pubkey);
    auto r = c.blocking([&] { return updater::check_for_app_update(settings); });
    if (!r) return ipc::fail(r.error());
    if (!r.value()) return ipc::ok();
    return ipc::ok(*r.value());
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_updater)
