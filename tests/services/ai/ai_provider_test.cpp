// Provider requests against the fake provider on 127.0.0.1: what is sent, and what each reply
// or failure becomes.
#include "services/ai/ai_provider.h"

#include <gtest/gtest.h>

#include "support/fake_ai_server.h"

namespace sarovel::ai {
namespace {

using test::FakeAiServer;

class AiProvider : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = ai_timeouts(); }
  void TearDown() override { ai_timeouts() = saved_; }
  AiConfig config(ai::AiProvider provider, std::optional<std::string> key = std::nullopt) {
    AiConfig c;
    c.provider = provider;
    c.endpoint_url = fake_.base() + "//";
    c.model = "test-model";
    c.api_key = std::move(key);
    return c;
  }
  FakeAiServer fake_;
  AiTimeouts saved_;
};

TEST_F(AiProvider, EachProviderSendsItsDocumentedRequest) {
  fake_.reply("feat: hello");
  {
    auto r = send_ai_prompt(config(ai::AiProvider::OpenAiCompatible, "sk-1"), "the prompt", 512);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "feat: hello");
    auto req = *fake_.last();
    EXPECT_EQ(req.path, "/v1/chat/completions");
    EXPECT_EQ(req.header("authorization"), "Bearer sk-1");
    EXPECT_FALSE(req.header("http-referer"));
    auto j = req.json();
    EXPECT_EQ(j["model"], "test-model");
    EXPECT_EQ(j["messages"].size(), 1u);
    EXPECT_EQ(j["messages"][0]["role"], "user");
    EXPECT_EQ(j["messages"][0]["content"], "the prompt");
    EXPECT_EQ(j["temperature"], 0.3);
    EXPECT_EQ(j["max_tokens"], 512);
    EXPECT_EQ(j["stream"], false);
  }
  {
    auto r = send_ai_prompt(config(ai::AiProvider::OpenAiCompatible, ""), "p", 100);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(fake_.last()->header("authorization"));
  }
  {
    auto r = send_ai_prompt(config(ai::AiProvider::OpenRouter, "or-key"), "p", 2048);
    ASSERT_TRUE(r.ok()) << r.error();
    auto req = *fake_.last();
    EXPECT_EQ(req.path, "/v1/chat/completions");
    EXPECT_EQ(req.header("authorization"), "Bearer or-key");
    EXPECT_EQ(req.header("http-referer"), std::string(kAiReferer));
    EXPECT_EQ(req.header("x-title"), "Sarovel");
    EXPECT_EQ(req.json()["max_tokens"], 2048);
  }
  {
    auto r = send_ai_prompt(config(ai::AiProvider::Gemini, "g-key"), "p", 1024);
    ASSERT_TRUE(r.ok()) << r.error();
    auto req = *fake_.last();
    EXPECT_EQ(req.path, "/v1beta/models/test-model:generateContent");
    EXPECT_EQ(req.query, "");  // the key never goes into the address
    EXPECT_EQ(req.header("x-goog-api-key"), "g-key");
    EXPECT_FALSE(req.header("authorization"));
    auto j = req.json();
    EXPECT_EQ(j["contents"][0]["parts"][0]["text"], "p");
    EXPECT_EQ(j["generationConfig"]["temperature"], 0.3);
    EXPECT_EQ(j["generationConfig"]["maxOutputTokens"], 1024);
    EXPECT_FALSE(j["generationConfig"].contains("thinkingConfig")) << "not a Gemini that thinks";
  }
  {
    auto r = send_ai_prompt(config(ai::AiProvider::Ollama, "never-sent"), "p", 512);
    ASSERT_TRUE(r.ok()) << r.error();
    auto req = *fake_.last();
    EXPECT_EQ(req.path, "/api/chat");
    EXPECT_FALSE(req.header("authorization"));
    auto j = req.json();
    EXPECT_EQ(j["stream"], false);
    EXPECT_FALSE(j.contains("temperature"));
  }
}

TEST_F(AiProvider, OllamaFallsBackThroughGenerateAndTheOpenAiRoute) {
  fake_.answer("/api/chat", 404, "not found");
  fake_.answer("/api/generate", 200, R"({"response":"from generate"})");
  EXPECT_EQ(send_ai_prompt(config(ai::AiProvider::Ollama), "p", 1).value(), "from generate");
  fake_.answer("/api/generate", 500, "");
  fake_.reply("from completions");
  EXPECT_EQ(send_ai_prompt(config(ai::AiProvider::Ollama), "p", 1).value(), "from completions");
  EXPECT_FALSE(fake_.last()->header("authorization"));
  fake_.answer("/v1/chat/completions", 500, "");
  EXPECT_EQ(send_ai_prompt(config(ai::AiProvider::Ollama), "p", 1).error(),
            "Could not get a response from " + fake_.base() +
                ". If you are using LM Studio or another OpenAI-compatible server, select 'OpenAI "
                "Compatible' as "
                "provider in Settings > AI.");
}

TEST_F(AiProvider, ErrorRepliesBecomeTheProvidersSentences) {
  struct Case {
    ai::AiProvider provider;
    int status;
    std::string body;
    std::string expect;
  };
  const std::string path_openai = "/v1/chat/completions";
  const std::string path_gemini = "/v1beta/models/test-model:generateContent";
  const Case cases[] = {
      {ai::AiProvider::OpenAiCompatible, 401, "",
       "OpenAI Server: Invalid API key or insufficient permissions. Check in Settings > AI."},
      {ai::AiProvider::OpenAiCompatible, 404, "",
       "OpenAI Server: Model not found. Check the model name."},
      {ai::AiProvider::OpenAiCompatible, 429, "",
       "OpenAI Server: Rate limit exceeded. Wait and try again."},
      {ai::AiProvider::OpenAiCompatible, 500, "", "OpenAI Server: Server error. Try again."},
      {ai::AiProvider::OpenAiCompatible, 501, "not implemented\nmore",
       "Servidor OpenAI (501): not implemented"},
      {ai::AiProvider::OpenAiCompatible, 418, "I'm a teapot\r\nsecond line",
       "Servidor OpenAI (418): I'm a teapot"},
      {ai::AiProvider::OpenAiCompatible, 418, std::string(300, 'x'),
       "Servidor OpenAI (418): " + std::string(200, 'x')},
      {ai::AiProvider::OpenAiCompatible, 200, "{not json", "Error reading response: "},
      {ai::AiProvider::OpenAiCompatible, 200, R"({"choices":[]})",
       "The server did not return a valid response"},
      {ai::AiProvider::OpenAiCompatible, 200,
       R"({"choices":[{"message":{"role":"assistant","content":""},"finish_reason":"length"}]})",
       "The model used its whole token budget before it answered. Try a smaller change or a "
       "model that reasons less."},
      {ai::AiProvider::OpenRouter, 401, "",
       "OpenRouter: Invalid API key. Check your key at https://openrouter.ai/keys."},
      {ai::AiProvider::OpenRouter, 402, "",
       "OpenRouter: No credits. Use a free model (with ':free') or top up credits."},
      {ai::AiProvider::OpenRouter, 429, "",
       "OpenRouter: Rate limit exceeded. Wait a moment and try again."},
      {ai::AiProvider::OpenRouter, 500, R"({"error":{"message":"upstream broke"}})",
       "upstream broke"},
      {ai::AiProvider::OpenRouter, 501, "", "OpenRouter (501): Error desconocido"},
      {ai::AiProvider::OpenRouter, 200, R"({"choices":[]})",
       "OpenRouter: No responses received from the model."},
      {ai::AiProvider::OpenRouter, 200, R"({"error":{"message":"quota"}})", "OpenRouter: quota"},
      {ai::AiProvider::OpenRouter, 200, R"({"choices":[{"finish_reason":"stop"}]})",
       "OpenRouter: Response missing message field."},
      {ai::AiProvider::OpenRouter, 200,
       R"({"choices":[{"message":{"content":""},"finish_reason":"stop"}]})",
       "OpenRouter: The model returned empty content (finish_reason: stop). Try a different "
       "model."},
      {ai::AiProvider::OpenRouter, 200,
       R"({"choices":[{"message":{"content":""},"finish_reason":"length"}]})",
       "OpenRouter: The model exhausted tokens. Try with a smaller diff or a different model."},
      // Reasoning only: outside commit messages the reply counts as empty.
      {ai::AiProvider::OpenRouter, 200,
       R"({"choices":[{"message":{"content":"","reasoning":"  feat: hidden\n"},"finish_reason":"stop"}]})",
       "OpenRouter: The model returned empty content (finish_reason: stop). Try a different "
       "model."},
      {ai::AiProvider::OpenRouter, 200, "{bad", "Error reading OpenRouter response: "},
      {ai::AiProvider::Gemini, 401, "",
       "Gemini: Invalid API key or insufficient permissions. Check your API key in Settings > AI."},
      {ai::AiProvider::Gemini, 404, "",
       "Gemini: Model not found. Check the model name in Settings > AI."},
      {ai::AiProvider::Gemini, 429, "",
       "Gemini: Rate limit exceeded. Wait a moment and try again, or check your plan at "
       "https://ai.google.dev."},
      {ai::AiProvider::Gemini, 500, "", "Gemini: Server error. Try again in a few moments."},
      {ai::AiProvider::Gemini, 501, R"({"error":{"message":"not here\nat all"}})",
       "Gemini (501): not here"},
      {ai::AiProvider::Gemini, 418, "", "Gemini responded with error 418"},
      {ai::AiProvider::Gemini, 200, R"({"candidates":[]})",
       "Gemini did not return a valid response"},
      {ai::AiProvider::Gemini, 200, "nope", "Error reading Gemini response: "},
      // Thoughts alone are no answer.
      {ai::AiProvider::Gemini, 200,
       R"({"candidates":[{"content":{"parts":[{"text":"hmm","thought":true}]},"finishReason":"MAX_TOKENS"}]})",
       "Gemini: the model used its whole token budget before it answered. Try a smaller change "
       "or a model that thinks less, such as gemini-2.5-flash."},
  };
  for (const auto& c : cases) {
    fake_.reset();
    fake_.answer(c.provider == ai::AiProvider::Gemini ? path_gemini : path_openai, c.status,
                 c.body);
    auto r = send_ai_prompt(config(c.provider, "k"), "p", 10);
    ASSERT_FALSE(r.ok()) << c.status << " " << c.body;
    if (c.expect.ends_with(": "))
      EXPECT_EQ(r.error().rfind(c.expect, 0), 0u) << r.error();
    else
      EXPECT_EQ(r.error(), c.expect) << c.status << " " << c.body;
  }
}

TEST_F(AiProvider, ReasoningRescueServesCommitMessagesOnly) {
  fake_.answer(
      "/v1/chat/completions", 200,
      R"({"choices":[{"message":{"content":"","reasoning":"thinking\n   feat(x): add it  \nmore"},"finish_reason":"stop"}]})");
  EXPECT_EQ(send_ai_prompt(config(ai::AiProvider::OpenRouter, "k"), "p", 10,
                           {.commit_subject_from_reasoning = true})
                .value(),
            "feat(x): add it");
  fake_.answer(
      "/v1/chat/completions", 200,
      R"({"choices":[{"message":{"content":"","reasoning":"just thinking"},"finish_reason":"length"}]})");
  EXPECT_EQ(send_ai_prompt(config(ai::AiProvider::OpenRouter, "k"), "p", 10,
                           {.commit_subject_from_reasoning = true})
                .error(),
            "OpenRouter: The model exhausted tokens during reasoning and did not generate the "
            "message. Try a "
            "non-reasoning model like openrouter/free or nvidia/nemotron-3-nano-30b-a3b:free.");
}

TEST_F(AiProvider, MissingKeysAreRefusedBeforeSending) {
  EXPECT_EQ(send_ai_prompt(config(ai::AiProvider::Gemini), "p", 1).error(),
            "An API key is required for Google Gemini");
  EXPECT_EQ(send_ai_prompt(config(ai::AiProvider::OpenRouter, ""), "p", 1).error(),
            "An API key is required for OpenRouter");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(AiProvider, DroppedRefusedAndSilentConnections) {
  ai_timeouts().openai = std::chrono::milliseconds(300);
  ai_timeouts().ollama = std::chrono::milliseconds(300);
  fake_.script("/v1/chat/completions", {FakeAiServer::Kind::Drop});
  auto dropped = send_ai_prompt(config(ai::AiProvider::OpenAiCompatible), "p", 1);
  EXPECT_EQ(dropped.error().rfind("Error connecting to the server: ", 0), 0u) << dropped.error();
  fake_.script("/v1/chat/completions", {FakeAiServer::Kind::Silent});
  auto silent = send_ai_prompt(config(ai::AiProvider::OpenAiCompatible), "p", 1);
  EXPECT_EQ(silent.error().rfind("Error connecting to the server: ", 0), 0u) << silent.error();
  auto refused_cfg = config(ai::AiProvider::Ollama);
  refused_cfg.endpoint_url = "http://127.0.0.1:" + std::to_string(FakeAiServer::closed_port());
  auto refused = send_ai_prompt(refused_cfg, "p", 1);
  EXPECT_EQ(refused.error().rfind("Error connecting to Ollama: ", 0), 0u) << refused.error();
  EXPECT_TRUE(refused.error().ends_with(". Make sure Ollama is running.")) << refused.error();
}

TEST_F(AiProvider, AKeyIsNeverSentOverPlainHttpOffLoopback) {
  auto c = config(ai::AiProvider::OpenAiCompatible, "sk-secret");
  c.endpoint_url = "http://192.0.2.1:9";  // documentation range: refused before any connection
  auto r = send_ai_prompt(c, "p", 1);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("credentials are sent over https only"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("sk-secret"), std::string::npos);
  c.provider = ai::AiProvider::Gemini;
  r = send_ai_prompt(c, "p", 1);
  EXPECT_NE(r.error().find("credentials are sent over https only"), std::string::npos) << r.error();
}

// Gemini's current models think first, and the thinking counts against maxOutputTokens: each
// request leaves the answer its tokens, against a fake that thinks as the models do.
TEST_F(AiProvider, GeminiLeavesTheAnswerRoomBesideTheThinking) {
  struct Case {
    std::string model;
    uint32_t tokens;
    std::optional<int> budget;  // the thinkingBudget sent; none: no thinkingConfig at all
    int max_output;
    std::string path_model;
  };
  const Case cases[] = {
      {"gemini-2.5-flash", 512, 0, 512, "gemini-2.5-flash"},
      {"gemini-2.5-flash-lite", 512, 0, 512, "gemini-2.5-flash-lite"},
      {"gemini-flash-latest", 2048, 0, 2048, "gemini-flash-latest"},
      {"models/gemini-2.5-flash", 512, 0, 512, "gemini-2.5-flash"},
      // Pro cannot stop thinking: a bounded budget, and the answer's room on top of it.
      {"gemini-2.5-pro", 512, 512, 1024, "gemini-2.5-pro"},
      {"gemini-2.5-pro", 10, 128, 138, "gemini-2.5-pro"},
      {"gemini-2.5-pro", 4096, 1024, 5120, "gemini-2.5-pro"},
      // Models that do not think take no thinking configuration.
      {"gemma-3-27b-it", 512, std::nullopt, 512, "gemma-3-27b-it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + " " + std::to_string(c.tokens));
    fake_.reset();
    fake_.reply("feat: add the greeting");
    auto cfg = config(ai::AiProvider::Gemini, "g-key");
    cfg.model = c.model;
    auto r = send_ai_prompt(cfg, "p", c.tokens);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "feat: add the greeting");
    auto req = *fake_.last();
    EXPECT_EQ(req.path, "/v1beta/models/" + c.path_model + ":generateContent");
    auto g = req.json()["generationConfig"];
    EXPECT_EQ(g["maxOutputTokens"], c.max_output);
    if (c.budget)
      EXPECT_EQ(g["thinkingConfig"]["thinkingBudget"], *c.budget);
    else
      EXPECT_FALSE(g.contains("thinkingConfig"));
  }
  // An answer longer than the room left after the thinking: the budget ran out, said so.
  fake_.reply(std::string(4000, 'x'));
  auto pro = config(ai::AiProvider::Gemini, "g-key");
  pro.model = "gemini-2.5-pro";
  EXPECT_EQ(send_ai_prompt(pro, "p", 10).error(),
            "Gemini: the model used its whole token budget before it answered. Try a smaller "
            "change or a model that thinks less, such as gemini-2.5-flash.");
  // The answer is the first part that is no thought.
  fake_.answer("/v1beta/models/test-model:generateContent", 200,
               R"({"candidates":[{"content":{"parts":[{"text":"thinking","thought":true},)"
               R"({"text":"fix: the answer"}]},"finishReason":"STOP"}]})");
  EXPECT_EQ(send_ai_prompt(config(ai::AiProvider::Gemini, "k"), "p", 10).value(),
            "fix: the answer");
}

TEST_F(AiProvider, OpenAiFormTakesTheLimitTheServiceNames) {
  struct Case {
    const char* endpoint;
    const char* model;
    bool completion_tokens;
    bool temperature;
  };
  const Case cases[] = {
      {"https://api.openai.com", "gpt-4.1-mini", true, true},
      {"https://API.OpenAI.com/", "o4-mini", true, false},
      {"https://api.openai.com:443", "gpt-5-mini", true, false},
      {"https://api.openai.com", "O3", true, false},
      {"https://api.openai.com.example.test", "o4-mini", false, true},
      {"https://api.groq.com/openai", "llama-3.3-70b", false, true},
      {"http://localhost:1234", "o4-mini", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.endpoint) + " " + c.model);
    auto form = openai_chat_form(c.endpoint, c.model);
    EXPECT_EQ(form.completion_tokens, c.completion_tokens);
    EXPECT_EQ(form.temperature, c.temperature);
  }
}

// A compatible server that is OpenAI behind another address: its reasoning model refuses the
// older limit with the documented 400, and the request goes once more in the form it takes.
TEST_F(AiProvider, OpenAiReasoningModelsGetTheRequestOnceMoreInTheirForm) {
  fake_.reply("feat: hello");
  auto c = config(ai::AiProvider::OpenAiCompatible, "sk-1");
  c.model = "o4-mini";
  auto r = send_ai_prompt(c, "the prompt", 512);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "feat: hello");
  auto sent = fake_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].json()["max_tokens"], 512);
  auto again = sent[1].json();
  EXPECT_EQ(again["max_completion_tokens"], 512);
  EXPECT_FALSE(again.contains("max_tokens"));
  EXPECT_FALSE(again.contains("temperature"));
  EXPECT_EQ(again["messages"], sent[0].json()["messages"]);
  EXPECT_EQ(sent[1].header("authorization"), "Bearer sk-1");

  // Other models keep the form every compatible server takes: one request.
  fake_.reset();
  c.model = "gpt-4o";
  ASSERT_TRUE(send_ai_prompt(c, "p", 100).ok());
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.last()->json()["max_tokens"], 100);
  EXPECT_EQ(fake_.last()->json()["temperature"], 0.3);

  // Once more only: a second refusal is the answer.
  fake_.reset();
  fake_.answer(
      "/v1/chat/completions", 400,
      R"({"error":{"message":"Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead.","type":"invalid_request_error","param":"max_tokens","code":"unsupported_parameter"}})");
  auto refused = send_ai_prompt(c, "p", 100);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Servidor OpenAI (400): ", 0), 0u) << refused.error();
  EXPECT_EQ(fake_.requests().size(), 2u);
  // Another 400 is not sent again.
  fake_.reset();
  fake_.answer("/v1/chat/completions", 400,
               R"({"error":{"message":"bad prompt","param":"messages"}})");
  EXPECT_FALSE(send_ai_prompt(c, "p", 100).ok());
  EXPECT_EQ(fake_.requests().size(), 1u);
}

}  // namespace
}  // namespace sarovel::ai
