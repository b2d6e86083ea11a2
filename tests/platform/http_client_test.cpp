#include "platform/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/local_server.h"

namespace sarovel::test {
namespace {

struct Seen {
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string s) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(s));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return lines;
  }
};

TEST(HttpClient, SendsMethodHeadersAndBodyAndReturnsTheResponse) {
  LocalServer s;
  Seen seen;
  s.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    seen.add(req.get_header_value("X-Test") + "|" + req.body);
    res.set_header("X-Answer", "42");
    res.status = 201;
    res.set_content("made", "text/plain");
  });
  platform::HttpRequest req;
  req.method = "POST";
  req.url = s.url("/echo");
  req.headers = {{"X-Test", "yes"}, {"Content-Type", "application/json"}};
  req.body = R"({"a":1})";
  auto r = platform::http_send(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "made");
  EXPECT_EQ(r->header("x-answer"), "42");
  EXPECT_EQ(seen.all(), (std::vector<std::string>{R"(yes|{"a":1})"}));
}

TEST(HttpClient, RedirectsKeepCredentialsOnlyWithinTheOrigin) {
  LocalServer s;
  Seen seen;
  s.server().Get("/same", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/target", 302); });
  s.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(s.other_origin_url("/target"), 307);
  });
  s.server().Get("/target", [&](const httplib::Request& req, httplib::Response& res) {
    seen.add(req.get_header_value("Host").substr(0, 9) + " auth=" + req.get_header_value("Authorization") +
             " cookie=" + req.get_header_value("Cookie") + " keep=" + req.get_header_value("X-Keep"));
    res.set_content("ok", "text/plain");
  });
  for (const char* path : {"/same", "/away"}) {
    platform::HttpRequest req;
    req.url = s.url(path);
    req.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "c=1"}, {"X-Keep", "1"}};
    auto r = platform::http_send(req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "ok");
  }
  EXPECT_EQ(seen.all(), (std::vector<std::string>{"127.0.0.1 auth=Bearer secret cookie=c=1 keep=1",
                                                  "localhost auth= cookie= keep=1"}));
}

TEST(HttpClient, SeeOtherTurnsAPostIntoAGetWithoutBody) {
  LocalServer s;
  Seen seen;
  s.server().Post("/form", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/done", 303); });
  s.server().Get("/done", [&](const httplib::Request& req, httplib::Response& res) {
    seen.add("GET body=" + req.body);
    res.set_content("done", "text/plain");
  });
  platform::HttpRequest req;
  req.method = "POST";
  req.url = s.url("/form");
  req.body = "x=1";
  auto r = platform::http_send(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, "done");
  EXPECT_EQ(r->url, s.url("/done"));
  EXPECT_EQ(seen.all(), (std::vector<std::string>{"GET body="}));
}

TEST(HttpClient, FailuresAreReportedWithTheirTexts) {
  LocalServer s;
  s.server().Get("/loop", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
  std::atomic<bool> release{false};
  s.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 600 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    res.set_content("late", "text/plain");
  });

  platform::HttpRequest loop;
  loop.url = s.url("/loop");
  auto r = platform::http_send(loop);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("error following redirect for url (" + s.url("/loop") + ")", 0), 0u) << r.error();

  platform::HttpRequest slow;
  slow.url = s.url("/slow");
  slow.total_timeout = std::chrono::milliseconds(300);
  r = platform::http_send(slow);
  release = true;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("error sending request for url (", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("imed out"), std::string::npos) << r.error();

  // Nothing listens on the port of a server that has just gone.
  std::string gone_url;
  {
    LocalServer gone;
    gone_url = gone.url("/x");
  }
  platform::HttpRequest refused;
  refused.url = gone_url;
  r = platform::http_send(refused);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("error sending request for url (" + gone_url + "): ", 0), 0u) << r.error();
}

TEST(HttpClient, CredentialsNeverGoOverPlainHttpOffLoopback) {
  platform::HttpRequest req;
  req.url = "http://example.invalid/api";
  req.headers = {{"authorization", "token abc"}};
  auto r = platform::http_send(req);  // refused before any connection is made
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("credentials are sent over https only"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("abc"), std::string::npos);

  platform::HttpRequest other;
  other.url = "ftp://127.0.0.1/file";
  EXPECT_FALSE(platform::http_send(other).ok());
}

TEST(HttpClient, LoopbackAddresses) {
  EXPECT_TRUE(platform::is_loopback_url("http://127.0.0.1:8080/x"));
  EXPECT_TRUE(platform::is_loopback_url("https://localhost/"));
  EXPECT_TRUE(platform::is_loopback_url("http://[::1]:9/"));
  EXPECT_TRUE(platform::is_loopback_url("http://127.8.9.1/"));
  EXPECT_FALSE(platform::is_loopback_url("http://127.0.0.1.example.com/"));
  EXPECT_FALSE(platform::is_loopback_url("https://updates.example.com/"));
  EXPECT_FALSE(platform::is_loopback_url("http://localhost.example.com/"));
  EXPECT_FALSE(platform::is_loopback_url("file:///etc/passwd"));
  EXPECT_FALSE(platform::is_loopback_url("not a url"));
}

}  // namespace
}  // namespace sarovel::test
