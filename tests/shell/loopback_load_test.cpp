// The loopback server under clients that are slow, greedy or many at once: the page's own calls
// keep getting answers, and what a client without the token can make the server hold is bounded.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/loopback_fixture.h"

namespace sarovel::shell {
namespace {

// Sends one byte of an endless request line on each connection every second until stopped: a
// read time-out per receive call never fires on them.
class Tricklers {
 public:
  Tricklers(int port, int count, const char* from = "127.0.0.1") {
    for (int i = 0; i < count; ++i) conns_.emplace_back(port, from);
    for (auto& c : conns_) c.send_all("GET /");
    thread_ = std::thread([this] {
      std::unique_lock lock(mu_);
      while (!cv_.wait_for(lock, 1s, [this] { return stop_; }))
        for (auto& c : conns_) c.send_all("a");
    });
  }
  ~Tricklers() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::vector<RawConnection>& connections() { return conns_; }

 private:
  std::vector<RawConnection> conns_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

TEST_F(LoopbackTest, SlowClientsDoNotStopTheService) {
  Tricklers slow(port(), 64);
  auto c = client();
  c.set_read_timeout(15, 0);
  for (int i = 0; i < 5; ++i) {
    auto r = c.Post("/ipc/app_ready", good(), "{}", "application/json");
    ASSERT_TRUE(r) << "call " << i << " got no answer while slow clients were connected";
    EXPECT_EQ(r->status, 200);
  }
}

TEST_F(LoopbackTest, AFloodOfHeadersCostsBoundedMemory) {
  const long before = resident_kib();
  ASSERT_GT(before, 0);
  // 50 MiB of small header lines, on as many connections as the server makes it take.
  std::atomic<bool> flooded{false};
  std::thread flood([&] {
    std::string block;
    while (block.size() < (64u << 10)) block += "X-F: 1\r\n";
    std::size_t sent = 0;
    while (sent < (50u << 20)) {
      RawConnection conn(port());
      if (!conn.send_all("GET / HTTP/1.1\r\nHost: " + host_ + "\r\n")) break;
      while (sent < (50u << 20) && conn.send_all(block)) sent += block.size();
      conn.send_all("\r\n");
      // Refused part way, or read to the end: either way the server ends the connection.
      conn.closed_by_server(60s);
    }
    flooded = true;
  });
  int answered = 0;
  auto c = client();
  do {
    auto r = c.Post("/ipc/app_ready", good(), "{}", "application/json");
    if (!r) {
      ADD_FAILURE() << "a call got no answer during the flood";
      break;
    }
    EXPECT_EQ(r->status, 200);
    ++answered;
  } while (!flooded);
  flood.join();
  EXPECT_GT(answered, 0);
  const long grown_mib = (resident_kib() - before) / 1024;
#ifndef SAROVEL_SANITIZE
  // (not under the sanitizers, whose quarantine holds freed memory back by design)
  EXPECT_LT(grown_mib, 64) << "50 MiB of headers grew the server by " << grown_mib << " MiB";
#endif
}

TEST_F(LoopbackTest, AKeptAliveConnectionServesManyRequestsEachInOnePiece) {
  RawConnection conn(port());
  ASSERT_TRUE(conn.connected());
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(conn.send_all(good_call())) << "request " << i;
    // The whole answer is there as soon as any of it is: a head sent apart from its body waits
    // for the client's delayed acknowledgement before the body follows.
    std::string got = conn.receive_once(30s);
    ASSERT_FALSE(got.empty()) << "request " << i << " got no answer";
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
    EXPECT_EQ(got.find("Connection: close"), std::string::npos) << "request " << i;
    EXPECT_TRUE(got.size() >= 4 && got.compare(got.size() - 4, 4, "null") == 0)
        << "request " << i << " came in pieces: " << got;
  }
}

TEST_F(LoopbackTest, ManyClientsArrivingAtOnceAreAllAccepted) {
  // A second server that is bound but not yet serving: only the listen queue holds arrivals.
  LoopbackServer waiting(dispatcher_, handle_, LoopbackOptions{});
  auto bound = waiting.bind();
  ASSERT_TRUE(bound.ok()) << bound.error();
  std::vector<RawConnection> arrivals;
  for (int i = 0; i < 50; ++i) arrivals.emplace_back(*bound, "127.0.0.1", false);
  int established = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (auto& a : arrivals) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    established += a.established(std::max(left, 0ms)) ? 1 : 0;
  }
  EXPECT_EQ(established, 50) << "the listen queue turned arrivals away";

  std::thread serving([&] { waiting.run(); });
  const std::string host = "127.0.0.1:" + std::to_string(*bound);
  httplib::Client launcher("127.0.0.1", *bound);
  auto launched = launcher.Get("/?token=" + waiting.token());
  const std::string secret = launched ? session_in(launched->body) : std::string();
  EXPECT_FALSE(secret.empty());
  const std::string request = "POST /ipc/app_ready HTTP/1.1\r\nHost: " + host +
                              "\r\nOrigin: http://" + host + "\r\nX-Sarovel-Session: " + secret +
                              "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  int answered = 0;
  for (auto& a : arrivals) {
    if (!a.connected() || !a.send_all(request)) continue;
    auto r = a.read_response();
    answered += r && r->rfind("HTTP/1.1 200", 0) == 0 ? 1 : 0;
  }
  waiting.stop();
  serving.join();
  EXPECT_EQ(answered, established);
}

// Small bounds, so that each is reached with a handful of bytes and connections.
class BoundedLoopbackTest : public LoopbackTest {
 protected:
  LoopbackOptions options() override {
    LoopbackOptions o;
    o.limits.head_timeout = 300ms;
    o.limits.idle_timeout = 300ms;
    o.limits.max_head_bytes = 2048;
    o.limits.max_header_count = 10;
    o.limits.max_requests_per_connection = 3;
    return o;
  }
};

TEST_F(BoundedLoopbackTest, HeadsBeyondTheirBoundsAreRefused) {
  auto head_with = [&](int headers) {
    std::string h = "GET / HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + cookie_ + "\r\n";
    for (int i = 2; i < headers; ++i) h += "X-" + std::to_string(i) + ": 1\r\n";
    return h + "\r\n";
  };
  struct Case {
    const char* what;
    std::string sent;
    std::string answer;
  };
  const Case cases[] = {
      {"as many header lines as allowed", head_with(10), "HTTP/1.1 200"},
      {"one header line more", head_with(11), "HTTP/1.1 431"},
      // All of it is read: nothing is left unread for the close to turn into a reset.
      {"a head that fills its bytes unended", "GET /" + std::string(2043, 'a'), "HTTP/1.1 431"},
  };
  for (const auto& k : cases) {
    RawConnection conn(port());
    ASSERT_TRUE(conn.send_all(k.sent)) << k.what;
    auto r = conn.read_response();
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->rfind(k.answer, 0), 0u) << k.what << ": " << *r;
  }
}

TEST_F(BoundedLoopbackTest, ConnectionsEndAtTheirTimeAndRequestCount) {
  // A head begun and never finished: the time for a head ends it, with an answer that says so.
  RawConnection slow(port());
  ASSERT_TRUE(slow.send_all("GET / HTTP/1.1\r\nHost: "));
  std::string said;
  EXPECT_TRUE(slow.closed_by_server(30s, &said));
  EXPECT_EQ(said.rfind("HTTP/1.1 408", 0), 0u) << said;

  // A connection that never sends anything, and one that waits too long for its next request.
  RawConnection silent(port());
  EXPECT_TRUE(silent.closed_by_server(30s));
  RawConnection idle(port());
  ASSERT_TRUE(idle.send_all(good_call()));
  ASSERT_TRUE(idle.read_response());
  EXPECT_TRUE(idle.closed_by_server(30s));

  // The last request a connection may carry is told so, and the connection ends after it.
  RawConnection busy(port());
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(busy.send_all(good_call())) << i;
    auto r = busy.read_response();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->find("Connection: close") != std::string::npos, i == 3) << *r;
  }
  EXPECT_TRUE(busy.closed_by_server(30s));
}

// Room for few connections; heads have all the time they need.
class CrowdedLoopbackTest : public LoopbackTest {
 protected:
  LoopbackOptions options() override {
    LoopbackOptions o;
    o.limits.max_connections = 12;
    o.limits.max_connections_per_client = 4;
    return o;
  }
  // Opens `count` connections from `from` that send nothing.
  void crowd(std::vector<RawConnection>& into, const char* from, int count) {
    for (int i = 0; i < count; ++i) {
      into.emplace_back(port(), from);
      ASSERT_TRUE(into.back().connected()) << from;
    }
  }
  static int closed(std::vector<RawConnection>& conns, std::size_t from, std::size_t to) {
    int n = 0;
    for (std::size_t i = from; i < to; ++i) n += conns[i].closed_now() ? 1 : 0;
    return n;
  }
};

TEST_F(CrowdedLoopbackTest, ANewcomerTakesThePlaceOfTheOldestConnectionWithoutASession) {
  // One client past its own bound: its oldest connections go, its newest stay.
  std::vector<RawConnection> greedy;
  crowd(greedy, "127.0.0.2", 10);
  EXPECT_TRUE(eventually_true([&] { return closed(greedy, 0, 6) == 6; }));
  EXPECT_EQ(closed(greedy, 6, 10), 0);

  // Many clients past the bound of all: the oldest of all go.
  std::vector<RawConnection> many;
  crowd(many, "127.0.0.3", 4);
  crowd(many, "127.0.0.4", 4);
  crowd(many, "127.0.0.5", 2);
  EXPECT_TRUE(eventually_true([&] { return closed(greedy, 6, 8) == 2; }));
  EXPECT_EQ(closed(greedy, 8, 10) + closed(many, 0, many.size()), 0);

  // The page's own connection has carried the secret: it does not count against its address's
  // bound (so its neighbours keep all four places), and newcomers pass it by.
  RawConnection page(port());
  ASSERT_TRUE(page.send_all(good_call()));
  ASSERT_TRUE(page.read_response());
  std::vector<RawConnection> neighbours;
  crowd(neighbours, "127.0.0.1", 5);
  EXPECT_TRUE(eventually_true([&] { return closed(neighbours, 0, 1) == 1; }));
  EXPECT_EQ(closed(neighbours, 1, 5), 0);
  ASSERT_TRUE(page.send_all(good_call()));
  auto r = page.read_response();
  ASSERT_TRUE(r) << "the page's connection was given up for a newcomer";
  EXPECT_EQ(r->rfind("HTTP/1.1 200", 0), 0u);
}

// Reads what has come without waiting; true once the server has ended the connection.
bool read_to_end(RawConnection& conn) {
  char buf[4096];
  while (true) {
    ssize_t n = ::recv(conn.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    return n == 0 || (errno != EAGAIN && errno != EINTR);
  }
}

// An asynchronous command that holds its answer until the test lets it go: what a slow read
// looks like to the front end. (Not a fetch: past the network pool's size, fetches wait in its
// queue, not on a worker.)
class HeldCommandsLoopbackTest : public LoopbackTest {
 protected:
  void register_commands(ipc::Registry& registry) override {
    registry.sync("app_ready", [this](ipc::Call&) {
      flag_->set();
      return ipc::ok();
    });
    registry.async("compare_branches", [this](ipc::Call&) {
      std::unique_lock lock(mu_);
      ++held_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return released_; });
      return ipc::ok();
    });
  }
  void TearDown() override {
    release();
    LoopbackTest::TearDown();
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool wait_held(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return held_ >= n; });
  }
  std::string events_request(const std::string& tab, const std::string& load = "") const {
    return "GET /events HTTP/1.1\r\nHost: " + host_ + "\r\nX-Sarovel-Session: " + session_ +
           "\r\nX-Sarovel-Tab: " + tab + "\r\n" +
           (load.empty() ? "" : "X-Sarovel-Load: " + load + "\r\n") + "\r\n";
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  bool released_ = false;
};

TEST_F(HeldCommandsLoopbackTest, OpenStreamsAndLongCommandsHoldNoWorkerAndNoPlace) {
  // As many event streams and long commands as there are workers, and as a client address may
  // hold connections, all carrying the secret.
  // Each is under way before the next comes, as a page's would be.
  std::vector<RawConnection> streams, calls;
  streams.reserve(64);
  calls.reserve(64);
  for (int i = 0; i < 64; ++i) {
    streams.emplace_back(port());
    ASSERT_TRUE(streams.back().send_all(events_request("tab" + std::to_string(i))));
    ASSERT_NE(streams.back().receive_once(10s).find("retry: 1000"), std::string::npos) << i;
  }
  for (int i = 0; i < 64; ++i) {
    calls.emplace_back(port());
    ASSERT_TRUE(calls.back().send_all(good_call("compare_branches")));
    ASSERT_TRUE(wait_held(i + 1)) << i;
  }

  // The page's calls still answer, on a connection of its own and on kept-alive ones.
  auto c = client();
  c.set_read_timeout(10, 0);
  for (int i = 0; i < 5; ++i) {
    auto r = c.Post("/ipc/app_ready", good(), "{}", "application/json");
    ASSERT_TRUE(r) << "call " << i << " got no answer while streams and long commands were open";
    EXPECT_EQ(r->status, 200);
  }
  // A session keeps a few streams, one per tab: the newest eight; the others were ended.
  EXPECT_EQ(handle_->events().subscriber_count(), 8u);
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(eventually_true([&] { return read_to_end(streams[i]); }, i < 56 ? 10s : 50ms), i < 56)
        << i;

  // The held commands answer on their own connections once they end.
  release();
  for (auto& conn : calls) {
    auto r = conn.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rfind("HTTP/1.1 200", 0), 0u) << *r;
    EXPECT_TRUE(r->size() >= 4 && r->compare(r->size() - 4, 4, "null") == 0) << *r;
  }
}

TEST_F(HeldCommandsLoopbackTest, ATabsNewStreamTakesThePlaceOfItsOldOne) {
  RawConnection first(port()), other(port()), again(port());
  ASSERT_TRUE(first.send_all(events_request("a")));
  EXPECT_NE(first.receive_once(10s).find("retry: 1000"), std::string::npos);
  ASSERT_TRUE(other.send_all(events_request("b")));
  ASSERT_TRUE(eventually_true([&] { return handle_->events().subscriber_count() == 2; }));
  // The reload of tab "a".
  ASSERT_TRUE(again.send_all(events_request("a")));
  EXPECT_TRUE(first.closed_by_server(10s));
  EXPECT_EQ(handle_->events().subscriber_count(), 2u);
  handle_->emit("repo_opened", "{\"id\":\"r1\"}");
  for (RawConnection* conn : {&other, &again}) {
    std::string got;
    EXPECT_TRUE(eventually_true(
        [&] {
          got += conn->receive_once(100ms);
          return got.find("\"repo_opened\"") != std::string::npos;
        },
        10s))
        << got;
  }
  EXPECT_FALSE(other.closed_now());
}

TEST_F(HeldCommandsLoopbackTest, ATabCopiedFromAStreamingTabIsToldToTakeANameOfItsOwn) {
  // Tab "a" of the first load streams; a copy of it (a duplicated tab, or a window it opened)
  // comes with the same name from another load.
  RawConnection first(port());
  ASSERT_TRUE(first.send_all(events_request("a", "load-1")));
  ASSERT_NE(first.receive_once(10s).find("retry: 1000"), std::string::npos);
  RawConnection copy(port());
  ASSERT_TRUE(copy.send_all(events_request("a", "load-2")));
  auto refused = copy.read_response(10s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rfind("HTTP/1.1 409", 0), 0u) << *refused;
  EXPECT_FALSE(first.closed_now());
  // Under a name of its own it streams beside the first.
  RawConnection own(port());
  ASSERT_TRUE(own.send_all(events_request("b", "load-2")));
  ASSERT_NE(own.receive_once(10s).find("retry: 1000"), std::string::npos);
  ASSERT_TRUE(eventually_true([&] { return handle_->events().subscriber_count() == 2; }));
  handle_->emit("repo_opened", "{\"id\":\"r1\"}");
  for (RawConnection* conn : {&first, &own}) {
    std::string got;
    EXPECT_TRUE(eventually_true(
        [&] {
          got += conn->receive_once(100ms);
          return got.find("\"repo_opened\"") != std::string::npos;
        },
        10s))
        << got;
  }
  // The first load's own stream, opened again, takes the place of its old one.
  RawConnection again(port());
  ASSERT_TRUE(again.send_all(events_request("a", "load-1")));
  EXPECT_TRUE(first.closed_by_server(10s));
  EXPECT_NE(again.receive_once(10s).find("retry: 1000"), std::string::npos);
  // Once the first tab's stream is gone, its name is free for another load.
  { RawConnection gone = std::move(again); }
  ASSERT_TRUE(eventually_true([&] { return handle_->events().subscriber_count() == 1; }));
  RawConnection later(port());
  ASSERT_TRUE(later.send_all(events_request("a", "load-3")));
  EXPECT_NE(later.receive_once(10s).find("retry: 1000"), std::string::npos);
  EXPECT_FALSE(own.closed_now());
}

}  // namespace
}  // namespace sarovel::shell
