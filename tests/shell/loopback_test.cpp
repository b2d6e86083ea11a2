#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/app_ready.h"
#include "app/command_families.h"
#include "ipc/dispatcher.h"
#include "shell/loopback_server.h"

namespace sarovel::shell {
namespace {

using namespace std::chrono_literals;

// The real server on an ephemeral loopback port, with the real command families; `app_ready`
// is the probe that tells whether a command ran.
class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::register_all_commands(registry_);
    state_.manage<app::AppReadyFlag>("appReady", flag_);
    auto port = server_.bind();
    ASSERT_TRUE(port.ok()) << port.error();
    thread_ = std::thread([this] { server_.run(); });
    host_ = "127.0.0.1:" + std::to_string(*port);
    origin_ = "http://" + host_;
    cookie_ = server_.cookie_name() + "=" + server_.token();
  }
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
    runtime_.shutdown();
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_.port());
    c.set_read_timeout(30, 0);
    return c;
  }
  httplib::Headers good() const { return {{"Cookie", cookie_}, {"Origin", origin_}}; }

  ipc::Registry registry_;
  ipc::ManagedState state_;
  std::shared_ptr<app::AppReadyFlag> flag_ = std::make_shared<app::AppReadyFlag>();
  std::shared_ptr<LoopbackAppHandle> handle_ = std::make_shared<LoopbackAppHandle>();
  ipc::TaskRuntime runtime_;
  ipc::Dispatcher dispatcher_{registry_, state_, *handle_, runtime_};
  LoopbackServer server_{dispatcher_, handle_, LoopbackOptions{}};
  std::thread thread_;
  std::string host_, origin_, cookie_;
};

TEST_F(LoopbackTest, TokenInTheAddressBecomesAStrictCookie) {
  auto c = client();
  auto r = c.Get("/splashscreen?token=" + server_.token());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/splashscreen");
  auto set_cookie = r->get_header_value("Set-Cookie");
  EXPECT_EQ(set_cookie, cookie_ + "; Path=/; HttpOnly; SameSite=Strict");

  for (const char* path : {"//evil.example/", "/\\evil.example/"}) {
    auto r2 = c.Get(std::string(path) + "?token=" + server_.token());
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->status, 303);
    EXPECT_EQ(r2->get_header_value("Location"), "/") << path;
  }

  auto page = c.Get("/splashscreen", {{"Cookie", cookie_}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(page->has_header("Content-Security-Policy"));
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
}

TEST_F(LoopbackTest, RefusedRequestsGet403AndRunNothing) {
  const std::string wrong_cookie =
      server_.cookie_name() + "=" + std::string(server_.token().size(), '0');
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"no token", {{"Origin", origin_}}, ""},
      {"wrong token", {{"Cookie", wrong_cookie}, {"Origin", origin_}}, ""},
      {"token only in the address", {{"Origin", origin_}}, "?token=" + server_.token()},
      {"cookie of another port",
       {{"Cookie", "sarovel_token_1=" + server_.token()}, {"Origin", origin_}},
       ""},
      {"foreign host", {{"Cookie", cookie_}, {"Origin", origin_}, {"Host", "evil.example"}}, ""},
      {"host by name",
       {{"Cookie", cookie_},
        {"Origin", origin_},
        {"Host", "localhost:" + std::to_string(server_.port())}},
       ""},
      {"foreign origin", {{"Cookie", cookie_}, {"Origin", "http://evil.example"}}, ""},
      {"null origin", {{"Cookie", cookie_}, {"Origin", "null"}}, ""},
      {"origin on another port", {{"Cookie", cookie_}, {"Origin", "http://127.0.0.1:1"}}, ""},
      {"no origin", {{"Cookie", cookie_}}, ""},
      {"cross-site fetch",
       {{"Cookie", cookie_}, {"Origin", origin_}, {"Sec-Fetch-Site", "cross-site"}},
       ""},
      {"from a frame",
       {{"Cookie", cookie_}, {"Origin", origin_}, {"Sec-Fetch-Dest", "iframe"}},
       ""},
  };
  auto c = client();
  for (const auto& k : cases) {
    auto r = c.Post("/ipc/app_ready" + k.query, k.headers, "{}", "application/json");
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, 403) << k.what;
    EXPECT_EQ(r->body, "Forbidden") << k.what;
  }
  EXPECT_FALSE(flag_->get()) << "a refused request ran its command";

  // Page loads and the event stream are refused the same way (a GET may leave Origin out).
  for (const auto& k : cases) {
    if (std::string(k.what) == "no origin" || std::string(k.what) == "token only in the address")
      continue;
    for (const char* path : {"/", "/events", "/assets/none.js"}) {
      auto r = c.Get(path, k.headers);
      ASSERT_TRUE(r) << k.what << " " << path;
      EXPECT_EQ(r->status, 403) << k.what << " " << path;
    }
  }
  // The control: the same request with everything in order runs the command.
  auto ok = c.Post("/ipc/app_ready", good(), "{}", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_TRUE(flag_->get());
}

TEST_F(LoopbackTest, CommandsAnswerWithJsonOrTheirErrorText) {
  auto c = client();
  struct Case {
    std::string path, body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"/ipc/app_ready", "{}", 200, "null"},
      {"/ipc/app_ready", "", 200, "null"},
      {"/ipc/no_such_command", "{}", 400, "\"Command no_such_command not found\""},
      {"/ipc/app_ready", "{not json", 400, ""},
  };
  for (const auto& k : cases) {
    auto r = c.Post(k.path, good(), k.body, "application/json");
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, k.status) << k.path << " " << k.body;
    if (!k.answer.empty()) {
      EXPECT_EQ(r->body, k.answer);
    }
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    EXPECT_FALSE(r->has_header("Content-Security-Policy"));
  }
}

TEST_F(LoopbackTest, EmittedEventsReachTheStream) {
  std::string received;
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    auto c = client();
    c.Get("/events", {{"Cookie", cookie_}}, [&](const char* data, size_t n) {
      std::lock_guard lock(mu);
      received.append(data, n);
      cv.notify_all();
      return !stop.load();
    });
  });
  // Waits for a condition, not for a time; the bound only keeps a broken build from hanging.
  for (int i = 0; i < 2000 && handle_->events().subscriber_count() == 0; ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(handle_->events().subscriber_count(), 1u);
  handle_->emit("repo_opened", R"({"id":"r1","name":"line\nbreak"})");
  {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 30s, [&] { return received.find("r1") != std::string::npos; });
  }
  stop = true;
  handle_->emit("wake", "null");
  reader.join();
  EXPECT_NE(
      received.find(
          "data: "
          "{\"event\":\"repo_opened\",\"payload\":{\"id\":\"r1\",\"name\":\"line\\nbreak\"}}\n\n"),
      std::string::npos)
      << received;
}

TEST(LoopbackEvents, FramesSplitLinesAndDefaultToNull) {
  EXPECT_EQ(sse_frame("e", ""), "data: {\"event\":\"e\",\"payload\":null}\n\n");
  EXPECT_EQ(sse_frame("e", "[1,\n2]"), "data: {\"event\":\"e\",\"payload\":[1,\ndata: 2]}\n\n");
}

TEST(LoopbackTokens, AreFreshAndLong) {
  auto a = new_token(), b = new_token();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace sarovel::shell
