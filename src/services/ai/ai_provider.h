#pragma once
// One prompt to the configured language model, one reply text back. Four kinds of server: a local
// Ollama server, Google Gemini, OpenRouter and any OpenAI-compatible chat-completions server.
// Nothing streams; the only further requests are Ollama's fallbacks and one more try of a
// chat-completions request in the form the model said it takes.
//
// Blocking: call it from a worker or the blocking pool.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "ipc/result.h"
#include "models/ai.h"
#include "services/ai/ai_config.h"

namespace sarovel::ai {

// The vendor's address that OpenRouter receives as the referrer of every request.
inline constexpr std::string_view kAiReferer = "https://sarovel.dev";
inline constexpr std::string_view kOpenRouterKeysPage = "https://openrouter.ai/keys";
inline constexpr std::string_view kGeminiHelpPage = "https://ai.google.dev";

// Whole-request time-outs per provider; tests shorten them.
struct AiTimeouts {
  std::chrono::milliseconds ollama{std::chrono::seconds(120)};
  std::chrono::milliseconds gemini{std::chrono::seconds(30)};
  std::chrono::milliseconds openrouter{std::chrono::seconds(60)};
  std::chrono::milliseconds openai{std::chrono::seconds(60)};
  std::chrono::milliseconds connection_test{std::chrono::seconds(10)};
};
AiTimeouts& ai_timeouts();

struct PromptOptions {
  // A reasoning model on OpenRouter may leave its answer in its reasoning: take the first line
  // that reads as a Conventional Commits subject. Only a commit message can be found that way.
  bool commit_subject_from_reasoning = false;
};

// The endpoint without its trailing slashes.
std::string base_address(std::string_view endpoint_url);

// What a Gemini request asks for: the thinking budget (none for models that do not think) and
// the output limit, which the thinking counts against, so that `answer_tokens` stay for the
// answer.
struct GeminiBudget {
  std::optional<int> thinking;
  uint32_t max_output_tokens = 0;
};
GeminiBudget gemini_budget(std::string_view model, uint32_t answer_tokens);

// How a chat-completions request names its limit and whether it sends a temperature: OpenAI's
// own service takes `max_completion_tokens` (its reasoning models refuse `max_tokens` and any
// temperature but their default); other compatible servers keep `max_tokens`.
struct ChatForm {
  bool completion_tokens = false;
  bool temperature = true;
};
ChatForm openai_chat_form(std::string_view endpoint_url, std::string_view model);

Result<std::string> send_ai_prompt(const AiConfig& config, const std::string& prompt,
                                   uint32_t max_tokens, PromptOptions options = {});
Result<std::string> call_openai_compatible(const AiConfig& config, const std::string& prompt,
                                           uint32_t max_tokens);
std::string gemini_error_message(int status, std::string_view body);

// The listing or account request of one provider, with the form's values; one sentence back.
Result<std::string> test_ai_connection(db::Database& db, const models::TestAiInput& input);

}  // namespace sarovel::ai
