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

// A redirect to another origin (scheme, host or port) is refused for every method and status:
// the body and every header would otherwise go to a server the caller never named, and its
// answer would be taken for the first server's. Within the origin a redirect is followed with
// everything the request carried.
TEST(HttpClient, RedirectsStayWithinTheOriginUnlessTheCallerAllowsOthers) {
  LocalServer s, elsewhere;
  Seen seen, strays;
  const std::string away = elsewhere.url("/target");
  // "/{same|away|host}/{status}": a redirect with that status to the same server, to another
  // port, or to the same port under another host name.
  auto redirect = [&](const httplib::Request& req, httplib::Response& res) {
    const std::string kind = req.matches[1];
    const int status = std::stoi(req.matches[2]);
    res.set_redirect(kind == "same" ? "/target" : kind == "away" ? away : s.other_origin_url("/target"), status);
  };
  const char* redirecting = R"(/(same|away|host)/(\d+))";
  s.server().Get(redirecting, redirect);
  s.server().Post(redirecting, redirect);
  s.server().Put(redirecting, redirect);
  s.server().Patch(redirecting, redirect);
  s.server().Delete(redirecting, redirect);
  auto record = [](Seen& into) {
    return [&into](const httplib::Request& req, httplib::Response& res) {
      into.add(req.method + " " + req.get_header_value("Host").substr(0, 9) + " auth=" +
               req.get_header_value("Authorization") + " body=" + req.body);
      res.set_content("ok", "text/plain");
    };
  };
  s.server().Get("/target", record(seen));
  s.server().Post("/target", record(seen));
  s.server().Put("/target", record(seen));
  s.server().Patch("/target", record(seen));
  s.server().Delete("/target", record(seen));
  elsewhere.server().Get(".*", record(strays));
  elsewhere.server().Post(".*", record(strays));
  elsewhere.server().Put(".*", record(strays));
  elsewhere.server().Patch(".*", record(strays));
  elsewhere.server().Delete(".*", record(strays));

  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    for (int status : {301, 302, 303, 307, 308}) {
      for (const char* kind : {"away", "host"}) {
        SCOPED_TRACE(std::string(method) + " " + std::to_string(status) + " " + kind);
        platform::HttpRequest req;
        req.method = method;
        req.url = s.url("/" + std::string(kind) + "/" + std::to_string(status));
        req.headers = {{"Authorization", "Bearer secret"}, {"Content-Type", "application/json"}};
        if (std::string(method) != "GET") req.body = R"({"title":"pull request"})";
        auto r = platform::http_send(req);
        ASSERT_FALSE(r.ok()) << r->status << " " << r->body;
        EXPECT_EQ(r.error().rfind("error following redirect for url (" + req.url + "): ", 0), 0u) << r.error();
        EXPECT_NE(r.error().find("another origin"), std::string::npos) << r.error();
        EXPECT_EQ(r.error().find("secret"), std::string::npos) << r.error();
      }
    }
  }
  EXPECT_TRUE(strays.all().empty());
  EXPECT_TRUE(seen.all().empty()) << "no other host name of the same server either";

  // Within the origin: the method, body and credentials go on as 307 and 308 require.
  for (int status : {307, 308}) {
    platform::HttpRequest req;
    req.method = "POST";
    req.url = s.url("/same/" + std::to_string(status));
    req.headers = {{"Authorization", "Bearer secret"}};
    req.body = "b=1";
    auto r = platform::http_send(req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body, "ok");
    EXPECT_EQ(r->url, s.url("/target"));
  }
  EXPECT_EQ(seen.all(), (std::vector<std::string>{"POST 127.0.0.1 auth=Bearer secret body=b=1",
                                                  "POST 127.0.0.1 auth=Bearer secret body=b=1"}));

  // A caller that allows other origins (a download without credentials) follows, and whatever
  // credentials it carried stay behind.
  platform::HttpRequest download;
  download.url = s.url("/away/302");
  download.follow_other_origins = true;
  download.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "c=1"}};
  auto r = platform::http_send(download);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(strays.all(), (std::vector<std::string>{"GET 127.0.0.1 auth= body="}));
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
