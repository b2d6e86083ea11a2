#include "support/fake_ai_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <iostream>
#include <set>

namespace sarovel::test {

using nlohmann::json;

namespace {

// Gemini models past their published shutdown: the service answers them 404 like any name it
// does not know.
const std::set<std::string> kRetiredGemini = {"gemini-1.0-pro",        "gemini-1.5-flash",
                                              "gemini-1.5-pro",        "gemini-2.0-flash",
                                              "gemini-2.0-flash-lite", "gemini-pro"};

json gemini_not_found(const std::string& model) {
  return {{"error",
           {{"code", 404},
            {"message", "models/" + model +
                            " is not found for API version v1beta, or is not supported for "
                            "generateContent. Call ListModels to see the list of available "
                            "models and their supported methods."},
            {"status", "NOT_FOUND"}}}};
}

// Whether a Gemini model thinks before it answers (2.5 on), and whether it can be told not to
// (flash and flash-lite can; pro cannot).
bool gemini_thinks(const std::string& m) {
  return m.rfind("gemini-2.5", 0) == 0 || m.rfind("gemini-3", 0) == 0 ||
         m.find("-latest") != std::string::npos;
}

// OpenAI's reasoning models: o1, o3, o4-mini … and gpt-5.
bool openai_reasoning(const std::string& m) {
  return (m.size() >= 2 && m[0] == 'o' && std::isdigit(static_cast<unsigned char>(m[1]))) ||
         m.rfind("gpt-5", 0) == 0;
}

json openai_refusal(const std::string& param, const std::string& message, const char* code) {
  return {{"error",
           {{"message", message},
            {"type", "invalid_request_error"},
            {"param", param},
            {"code", code}}}};
}

}  // namespace

FakeAiServer::FakeAiServer() {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_.Get(".*", h);
  server_.Post(".*", h);
  server_.set_payload_max_length(std::size_t{64} << 20);
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

FakeAiServer::~FakeAiServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_.stop();
  thread_.join();
}

void FakeAiServer::reply(std::string text) {
  std::lock_guard lock(mu_);
  text_ = std::move(text);
}

void FakeAiServer::script(const std::string& path, Script s) {
  std::lock_guard lock(mu_);
  scripts_[path] = std::move(s);
}

void FakeAiServer::reset() {
  std::lock_guard lock(mu_);
  scripts_.clear();
  requests_.clear();
  text_ = "feat: add the greeting";
}

std::vector<FakeAiServer::Request> FakeAiServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::optional<FakeAiServer::Request> FakeAiServer::last() const {
  std::lock_guard lock(mu_);
  if (requests_.empty()) return std::nullopt;
  return requests_.back();
}

int FakeAiServer::closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

void FakeAiServer::handle(const httplib::Request& req, httplib::Response& res) {
  if (req.path.rfind("/__control/", 0) == 0) {
    std::string what = req.path.substr(11);
    if (what == "requests") {
      json list = json::array();
      for (const auto& r : requests())
        list.push_back({{"method", r.method},
                        {"path", r.path},
                        {"query", r.query},
                        {"headers", r.headers},
                        {"body", r.body}});
      res.set_content(list.dump(), "application/json");
      return;
    }
    json body = json::parse(req.body, nullptr, false);
    if (what == "reset") {
      reset();
    } else if (what == "reply" && body.is_object()) {
      reply(body.value("text", std::string()));
    } else if (what == "script" && body.is_object()) {
      Script s;
      std::string kind = body.value("kind", std::string("answer"));
      s.kind = kind == "drop" ? Kind::Drop : kind == "silent" ? Kind::Silent : Kind::Answer;
      s.status = body.value("status", 200);
      s.body = body.value("body", std::string());
      script(body.value("path", std::string()), std::move(s));
    } else {
      res.status = 400;
    }
    res.set_content("true", "application/json");
    return;
  }

  Request r;
  r.method = req.method;
  r.path = req.path;
  auto q = req.target.find('?');
  if (q != std::string::npos) r.query = req.target.substr(q + 1);
  for (const auto& [name, value] : req.headers) {
    std::string lower;
    for (char ch : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" ||
        lower == "local_port")
      continue;
    r.headers[lower] = value;
  }
  r.body = req.body;
  std::optional<Script> scripted;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(r);
    auto it = scripts_.find(r.path);
    if (it != scripts_.end()) scripted = it->second;
  }
  if (!scripted) return default_answer(r, res);
  switch (scripted->kind) {
    case Kind::Answer:
      res.status = scripted->status;
      res.set_content(scripted->body, scripted->content_type);
      return;
    case Kind::Drop:
      // Headers promise a body that never comes: the client sees the connection end mid-reply.
      res.set_content_provider(1000, "application/json",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    case Kind::Silent: {
      std::unique_lock lock(mu_);
      stop_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return stopping_; });
      res.status = 504;
      return;
    }
  }
}

void FakeAiServer::default_answer(const Request& r, httplib::Response& res) {
  std::string text;
  {
    std::lock_guard lock(mu_);
    text = text_;
  }
  json body;
  // OpenRouter's routes sit under "/api/v1" on its own host; an OpenAI-style server has "/v1" at
  // its root. Ollama's "/api/..." routes have no "v1".
  const std::string p = r.path.rfind("/api/v1/", 0) == 0 ? r.path.substr(4) : r.path;
  if (p == "/api/chat") {
    body = {
        {"model", "fake"}, {"message", {{"role", "assistant"}, {"content", text}}}, {"done", true}};
  } else if (p == "/api/generate") {
    body = {{"model", "fake"}, {"response", text}, {"done", true}};
  } else if (p == "/api/tags") {
    body = {{"models", json::array({{{"name", "llama3.2:latest"}}, {{"name", "mistral:7b"}}})}};
  } else if (p == "/v1/chat/completions") {
    // A reasoning model refuses the older limit and any temperature but its default, in the
    // words of OpenAI's documented 400.
    json sent = r.json();
    std::string model = sent.is_object() ? sent.value("model", "") : "";
    if (openai_reasoning(model) && sent.contains("max_tokens")) {
      res.status = 400;
      res.set_content(openai_refusal("max_tokens",
                                     "Unsupported parameter: 'max_tokens' is not supported with "
                                     "this model. Use 'max_completion_tokens' instead.",
                                     "unsupported_parameter")
                          .dump(),
                      "application/json");
      return;
    }
    if (openai_reasoning(model) && sent.contains("temperature") && sent["temperature"] != 1) {
      res.status = 400;
      res.set_content(openai_refusal("temperature",
                                     "Unsupported value: 'temperature' does not support " +
                                         sent["temperature"].dump() +
                                         " with this model. Only the default (1) value is "
                                         "supported.",
                                     "unsupported_value")
                          .dump(),
                      "application/json");
      return;
    }
    body = {{"id", "fake"},
            {"object", "chat.completion"},
            {"choices", json::array({{{"index", 0},
                                      {"message", {{"role", "assistant"}, {"content", text}}},
                                      {"finish_reason", "stop"}}})}};
  } else if (p == "/v1/models") {
    body = {{"object", "list"}, {"data", json::array({{{"id", "fake-model"}}})}};
  } else if (p == "/v1beta/models") {
    body = {{"models", json::array({{{"name", "models/gemini-2.5-flash"}},
                                    {{"name", "models/gemini-2.5-pro"}}})}};
  } else if (p.rfind("/v1beta/models/", 0) == 0 && p.find(':') == std::string::npos) {
    std::string model = p.substr(15);
    if (kRetiredGemini.count(model) || model.empty()) {
      res.status = 404;
      res.set_content(gemini_not_found(model).dump(), "application/json");
      return;
    }
    body = {{"name", "models/" + model},
            {"displayName", model},
            {"inputTokenLimit", 1048576},
            {"outputTokenLimit", 65536},
            {"supportedGenerationMethods", {"generateContent", "countTokens"}},
            {"thinking", gemini_thinks(model)}};
  } else if (p.rfind("/v1beta/models/", 0) == 0 &&
             p.find(":generateContent") != std::string::npos) {
    std::string model = p.substr(15, p.find(':') - 15);
    if (kRetiredGemini.count(model)) {
      res.status = 404;
      res.set_content(gemini_not_found(model).dump(), "application/json");
      return;
    }
    // A thinking model spends its thoughts out of maxOutputTokens: unbounded (dynamic), it
    // thinks about a thousand tokens; the answer needs about a token per four characters.
    json config =
        r.json().is_object() ? r.json().value("generationConfig", json::object()) : json::object();
    long limit = config.value("maxOutputTokens", 8192L);
    long budget = config.contains("thinkingConfig")
                      ? config["thinkingConfig"].value("thinkingBudget", -1L)
                      : -1L;
    bool thinks = gemini_thinks(model);
    if (thinks && budget == 0 && model.find("-pro") != std::string::npos) {
      res.status = 400;
      res.set_content(
          R"({"error":{"code":400,"message":"Budget 0 is invalid. This model only works in thinking mode.","status":"INVALID_ARGUMENT"}})",
          "application/json");
      return;
    }
    long thoughts = !thinks ? 0 : budget < 0 ? 1024 : budget;
    long needed = long(text.size() / 4) + 1;
    if (thoughts + needed > limit) {
      body = {
          {"candidates",
           json::array(
               {{{"content", {{"role", "model"}}}, {"finishReason", "MAX_TOKENS"}, {"index", 0}}})},
          {"usageMetadata", {{"thoughtsTokenCount", std::min(thoughts, limit)}}}};
    } else {
      body = {{"candidates",
               json::array(
                   {{{"content", {{"parts", json::array({{{"text", text}}})}, {"role", "model"}}},
                     {"finishReason", "STOP"},
                     {"index", 0}}})},
              {"usageMetadata", {{"thoughtsTokenCount", thoughts}}}};
    }
  } else if (p == "/v1/key") {
    if (r.header("authorization").value_or("").rfind("Bearer ", 0) != 0) {
      res.status = 401;
      res.set_content(R"({"error":{"code":401,"message":"No auth credentials found"}})",
                      "application/json");
      return;
    }
    body = {{"data",
             {{"label", "sk-or-v1-fa…e42"},
              {"limit", nullptr},
              {"limit_remaining", nullptr},
              {"limit_reset", nullptr},
              {"usage", 0.25},
              {"usage_daily", 0},
              {"usage_weekly", 0.25},
              {"usage_monthly", 0.25},
              {"is_free_tier", false},
              {"is_management_key", false},
              {"expires_at", nullptr}}}};
  } else {
    res.status = 404;
    res.set_content(R"({"error":{"message":"no such route"}})", "application/json");
    return;
  }
  res.set_content(body.dump(), "application/json");
}

int FakeAiServer::run_standalone() {
  FakeAiServer server;
  std::cout << server.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

}  // namespace sarovel::test
