#include "services/ai/ai_provider.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "db/ai_settings.h"
#include "ipc/json.h"
#include "platform/credential_store.h"
#include "platform/http_client.h"
#include "services/hosting/request.h"

namespace sarovel::ai {

namespace pf = sarovel::platform;
namespace hosting = sarovel::services::hosting;
using json::Value;

AiTimeouts& ai_timeouts() {
  static AiTimeouts t;
  return t;
}

std::string base_address(std::string_view endpoint_url) {
  while (!endpoint_url.empty() && endpoint_url.back() == '/') endpoint_url.remove_suffix(1);
  return std::string(endpoint_url);
}

namespace {

bool success(int status) { return status >= 200 && status <= 299; }

std::optional<Value> parse_json(const std::string& body, std::string* error = nullptr) {
  try {
    return Value::parse(body);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

const Value* member(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> string_at(const Value& v, const char* key) {
  const Value* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<std::string> error_message(const std::string& body) {
  auto j = parse_json(body);
  if (!j) return std::nullopt;
  const Value* e = member(*j, "error");
  if (!e) return std::nullopt;
  return string_at(*e, "message");
}

std::string first_line(std::string_view text) {
  auto nl = text.find('\n');
  std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// The first `n` characters (not bytes) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 1;
    i += len;
    ++count;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

std::string user_messages(const std::string& prompt) {
  std::string out = R"([{"role":"user","content":)";
  json::put_string(out, prompt);
  out += "}]";
  return out;
}

std::string chat_body(const AiConfig& c, const std::string& prompt, uint32_t max_tokens,
                      ChatForm form = {}) {
  std::string body = R"({"model":)";
  json::put_string(body, c.model);
  body += R"(,"messages":)" + user_messages(prompt);
  if (form.temperature) body += R"(,"temperature":0.3)";
  body +=
      std::string(form.completion_tokens ? R"(,"max_completion_tokens":)" : R"(,"max_tokens":)") +
      std::to_string(max_tokens) + R"(,"stream":false})";
  return body;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// The model's name without the "models/" that Gemini's own listing puts before it.
std::string gemini_model_id(std::string_view model) {
  if (model.rfind("models/", 0) == 0) model.remove_prefix(7);
  return std::string(model);
}

// The first text of a Gemini candidate that is not the model's thinking.
std::optional<std::string> gemini_answer_text(const Value& candidate) {
  const Value* content = member(candidate, "content");
  const Value* parts = content ? member(*content, "parts") : nullptr;
  if (!parts || !parts->is_array()) return std::nullopt;
  for (const auto& part : *parts) {
    const Value* thought = member(part, "thought");
    if (thought && thought->is_boolean() && thought->get<bool>()) continue;
    if (auto text = string_at(part, "text")) return text;
  }
  return std::nullopt;
}

pf::HttpRequest post(std::string url, std::string body, std::chrono::milliseconds timeout) {
  pf::HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers.push_back({"Content-Type", "application/json"});
  r.total_timeout = timeout;
  r.connect_timeout = std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(15));
  return r;
}

pf::HttpRequest get(std::string url, std::chrono::milliseconds timeout) {
  pf::HttpRequest r;
  r.url = std::move(url);
  r.total_timeout = timeout;
  r.connect_timeout = std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(15));
  return r;
}

bool has_key(const AiConfig& c) { return c.api_key && !c.api_key->empty(); }

Result<std::string> call_ollama(const AiConfig& c, const std::string& prompt, uint32_t max_tokens) {
  std::string base = base_address(c.endpoint_url);
  std::string body = R"({"model":)";
  json::put_string(body, c.model);
  body += R"(,"messages":)" + user_messages(prompt) + R"(,"stream":false})";
  auto chat = pf::http_send(post(base + "/api/chat", std::move(body), ai_timeouts().ollama));
  if (!chat)
    return err("Error connecting to Ollama: " + chat.error() + ". Make sure Ollama is running.");
  if (success(chat->status)) {
    std::string why;
    auto j = parse_json(chat->body, &why);
    if (!j) return err("Error reading Ollama response: " + why);
    if (const Value* m = member(*j, "message"))
      if (auto content = string_at(*m, "content")) return *content;
  }
  std::string gen = R"({"model":)";
  json::put_string(gen, c.model);
  gen += R"(,"prompt":)";
  json::put_string(gen, prompt);
  gen += R"(,"stream":false})";
  auto generated =
      pf::http_send(post(base + "/api/generate", std::move(gen), ai_timeouts().ollama));
  if (generated && success(generated->status))
    if (auto j = parse_json(generated->body))
      if (auto text = string_at(*j, "response")) return *text;
  AiConfig keyless = c;
  keyless.api_key.reset();
  auto openai = call_openai_compatible(keyless, prompt, max_tokens);
  if (openai) return openai;
  return err("Could not get a response from " + base +
             ". If you are using LM Studio or another OpenAI-compatible server, select 'OpenAI "
             "Compatible' as "
             "provider in Settings > AI.");
}

Result<std::string> call_gemini(const AiConfig& c, const std::string& prompt, uint32_t max_tokens) {
  if (!has_key(c)) return err("An API key is required for Google Gemini");
  const GeminiBudget budget = gemini_budget(c.model, max_tokens);
  std::string body = R"({"contents":[{"parts":[{"text":)";
  json::put_string(body, prompt);
  body += R"(}]}],"generationConfig":{"temperature":0.3,"maxOutputTokens":)" +
          std::to_string(budget.max_output_tokens);
  if (budget.thinking)
    body += R"(,"thinkingConfig":{"thinkingBudget":)" + std::to_string(*budget.thinking) + "}";
  body += "}}";
  // The key travels in a header, so it never appears in an address that could be logged or shown.
  auto req = post(base_address(c.endpoint_url) + "/v1beta/models/" +
                      hosting::percent_encode(gemini_model_id(c.model), {.dot_segment = true}) +
                      ":generateContent",
                  std::move(body), ai_timeouts().gemini);
  req.headers.push_back({"x-goog-api-key", *c.api_key});
  auto r = pf::http_send(req);
  if (!r) return err("Error connecting to Gemini: " + r.error());
  if (!success(r->status)) return err(gemini_error_message(r->status, r->body));
  std::string why;
  auto j = parse_json(r->body, &why);
  if (!j) return err("Error reading Gemini response: " + why);
  const Value* cands = member(*j, "candidates");
  if (cands && cands->is_array() && !cands->empty()) {
    if (auto text = gemini_answer_text((*cands)[0])) return *text;
    // Thinking counts against the same budget as the answer, and may take all of it.
    if (string_at((*cands)[0], "finishReason") == "MAX_TOKENS")
      return err(
          "Gemini: the model used its whole token budget before it answered. Try a smaller "
          "change or a model that thinks less, such as gemini-2.5-flash.");
  }
  return err("Gemini did not return a valid response");
}

bool starts_with_commit_type(std::string_view line) {
  for (std::string_view t :
       {"feat", "fix", "refactor", "docs", "style", "test", "chore", "perf", "ci", "build"})
    if (line.substr(0, t.size()) == t) return true;
  return false;
}

Result<std::string> call_openrouter(const AiConfig& c, const std::string& prompt,
                                    uint32_t max_tokens, PromptOptions options) {
  if (!has_key(c)) return err("An API key is required for OpenRouter");
  auto req = post(base_address(c.endpoint_url) + "/v1/chat/completions",
                  chat_body(c, prompt, max_tokens), ai_timeouts().openrouter);
  req.headers.push_back({"Authorization", "Bearer " + *c.api_key});
  req.headers.push_back({"HTTP-Referer", std::string(kAiReferer)});
  req.headers.push_back({"X-Title", "Sarovel"});
  auto r = pf::http_send(req);
  if (!r) return err("Error connecting to OpenRouter: " + r.error());
  if (!success(r->status)) {
    if (r->status == 401 || r->status == 403)
      return err("OpenRouter: Invalid API key. Check your key at " +
                 std::string(kOpenRouterKeysPage) + ".");
    if (r->status == 402)
      return err("OpenRouter: No credits. Use a free model (with ':free') or top up credits.");
    if (r->status == 429)
      return err("OpenRouter: Rate limit exceeded. Wait a moment and try again.");
    if (auto m = error_message(r->body)) return err(*m);
    return err("OpenRouter (" + std::to_string(r->status) + "): Error desconocido");
  }
  std::string why;
  auto j = parse_json(r->body, &why);
  if (!j) return err("Error reading OpenRouter response: " + why);
  if (const Value* e = member(*j, "error")) {
    auto m = string_at(*e, "message");
    return err("OpenRouter: " + m.value_or("Unknown error"));
  }
  const Value* choices = member(*j, "choices");
  if (!choices || !choices->is_array() || choices->empty())
    return err("OpenRouter: No responses received from the model.");
  const Value& first = (*choices)[0];
  auto finish = string_at(first, "finish_reason");
  const Value* message = member(first, "message");
  if (!message) return err("OpenRouter: Response missing message field.");
  std::string content = trim(string_at(*message, "content").value_or(""));
  if (!content.empty()) return content;
  // Only a commit message can be told apart inside a model's reasoning; other features treat
  // a reply without content as empty.
  std::string reasoning = options.commit_subject_from_reasoning
                              ? trim(string_at(*message, "reasoning").value_or(""))
                              : std::string();
  if (!reasoning.empty()) {
    std::size_t pos = 0;
    while (true) {
      auto nl = reasoning.find('\n', pos);
      std::string line = trim(std::string_view(reasoning).substr(
          pos, nl == std::string::npos ? std::string::npos : nl - pos));
      if (starts_with_commit_type(line)) return line;
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    if (finish == "length")
      return err(
          "OpenRouter: The model exhausted tokens during reasoning and did not generate the "
          "message. Try a "
          "non-reasoning model like openrouter/free or nvidia/nemotron-3-nano-30b-a3b:free.");
  } else if (finish == "length") {
    return err(
        "OpenRouter: The model exhausted tokens. Try with a smaller diff or a different model.");
  }
  return err("OpenRouter: The model returned empty content (finish_reason: " +
             finish.value_or("unknown") + "). Try a different model.");
}

}  // namespace

GeminiBudget gemini_budget(std::string_view model, uint32_t answer_tokens) {
  const std::string id = lower(gemini_model_id(model));
  // The 1.x and 2.0 models do not think and refuse a thinking configuration; so does anything
  // that is not Gemini (Gemma through the same API).
  if (id.rfind("gemini-", 0) != 0 || id.rfind("gemini-1", 0) == 0 || id.rfind("gemini-2.0", 0) == 0)
    return {std::nullopt, answer_tokens};
  // Pro models cannot stop thinking: a bounded budget, and room for the answer on top of it.
  if (id.find("-pro") != std::string::npos) {
    int thinking = int(std::clamp<uint32_t>(answer_tokens, 128, 1024));
    return {thinking, answer_tokens + uint32_t(thinking)};
  }
  // Flash and its lighter kin answer without thinking when asked to.
  return {0, answer_tokens};
}

ChatForm openai_chat_form(std::string_view endpoint_url, std::string_view model) {
  std::string origin = hosting::origin_of(endpoint_url);
  std::string host = origin.substr(std::min(origin.size(), origin.find("://") + 3));
  host = host.substr(0, host.find(':'));
  if (host != "api.openai.com") return {};
  // The reasoning models take only the default temperature.
  const std::string m = lower(model);
  bool reasoning =
      (m.size() >= 2 && m[0] == 'o' && std::isdigit(static_cast<unsigned char>(m[1]))) ||
      m.rfind("gpt-5", 0) == 0;
  return {.completion_tokens = true, .temperature = !reasoning};
}

std::string gemini_error_message(int status, std::string_view body) {
  auto message = error_message(std::string(body));
  if (status == 401 || status == 403)
    return "Gemini: Invalid API key or insufficient permissions. Check your API key in Settings > "
           "AI.";
  if (status == 404) return "Gemini: Model not found. Check the model name in Settings > AI.";
  if (status == 429)
    return "Gemini: Rate limit exceeded. Wait a moment and try again, or check your plan at " +
           std::string(kGeminiHelpPage) + ".";
  if (status == 500 || status == 502 || status == 503)
    return "Gemini: Server error. Try again in a few moments.";
  if (message) return "Gemini (" + std::to_string(status) + "): " + first_line(*message);
  return "Gemini responded with error " + std::to_string(status);
}

namespace {

// The form a refusal of OpenAI's asks for instead of `sent`, when it is the documented 400 for
// a parameter the model does not take ("Use 'max_completion_tokens' instead", or a temperature
// other than its default); none for any other answer.
std::optional<ChatForm> form_asked_for(const pf::HttpResponse& r, ChatForm sent) {
  if (r.status != 400) return std::nullopt;
  auto j = parse_json(r.body);
  const Value* e = j ? member(*j, "error") : nullptr;
  if (!e) return std::nullopt;
  auto param = string_at(*e, "param").value_or("");
  auto message = string_at(*e, "message").value_or("");
  ChatForm next = sent;
  if (param == "max_tokens" || message.find("max_completion_tokens") != std::string::npos)
    next.completion_tokens = true;
  if (param == "temperature" || message.find("'temperature'") != std::string::npos)
    next.temperature = false;
  // A reasoning model that refuses one of the two refuses the other too.
  if (next.completion_tokens && !sent.completion_tokens) next.temperature = false;
  if (next.completion_tokens == sent.completion_tokens && next.temperature == sent.temperature)
    return std::nullopt;
  return next;
}

}  // namespace

Result<std::string> call_openai_compatible(const AiConfig& c, const std::string& prompt,
                                           uint32_t max_tokens) {
  ChatForm form = openai_chat_form(c.endpoint_url, c.model);
  auto send = [&] {
    auto req = post(base_address(c.endpoint_url) + "/v1/chat/completions",
                    chat_body(c, prompt, max_tokens, form), ai_timeouts().openai);
    if (has_key(c)) req.headers.push_back({"Authorization", "Bearer " + *c.api_key});
    return pf::http_send(req);
  };
  auto r = send();
  if (!r) return err("Error connecting to the server: " + r.error());
  // Sent once more, in the form the model said it takes.
  if (auto asked = form_asked_for(*r, form)) {
    form = *asked;
    r = send();
    if (!r) return err("Error connecting to the server: " + r.error());
  }
  if (!success(r->status)) {
    switch (r->status) {
      case 401:
      case 403:
        return err(
            "OpenAI Server: Invalid API key or insufficient permissions. Check in Settings > AI.");
      case 404:
        return err("OpenAI Server: Model not found. Check the model name.");
      case 429:
        return err("OpenAI Server: Rate limit exceeded. Wait and try again.");
      case 500:
      case 502:
      case 503:
        return err("OpenAI Server: Server error. Try again.");
      default:
        return err("Servidor OpenAI (" + std::to_string(r->status) +
                   "): " + first_chars(first_line(json::repair_utf8(r->body)), 200));
    }
  }
  std::string why;
  auto j = parse_json(r->body, &why);
  if (!j) return err("Error reading response: " + why);
  const Value* choices = member(*j, "choices");
  if (choices && choices->is_array() && !choices->empty()) {
    const Value& first = (*choices)[0];
    auto content =
        member(first, "message") ? string_at(*member(first, "message"), "content") : std::nullopt;
    // A reasoning model counts its reasoning against the same limit, and may leave nothing.
    if ((!content || trim(*content).empty()) && string_at(first, "finish_reason") == "length")
      return err(
          "The model used its whole token budget before it answered. Try a smaller change or "
          "a model that reasons less.");
    if (content) return *content;
  }
  return err("The server did not return a valid response");
}

Result<std::string> send_ai_prompt(const AiConfig& config, const std::string& prompt,
                                   uint32_t max_tokens, PromptOptions options) {
  switch (config.provider) {
    case AiProvider::Gemini:
      return call_gemini(config, prompt, max_tokens);
    case AiProvider::OpenRouter:
      return call_openrouter(config, prompt, max_tokens, options);
    case AiProvider::OpenAiCompatible:
      return call_openai_compatible(config, prompt, max_tokens);
    case AiProvider::Ollama:
      break;
  }
  return call_ollama(config, prompt, max_tokens);
}

Result<std::string> test_ai_connection(db::Database& db, const models::TestAiInput& input) {
  AiProvider provider = provider_from_text(input.provider);
  std::optional<std::string> key;
  if (input.api_key) {
    if (!input.api_key->empty()) key = *input.api_key;
  } else if (provider != AiProvider::Ollama) {
    auto row = db::get_ai_settings(db);
    if (!row) return err("Error reading settings: " + row.error());
    // A stored key is only ever sent to the provider it was saved for.
    if (row->api_key_stored && provider_from_text(row->provider) == provider) {
      auto secret = pf::credential_store()->read(pf::kAiService, pf::kAiAccount);
      if (!secret)
        return err("Could not retrieve API key: " + secret.error() +
                   ". Try reconfiguring the API key in Settings > AI.");
      key = std::move(secret).value();
    }
  }
  std::string base = base_address(input.endpoint_url);
  auto timeout = ai_timeouts().connection_test;
  switch (provider) {
    case AiProvider::Ollama: {
      auto r = pf::http_send(get(base + "/api/tags", timeout));
      if (!r) return err("Cannot connect to Ollama: " + r.error() + ". Make sure it is running.");
      if (!success(r->status))
        return err("Ollama responded with error: " + std::to_string(r->status));
      std::string why;
      auto j = parse_json(r->body, &why);
      if (!j) return err("Error reading response: " + why);
      const Value* models = member(*j, "models");
      if (!models || !models->is_array()) return std::string("Connection successful with Ollama.");
      std::vector<std::string> names;
      bool available = false;
      for (const auto& m : *models) {
        auto name = string_at(m, "name");
        if (!name) continue;
        if (*name == input.model || name->rfind(input.model + ":", 0) == 0) available = true;
        names.push_back(*name);
      }
      if (available) return "Connection successful. Model '" + input.model + "' available.";
      std::string joined;
      for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
      return "Connection successful, but model '" + input.model +
             "' is not downloaded. Available models: " + joined + ". Run: ollama pull " +
             input.model;
    }
    case AiProvider::Gemini: {
      if (!key) return err("An API key is required for Google Gemini");
      // The configured model itself: a key that lists models is no use with a model that is
      // gone (the service answers 404 for a model past its shutdown).
      auto req =
          get(base + "/v1beta/models/" +
                  hosting::percent_encode(gemini_model_id(input.model), {.dot_segment = true}),
              timeout);
      req.headers.push_back({"x-goog-api-key", *key});
      auto r = pf::http_send(req);
      if (!r) return err("Error connecting to Gemini: " + r.error());
      if (success(r->status))
        return "Connection successful with Google Gemini. Model: " + input.model;
      if (r->status == 404)
        return err("Gemini: Model '" + input.model +
                   "' not found. Choose a current model, such as gemini-2.5-flash, in Settings > "
                   "AI.");
      return err(gemini_error_message(r->status, r->body));
    }
    case AiProvider::OpenRouter: {
      if (!key) return err("An API key is required for OpenRouter");
      // The key's own record, beside "/v1/chat/completions" under the same base.
      auto req = get(base + "/v1/key", timeout);
      req.headers.push_back({"Authorization", "Bearer " + *key});
      auto r = pf::http_send(req);
      if (!r) return err("Error connecting to OpenRouter: " + r.error());
      if (success(r->status)) return "Connection successful with OpenRouter. Model: " + input.model;
      if (r->status == 401 || r->status == 403)
        return err("Invalid API key. Check your key at " + std::string(kOpenRouterKeysPage) + ".");
      return err("OpenRouter responded with error: " + std::to_string(r->status));
    }
    case AiProvider::OpenAiCompatible: {
      auto req = get(base + "/v1/models", timeout);
      if (key) req.headers.push_back({"Authorization", "Bearer " + *key});
      auto r = pf::http_send(req);
      if (!r) return err("Error connecting to the server: " + r.error());
      if (success(r->status)) return "Connection successful with the server. Model: " + input.model;
      return err("The server responded with error: " + std::to_string(r->status) +
                 ". Check the URL and API key.");
    }
  }
  return err("Unknown provider");
}

}  // namespace sarovel::ai
