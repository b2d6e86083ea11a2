#include "services/ai/ai_config.h"

#include "db/ai_settings.h"
#include "platform/credential_store.h"

namespace sarovel::ai {

namespace pf = sarovel::platform;

AiProvider provider_from_text(std::string_view text) {
  if (text == "gemini") return AiProvider::Gemini;
  if (text == "openrouter") return AiProvider::OpenRouter;
  if (text == "openai_compatible") return AiProvider::OpenAiCompatible;
  return AiProvider::Ollama;
}

std::string_view provider_text(AiProvider provider) {
  switch (provider) {
    case AiProvider::Gemini:
      return "gemini";
    case AiProvider::OpenRouter:
      return "openrouter";
    case AiProvider::OpenAiCompatible:
      return "openai_compatible";
    case AiProvider::Ollama:
      break;
  }
  return "ollama";
}

std::size_t diff_limit(const AiConfig& config) {
  return config.max_diff_length < 0 ? std::size_t{8000}
                                    : static_cast<std::size_t>(config.max_diff_length);
}

Result<models::AiSettings> get_ai_settings(db::Database& db) {
  auto row = db::get_ai_settings(db);
  if (!row) return err("Error getting AI settings: " + row.error());
  row->provider = std::string(provider_text(provider_from_text(row->provider)));
  return std::move(row).value();
}

Status save_ai_settings(db::Database& db, const models::AiSettingsInput& input) {
  AiProvider provider = provider_from_text(input.provider);
  auto store = pf::credential_store();
  bool stored = false;
  if (!input.api_key) {
    auto row = db::get_ai_settings(db);
    if (!row) return err("Error reading settings: " + row.error());
    stored = row->api_key_stored;
    if (stored && provider_from_text(row->provider) != provider) {
      // The key was given for the other provider: it goes with it rather than being sent to this
      // one.
      (void)store->remove(pf::kAiService, pf::kAiAccount);
      stored = false;
    }
  } else if (input.api_key->empty()) {
    (void)store->remove(pf::kAiService, pf::kAiAccount);
    stored = false;
  } else {
    auto written = store->write(pf::kAiService, pf::kAiAccount, *input.api_key);
    if (!written) return err("Error saving API key: " + written.error());
    stored = true;
  }
  models::AiSettings row;
  row.provider = std::string(provider_text(provider));
  row.endpoint_url = input.endpoint_url;
  row.model = input.model;
  row.api_key_stored = stored;
  row.max_diff_length = input.max_diff_length;
  row.language = input.language;
  auto w = db::update_ai_settings(db, row);
  if (!w) return err("Error saving settings: " + w.error());
  return {};
}

Result<AiConfig> load_ai_config(db::Database& db) {
  auto row = db::get_ai_settings(db);
  if (!row) return err("Error getting AI settings: " + row.error());
  AiConfig c;
  c.provider = provider_from_text(row->provider);
  c.endpoint_url = row->endpoint_url;
  c.model = row->model;
  c.language = row->language;
  c.max_diff_length = row->max_diff_length;
  c.api_key_stored = row->api_key_stored;
  if (c.provider != AiProvider::Ollama && row->api_key_stored) {
    auto key = pf::credential_store()->read(pf::kAiService, pf::kAiAccount);
    if (!key)
      return err("Could not retrieve API key from keyring: " + key.error() +
                 ". Try reconfiguring the API key in Settings > AI.");
    c.api_key = std::move(key).value();
  }
  return c;
}

}  // namespace sarovel::ai
