#pragma once
// The assistant's settings and its key: the row of the store plus the one key in the keyring
// (service "sarovel-ai", account "ai-api-key"). A stored key belongs to the provider it was saved
// with; the row's `api_key_stored` says whether there is one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "ipc/result.h"
#include "models/ai.h"

namespace sarovel::ai {

enum class AiProvider { Ollama, Gemini, OpenRouter, OpenAiCompatible };

// Exact, case-sensitive; every other text (an empty one, "Gemini", "anthropic") is Ollama.
AiProvider provider_from_text(std::string_view text);
std::string_view provider_text(AiProvider provider);

struct AiConfig {
  AiProvider provider = AiProvider::Ollama;
  std::string endpoint_url;
  std::string model;
  std::string language;
  std::optional<std::string> api_key;
  int32_t max_diff_length = 8000;
  bool api_key_stored = false;
};

// The size bound of the diffs sent to the model: the setting, where a negative one reads as the
// default 8000 so that no setting lets a prompt grow without bound.
std::size_t diff_limit(const AiConfig& config);

// The row with its provider text in canonical form.
Result<models::AiSettings> get_ai_settings(db::Database& db);

// Writes the row and, as asked, the key: `api_key` absent keeps the stored key only while the
// provider stays the same (a key is never handed to another provider), "" deletes it, any other
// text replaces it.
Status save_ai_settings(db::Database& db, const models::AiSettingsInput& input);

// The settings plus the stored key, for every provider that takes one (Ollama takes none).
Result<AiConfig> load_ai_config(db::Database& db);

}  // namespace sarovel::ai
