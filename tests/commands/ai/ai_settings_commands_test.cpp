// The settings screen's commands: the row, the key in the keyring, and the connection test.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ai_fixture.h"
#include "platform/credential_store.h"
#include "platform/process.h"

namespace sarovel::test {
namespace {

namespace pf = sarovel::platform;

class AiSettings : public AiFixture {};

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(AiSettings, DefaultsAndCanonicalProviderTexts) {
  EXPECT_EQ(
      h_.invoke("get_ai_settings").body,
      R"({"provider":"ollama","endpoint_url":"http://localhost:11434","model":"llama3.2","api_key_stored":false,"max_diff_length":8000,"language":"en"})");
  struct Case {
    const char* given;
    const char* stored;
  };
  const Case cases[] = {{"gemini", "gemini"},
                        {"openrouter", "openrouter"},
                        {"openai_compatible", "openai_compatible"},
                        {"Gemini", "ollama"},
                        {"anthropic", "ollama"},
                        {"", "ollama"}};
  for (const auto& c : cases) {
    configure(c.given);
    EXPECT_EQ(ok("get_ai_settings")["provider"], c.stored) << c.given;
    EXPECT_EQ(sql_->value("SELECT provider FROM ai_settings"), c.stored);
  }
  sql_->exec("UPDATE ai_settings SET api_key_stored = 2");
  EXPECT_EQ(ok("get_ai_settings")["api_key_stored"], false);
}

TEST_F(AiSettings, AStoredKeyBelongsToItsProvider) {
  configure("openrouter", "or-secret");
  EXPECT_EQ(creds_->get(pf::kAiService, pf::kAiAccount), "or-secret");
  EXPECT_EQ(ok("get_ai_settings")["api_key_stored"], true);
  // Saving again without a key keeps it for the same provider ...
  configure("openrouter");
  EXPECT_EQ(ok("get_ai_settings")["api_key_stored"], true);
  EXPECT_TRUE(creds_->contains(pf::kAiService, pf::kAiAccount));
  // ... and drops it when the provider changes, so it never reaches the other one.
  configure("openai_compatible");
  EXPECT_EQ(ok("get_ai_settings")["api_key_stored"], false);
  EXPECT_FALSE(creds_->contains(pf::kAiService, pf::kAiAccount));
  // An empty key deletes it (a missing entry is no failure).
  configure("gemini", "g-key");
  configure("gemini", "");
  EXPECT_FALSE(creds_->contains(pf::kAiService, pf::kAiAccount));
  EXPECT_EQ(ok("get_ai_settings")["api_key_stored"], false);
}

TEST_F(AiSettings, KeyringFailuresAreReported) {
  creds_->fail(pf::MemoryCredentialStore::Op::Write, "Platform secure storage failure: locked");
  EXPECT_EQ(
      fails(
          "save_ai_settings",
          R"({"input":{"provider":"gemini","endpoint_url":"x","model":"m","max_diff_length":1,"language":"en","api_key":"k"}})"),
      "Error saving API key: Platform secure storage failure: locked");
  creds_->fail(pf::MemoryCredentialStore::Op::Write, std::nullopt);
  configure("gemini", "g-key");
  creds_->put(std::string(pf::kAiService), std::string(pf::kAiAccount), "x");
  creds_->fail(pf::MemoryCredentialStore::Op::Read, std::string(pf::kNoEntryText));
  fixed_repo();
  EXPECT_EQ(fails("generate_commit_message", R"({"repoId":"r1"})"),
            "Could not retrieve API key from keyring: No matching entry found in secure storage. "
            "Try reconfiguring "
            "the API key in Settings > AI.");
}

TEST_F(AiSettings, OpenAiCompatibleFeaturesSendTheStoredKey) {
  configure("openai_compatible", "sk-compat");
  fixed_repo();
  repo_.write_file("new.txt", "n\n");
  repo_.git("add", "new.txt");
  ok("generate_commit_message", R"({"repoId":"r1"})");
  EXPECT_EQ(fake_.last()->header("authorization"), "Bearer sk-compat");
}

TEST_F(AiSettings, ConnectionTestPerProvider) {
  auto test = [&](const std::string& provider, std::optional<std::string> key,
                  std::string model = "llama3.2") {
    std::string k = key ? ",\"api_key\":\"" + *key + "\"" : "";
    return h_.invoke("test_ai_connection", R"({"input":{"provider":")" + provider +
                                               R"(","endpoint_url":")" + fake_.base() +
                                               R"(/","model":")" + model + "\"" + k + "}}");
  };
  auto r = test("ollama", std::nullopt);
  EXPECT_EQ(r.body, "\"Connection successful. Model 'llama3.2' available.\"");
  r = test("ollama", std::nullopt, "phi3");
  EXPECT_EQ(r.body,
            "\"Connection successful, but model 'phi3' is not downloaded. Available models: "
            "llama3.2:latest, "
            "mistral:7b. Run: ollama pull phi3\"");
  fake_.answer("/api/tags", 200, "{}");
  EXPECT_EQ(test("ollama", std::nullopt).body, "\"Connection successful with Ollama.\"");
  EXPECT_EQ(test("gemini", "gk").body,
            "\"Connection successful with Google Gemini. Model: llama3.2\"");
  EXPECT_EQ(fake_.last()->path, "/v1beta/models/llama3.2");
  EXPECT_EQ(fake_.last()->query, "");
  EXPECT_EQ(fake_.last()->header("x-goog-api-key"), "gk");
  // The configured model itself is asked for: one past its shutdown fails the test.
  r = test("gemini", "gk", "gemini-2.0-flash");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body,
            "Gemini: Model 'gemini-2.0-flash' not found. Choose a current model, such as "
            "gemini-2.5-flash, in Settings > AI.");
  EXPECT_EQ(fake_.last()->path, "/v1beta/models/gemini-2.0-flash");
  EXPECT_EQ(test("openrouter", "ok").body,
            "\"Connection successful with OpenRouter. Model: llama3.2\"");
  EXPECT_EQ(fake_.last()->path, "/v1/key");
  EXPECT_EQ(fake_.last()->header("authorization"), "Bearer ok");
  fake_.answer("/v1/models", 401, "");
  r = test("openai_compatible", "");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "The server responded with error: 401. Check the URL and API key.");
  EXPECT_FALSE(fake_.last()->header("authorization"));
  // An empty key in the form is not replaced by the stored one.
  configure("gemini", "stored-key");
  EXPECT_EQ(test("gemini", "").body, "An API key is required for Google Gemini");
  fake_.reset();
  EXPECT_EQ(test("gemini", std::nullopt).body,
            "\"Connection successful with Google Gemini. Model: llama3.2\"");
  EXPECT_EQ(fake_.last()->header("x-goog-api-key"), "stored-key");
  // The stored key is Gemini's: a test of another provider does not get it.
  EXPECT_EQ(test("openrouter", std::nullopt).body, "An API key is required for OpenRouter");
  ai::ai_timeouts().connection_test = std::chrono::milliseconds(500);
  auto closed = "http://127.0.0.1:" + std::to_string(FakeAiServer::closed_port());
  r = h_.invoke("test_ai_connection", R"({"input":{"provider":"ollama","endpoint_url":")" + closed +
                                          R"(","model":"m"}})");
  EXPECT_EQ(r.body.rfind("Cannot connect to Ollama: ", 0), 0u) << r.body;
}

// OpenRouter's key check lives beside its chat completions under the one base address: the
// service's own "https://openrouter.ai/api" layout, or the root of another server.
TEST_F(AiSettings, OpenRouterChecksTheKeyWhereItsChatCompletionsLive) {
  fixed_repo();
  repo_.write_file("new.txt", "n\n");
  repo_.git("add", "new.txt");
  struct Case {
    std::string base;
    const char* key_path;
    const char* chat_path;
  };
  const std::vector<Case> cases = {
      {fake_.base() + "/api", "/api/v1/key", "/api/v1/chat/completions"},
      {fake_.base() + "/api//", "/api/v1/key", "/api/v1/chat/completions"},
      {fake_.base(), "/v1/key", "/v1/chat/completions"},
  };
  auto check = [&](const std::string& base) {
    return h_.invoke("test_ai_connection", R"({"input":{"provider":"openrouter","endpoint_url":")" +
                                               base + R"(","model":"m","api_key":"sk-or-v1-k"}})");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    fake_.reset();
    auto r = check(c.base);
    EXPECT_EQ(r.body, "\"Connection successful with OpenRouter. Model: m\"");
    ASSERT_TRUE(fake_.last());
    EXPECT_EQ(fake_.last()->method, "GET");
    EXPECT_EQ(fake_.last()->path, c.key_path);
    EXPECT_EQ(fake_.last()->query, "");
    EXPECT_EQ(fake_.last()->header("authorization"), "Bearer sk-or-v1-k");
    configure("openrouter", "sk-or-v1-k", "en", 8000, c.base);
    ok("generate_commit_message", R"({"repoId":"r1"})");
    EXPECT_EQ(fake_.last()->method, "POST");
    EXPECT_EQ(fake_.last()->path, c.chat_path);
  }
  // A key that OpenRouter refuses is reported as one.
  fake_.answer("/api/v1/key", 401, R"({"error":{"code":401,"message":"User not found."}})");
  EXPECT_EQ(check(fake_.base() + "/api").body,
            "Invalid API key. Check your key at https://openrouter.ai/keys.");
}

// With the real Secret Service: the key is in the keyring and nowhere in the store's files.
TEST_F(AiSettings, TheKeyLivesOnlyInTheKeyring) {
  auto previous = pf::set_credential_store(std::make_shared<pf::SecretServiceStore>());
  const std::string key = "sk-live-4f1d9c2b7e";
  configure("openrouter", key);
  auto settings = h_.invoke("get_ai_settings");
  EXPECT_EQ(settings.body.find(key), std::string::npos);
  auto lookup = pf::run_process(
      {"secret-tool", "lookup", "service", "sarovel-ai", "account", "ai-api-key"}, {});
  ASSERT_TRUE(lookup.ok()) << lookup.error();
  EXPECT_EQ(lookup->out, key);
  sql_->exec("PRAGMA wal_checkpoint(PASSIVE)");
  for (auto suffix : {"", "-wal", "-shm"}) {
    auto p = db_->file().string() + suffix;
    if (std::filesystem::exists(p)) {
      EXPECT_EQ(file_bytes(p).find(key), std::string::npos) << p;
    }
  }
  fake_.answer("/v1/chat/completions", 401, "");
  fixed_repo();
  repo_.write_file("n.txt", "n\n");
  repo_.git("add", "n.txt");
  auto failed = h_.invoke("generate_commit_message", R"({"repoId":"r1"})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.body.find(key), std::string::npos);
  EXPECT_EQ(fake_.last()->header("authorization"), "Bearer " + key);
  configure("openrouter", "");
  auto gone = pf::run_process(
      {"secret-tool", "lookup", "service", "sarovel-ai", "account", "ai-api-key"}, {});
  EXPECT_TRUE(!gone.ok() || gone->out.empty());
  pf::set_credential_store(previous);
}

}  // namespace
}  // namespace sarovel::test
