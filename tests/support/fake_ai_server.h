#pragma once
// A language-model provider of our own on 127.0.0.1: the routes of a local Ollama server, Google
// Gemini, OpenRouter (under "/api/v1" as on its host, or "/v1" at the root; its key at "key"
// with a bearer token) and an OpenAI-compatible server, answering in their documented JSON with
// one scripted reply text. Every request is recorded (method, path, headers, body). It plays the
// models as their services describe them: Gemini answers 404 for a model past its shutdown
// (gemini-2.0-flash and older), and its thinking models (2.5 on) spend their thoughts out of
// maxOutputTokens, a thousand tokens unless a thinkingBudget bounds them, answering MAX_TOKENS
// with no parts when nothing is left for the answer (pro refuses a budget of 0); OpenAI's
// reasoning models (o1, o3, o4-mini, gpt-5 …) refuse `max_tokens` and a temperature other than 1
// with OpenAI's documented 400.
//
// A test scripts a path with a status and body, or with a connection that is dropped or left
// silent; a refused connection is `closed_port()`. The same server runs on its own for the
// browser tests (`sarovel_tests --fake-ai-server` prints its port), scripted through
// POST /__control/reply, POST /__control/script, POST /__control/reset and read through
// GET /__control/requests.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sarovel::test {

class FakeAiServer {
 public:
  struct Request {
    std::string method;
    std::string path;  // without the query
    std::string query;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
    std::optional<std::string> header(const std::string& lower_name) const {
      auto it = headers.find(lower_name);
      if (it == headers.end()) return std::nullopt;
      return it->second;
    }
  };
  enum class Kind { Answer, Drop, Silent };
  struct Script {
    Kind kind = Kind::Answer;
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
  };

  FakeAiServer();
  ~FakeAiServer();
  FakeAiServer(const FakeAiServer&) = delete;
  FakeAiServer& operator=(const FakeAiServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The text every provider route answers with.
  void reply(std::string text);
  // A fixed answer for one path (exact, without the query), until reset().
  void script(const std::string& path, Script s);
  void answer(const std::string& path, int status, std::string body) {
    script(path, {Kind::Answer, status, std::move(body)});
  }
  void reset();

  std::vector<Request> requests() const;
  std::optional<Request> last() const;

  // A loopback port where nothing listens.
  static int closed_port();

  // Serves until standard input closes (the browser tests' own process).
  static int run_standalone();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  void default_answer(const Request& r, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::string text_ = "feat: add the greeting";
  std::map<std::string, Script> scripts_;
  std::vector<Request> requests_;
};

}  // namespace sarovel::test
