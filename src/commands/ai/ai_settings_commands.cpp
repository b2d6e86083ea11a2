// The assistant's settings screen: read and save the settings and key, test a provider.
#include "app/command_families.h"
#include "models/ai.h"
#include "services/ai/ai_config.h"
#include "services/ai/ai_provider.h"

namespace {

using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace ai = sarovel::ai;
namespace models = sarovel::models;

void register_ai_settings(ipc::Registry& r) {
  r.sync("get_ai_settings", [](Call& c) -> Outcome {
    return ipc::reply(ai::get_ai_settings(c.state<Database>("db")));
  });

  r.sync("save_ai_settings", [](Call& c) -> Outcome {
    auto input = c.arg<models::AiSettingsInput>("input");
    auto saved = ai::save_ai_settings(c.state<Database>("db"), input);
    if (!saved) return ipc::fail(saved.error());
    return ipc::ok(true);
  });

  r.async("test_ai_connection", [](Call& c) -> Outcome {
    auto input = c.arg<models::TestAiInput>("input");
    auto& db = c.state<Database>("db");
    return ipc::reply(c.blocking([&] { return ai::test_ai_connection(db, input); }));
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_ai_settings)
