#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "shell/loopback_fixture.h"
#include "support/temp_env.h"

namespace sarovel::shell {
namespace {

// The fixture as the browser finds the server: the launch address not yet loaded.
class UnlaunchedLoopbackTest : public LoopbackTest {
 protected:
  bool launch_in_setup() const override { return false; }
};

TEST_F(UnlaunchedLoopbackTest, TheLaunchAddressIsExchangedOnceForASecretOnlyThePageHolds) {
  auto c = client();
  const std::string token = server_->token();
  const std::string launch = "/splashscreen?token=" + token;
  const auto call_with = [&](const std::string& secret, const std::string& cookie) {
    httplib::Headers h{{"Origin", origin_}, {"X-Sarovel-Session", secret}};
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    auto r = c.Post("/ipc/app_ready", h, "{}", "application/json");
    return r ? r->status : -1;
  };

  // Neither a wrong token, nor a browser's speculative load, nor a HEAD request spends the
  // right one; nor does the token open anything before it is exchanged.
  auto wrong = c.Get("/splashscreen?token=" + std::string(token.size(), '0'));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  auto prefetch = c.Get(launch, {{"Sec-Purpose", "prefetch;prerender"}});
  ASSERT_TRUE(prefetch);
  EXPECT_EQ(prefetch->status, 403);
  EXPECT_FALSE(prefetch->has_header("Set-Cookie"));
  auto head = c.Head(launch.c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 403);
  EXPECT_EQ(call_with(token, server_->cookie_name() + "=" + token), 403);

  auto r = c.Get(launch);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->has_header("Location")) << "the secret must not travel in an address";
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  EXPECT_TRUE(r->has_header("Content-Security-Policy"));
  EXPECT_NE(r->body.find("Sarovel"), std::string::npos);
  const std::string secret = session_in(r->body);
  const std::string set = r->get_header_value("Set-Cookie");
  const std::string cookie = set.substr(0, set.find(';'));
  EXPECT_EQ(set, cookie + "; Path=/; HttpOnly; SameSite=Strict");
  ASSERT_EQ(secret.size(), 64u);
  // Three different values: what the address carried, what the page holds, what the cookie holds.
  EXPECT_NE(secret, token);
  EXPECT_EQ(cookie.find(token), std::string::npos);
  EXPECT_EQ(cookie.find(secret), std::string::npos);

  // Once used, the address is refused, with or without the cookie, on any path; the answer says
  // what to do instead and goes nowhere else.
  for (const char* path : {"/splashscreen", "/", "//evil.example/", "/\\evil.example/"}) {
    for (bool with_cookie : {false, true}) {
      httplib::Headers h;
      if (with_cookie) h.emplace("Cookie", cookie);
      auto again = c.Get(std::string(path) + "?token=" + token, h);
      ASSERT_TRUE(again) << path;
      EXPECT_EQ(again->status, 403) << path;
      EXPECT_FALSE(again->has_header("Location")) << path;
      EXPECT_FALSE(again->has_header("Set-Cookie")) << path;
      EXPECT_EQ(again->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
      EXPECT_EQ(again->get_header_value("Content-Security-Policy"),
                "default-src 'none'; style-src 'unsafe-inline'");
      EXPECT_NE(again->body.find("start Sarovel again"), std::string::npos) << again->body;
      EXPECT_NE(again->body.find("open Sarovel tab"), std::string::npos) << again->body;
      EXPECT_TRUE(session_in(again->body).empty());
    }
  }

  // What a browser's history or a command line kept (the token), and what every port of
  // 127.0.0.1 receives (the cookie), open nothing, as cookie or as header; the page's secret does.
  for (const auto& [what, value] :
       {std::pair{"token", token}, {"cookie value", cookie.substr(cookie.find('=') + 1)}}) {
    EXPECT_EQ(call_with(value, cookie), 403) << what;
    EXPECT_EQ(call_with(value, server_->cookie_name() + "=" + value), 403) << what;
  }
  EXPECT_FALSE(flag_->get());
  EXPECT_EQ(call_with(secret, ""), 200);
  EXPECT_TRUE(flag_->get());

  // A reload of the page needs the cookie, and carries no secret: the tab keeps its own.
  auto page = c.Get("/splashscreen", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(page->has_header("Content-Security-Policy"));
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_TRUE(session_in(page->body).empty());
}

TEST_F(UnlaunchedLoopbackTest, ALaunchFromAFilePageIsLoadedAgainFromOurOwnOrigin) {
  // What chromium sends when the launch file's refresh leads to the launch address: the file
  // page counts as another site.
  const httplib::Headers from_file{{"Sec-Fetch-Site", "cross-site"},
                                   {"Sec-Fetch-Mode", "navigate"},
                                   {"Sec-Fetch-Dest", "document"}};
  auto c = client();
  const std::string token = server_->token();
  // A wrong token is refused as from anywhere.
  auto wrong = c.Get("/?token=" + std::string(token.size(), '0'), from_file);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  // The right one is not spent: the answer loads the same address again, and carries nothing
  // else. Neither a path that the answer could not repeat as it is, nor a speculative load,
  // nor another site's request that is no top-level load changes that.
  for (const std::string path : {"/repo/x", "/a\"b"}) {
    SCOPED_TRACE(path);
    auto bounce = c.Get(path + "?token=" + token, from_file);
    ASSERT_TRUE(bounce);
    EXPECT_EQ(bounce->status, 200);
    EXPECT_FALSE(bounce->has_header("Set-Cookie"));
    EXPECT_TRUE(session_in(bounce->body).empty());
    EXPECT_EQ(bounce->get_header_value("Content-Security-Policy"), "default-src 'none'");
    const std::string again = path == "/repo/x" ? path : "/";
    EXPECT_NE(bounce->body.find("content=\"0;url=" + again + "?token=" + token + "\""),
              std::string::npos)
        << bounce->body;
  }
  httplib::Headers speculative = from_file;
  speculative.emplace("Sec-Purpose", "prefetch");
  httplib::Headers fetched{{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "cors"},
                           {"Sec-Fetch-Dest", "empty"}};
  for (const auto& h : {speculative, fetched}) {
    auto r = c.Get("/?token=" + token, h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_TRUE(session_in(r->body).empty());
  }
  // The load from our own page exchanges it.
  auto r = c.Get("/repo/x?token=" + token, {{"Sec-Fetch-Site", "same-origin"},
                                             {"Sec-Fetch-Mode", "navigate"},
                                             {"Sec-Fetch-Dest", "document"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(session_in(r->body).size(), 64u);
  // Once spent, the file's load is refused like any other.
  auto spent = c.Get("/?token=" + token, from_file);
  ASSERT_TRUE(spent);
  EXPECT_EQ(spent->status, 403);
  EXPECT_NE(spent->body.find("start Sarovel again"), std::string::npos);
}

TEST_F(LoopbackTest, RefusedRequestsGet403AndRunNothing) {
  const std::string token = server_->token();
  const std::string zeros(token.size(), '0');
  const std::string wrong_cookie = server_->cookie_name() + "=" + zeros;
  // Which page loads (GET) the case refuses besides the command call.
  enum class Gets { all, events_only, not_checked };
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string query;
    Gets gets;
  };
  const std::pair<std::string, std::string> session{"X-Sarovel-Session", session_};
  const std::string cookie_value = cookie_.substr(cookie_.find('=') + 1);
  const std::vector<Case> cases = {
      {"nothing", {{"Origin", origin_}}, "", Gets::all},
      {"wrong cookie", {{"Cookie", wrong_cookie}, {"Origin", origin_}}, "", Gets::all},
      {"token only in the address", {{"Origin", origin_}}, "?token=" + token, Gets::not_checked},
      {"cookie of another port",
       {{"Cookie", "sarovel_page_1=" + cookie_value}, {"Origin", origin_}},
       "",
       Gets::all},
      // The cookie reaches every port of 127.0.0.1: on its own it only loads the page, and
      // replayed as the header it opens nothing either.
      {"cookie without the session header",
       {{"Cookie", cookie_}, {"Origin", origin_}},
       "",
       Gets::events_only},
      {"cookie replayed as the session header",
       {{"Cookie", cookie_}, {"Origin", origin_}, {"X-Sarovel-Session", cookie_value}},
       "",
       Gets::events_only},
      {"launch token as the session header",
       {{"Cookie", cookie_}, {"Origin", origin_}, {"X-Sarovel-Session", token}},
       "",
       Gets::events_only},
      {"wrong session header",
       {{"Cookie", cookie_}, {"Origin", origin_}, {"X-Sarovel-Session", zeros}},
       "",
       Gets::events_only},
      {"session header of another length",
       {{"Cookie", cookie_}, {"Origin", origin_}, {"X-Sarovel-Session", session_ + "0"}},
       "",
       Gets::events_only},
      {"two Host headers",
       {{"Cookie", cookie_}, {"Origin", origin_}, session, {"Host", host_}, {"Host", host_}},
       "",
       Gets::all},
      {"foreign host",
       {{"Cookie", cookie_}, {"Origin", origin_}, session, {"Host", "evil.example"}},
       "",
       Gets::all},
      {"host by name",
       {{"Cookie", cookie_},
        {"Origin", origin_},
        session,
        {"Host", "localhost:" + std::to_string(port())}},
       "",
       Gets::all},
      {"foreign origin",
       {{"Cookie", cookie_}, {"Origin", "http://evil.example"}, session},
       "",
       Gets::all},
      {"null origin", {{"Cookie", cookie_}, {"Origin", "null"}, session}, "", Gets::all},
      {"origin on another port",
       {{"Cookie", cookie_}, {"Origin", "http://127.0.0.1:1"}, session},
       "",
       Gets::all},
      {"no origin", {{"Cookie", cookie_}, session}, "", Gets::not_checked},
      {"cross-site fetch",
       {{"Cookie", cookie_}, {"Origin", origin_}, session, {"Sec-Fetch-Site", "cross-site"}},
       "",
       Gets::all},
      {"from a frame",
       {{"Cookie", cookie_}, {"Origin", origin_}, session, {"Sec-Fetch-Dest", "iframe"}},
       "",
       Gets::all},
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
    if (k.gets == Gets::not_checked) continue;
    for (const char* path : {"/", "/events", "/assets/none.js"}) {
      if (k.gets == Gets::events_only && std::string_view(path) != "/events") continue;
      auto r = c.Get(path, k.headers);
      ASSERT_TRUE(r) << k.what << " " << path;
      EXPECT_EQ(r->status, 403) << k.what << " " << path;
    }
  }
  // A page of another origin may send the session header only after a preflight, which finds
  // no way in.
  for (const char* from : {"http://127.0.0.1:1", "http://evil.example"}) {
    auto preflight =
        c.Options("/ipc/app_ready", {{"Origin", from},
                                     {"Access-Control-Request-Method", "POST"},
                                     {"Access-Control-Request-Headers", "x-sarovel-session"}});
    ASSERT_TRUE(preflight) << from;
    EXPECT_EQ(preflight->status, 403) << from;
    EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin")) << from;
    EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Headers")) << from;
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
      {"/ipc/app_ready", R"({"a":{"b":1,"b":2}})", 400,
       R"("invalid args `a` for command `app_ready`: duplicate field `b`")"},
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

// The page's web links reach the system's handler in this mode too, with the desktop shell's
// checks; other shell modules stay unknown here.
TEST_F(LoopbackTest, WebAddressesGoToTheSystemOpenerWithinItsScope) {
  test::TempEnv env;
  namespace fs = std::filesystem;
  const fs::path bin = env.root() / "bin", log = env.root() / "opened.log";
  fs::create_directories(bin);
  // Writes its arguments, one a line, and only then makes the log appear.
  std::ofstream(bin / "xdg-open")
      << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string()
      << ".tmp'\nmv '" << log.string() << ".tmp' '" << log.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));

  auto c = client();
  struct Case {
    std::string command, body;
    int status;
    std::string answer;
  };
  const Case refused[] = {
      {"plugin:opener|open_url", R"x({"url":"file:///etc/passwd"})x", 400,
       R"x("Not allowed to open url file:///etc/passwd")x"},
      {"plugin:opener|open_url", R"x({"url":"javascript:alert(1)"})x", 400,
       R"x("Not allowed to open url javascript:alert(1)")x"},
      {"plugin:opener|open_url", R"x({"url":"https://example.invalid/a b"})x", 400,
       R"x("Not allowed to open url https://example.invalid/a b")x"},
      {"plugin:opener|open_url", R"x({"url":"https://example.invalid/with","with":"sh"})x", 400,
       R"x("Not allowed to open with a chosen program")x"},
      {"plugin:opener|open_url", R"x({"url":5})x", 400,
       R"x("invalid args `url` for command `open_url`")x"},
      {"plugin:opener|open_url", "", 400, R"x("invalid args `url` for command `open_url`")x"},
      {"plugin:app|version", "{}", 400, R"x("Command plugin:app|version not found")x"},
  };
  for (const auto& k : refused) {
    auto r = c.Post("/ipc/" + k.command, good(), k.body, "application/json");
    ASSERT_TRUE(r) << k.body;
    EXPECT_EQ(r->status, k.status) << k.body;
    EXPECT_EQ(r->body, k.answer) << k.body;
  }
  EXPECT_FALSE(fs::exists(log));

  const std::string address =
      "https://dev.azure.com/acme/My%20Project/_git/Contoso.Web/pullrequest/2";
  auto ok = c.Post("/ipc/plugin:opener|open_url", good(),
                   R"({"url":")" + address + R"(","with":null})", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "null");
  ASSERT_TRUE(eventually_true([&] { return fs::exists(log); }));
  std::stringstream opened;
  opened << std::ifstream(log).rdbuf();
  EXPECT_EQ(opened.str(), address + "\n");

  // Without the session secret the opener is refused like any command.
  auto anonymous = c.Post("/ipc/plugin:opener|open_url", {{"Cookie", cookie_}, {"Origin", origin_}},
                          R"({"url":"https://example.invalid/"})", "application/json");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 403);
}

TEST_F(LoopbackTest, EmittedEventsReachTheStream) {
  std::string received;
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    auto c = client();
    c.Get("/events", {{"X-Sarovel-Session", session_}}, [&](const char* data, size_t n) {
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

// A body kept elsewhere (the graph cache) is written from where it is kept: whole, on a
// connection that goes on carrying requests, and let go once written; a responder that did not
// ask for shared bodies gets the same text as its own.
class SharedBodyLoopbackTest : public LoopbackTest {
 protected:
  void register_commands(ipc::Registry& registry) override {
    registry.async("get_tags", [this](ipc::Call&) { return ipc::ok_shared_json(kept_); });
    registry.sync("app_ready", [](ipc::Call&) { return ipc::ok(); });
  }
  // Larger than a socket's buffer, so that it leaves in many writes.
  ipc::SharedText kept_ = [] {
    std::string t = "[";
    for (int i = 0; i < 200000; ++i) t += "\"row " + std::to_string(i) + "\",";
    t.back() = ']';
    return std::make_shared<const std::string>(std::move(t));
  }();
};

TEST_F(SharedBodyLoopbackTest, AKeptBodyIsSentWholeAndLetGo) {
  auto c = client();
  for (int round = 0; round < 2; ++round) {
    auto r = c.Post("/ipc/get_tags", good(), "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), kept_->size());
    EXPECT_TRUE(r->body == *kept_);
    auto after = c.Post("/ipc/app_ready", good(), "{}", "application/json");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "null");
  }
  EXPECT_TRUE(eventually_true([&] { return kept_.use_count() == 1; }));

  std::promise<ipc::Reply> answered;
  ipc::Request own;
  own.name = "get_tags";
  own.respond = [&](ipc::Reply r) { answered.set_value(std::move(r)); };
  dispatcher_.invoke(std::move(own));
  ipc::Reply r = answered.get_future().get();
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.shared);
  EXPECT_TRUE(r.body == *kept_);
}

}  // namespace
}  // namespace sarovel::shell
