#pragma once
// The real loopback server on an ephemeral port with the real command families, and a raw
// socket client for what httplib's client will not do: trickle bytes, hold connections open,
// come from another loopback address, read exactly what one receive call returns.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/app_ready.h"
#include "app/command_families.h"
#include "ipc/dispatcher.h"
#include "shell/loopback_server.h"

namespace sarovel::shell {

using namespace std::chrono_literals;

// One TCP connection to 127.0.0.1:<port>, optionally from another loopback address.
class RawConnection {
 public:
  RawConnection(int port, const char* from = "127.0.0.1", bool wait_connected = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (!wait_connected) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  RawConnection(RawConnection&& o) noexcept : fd_(o.fd_), connected_(o.connected_) { o.fd_ = -1; }

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // For a connection opened without waiting: whether the handshake has finished within `limit`.
  bool established(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return false;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return connected_ = true;
  }

  bool send_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // What one receive call returns once something has arrived (empty when the peer closed, or
  // nothing came within `limit`).
  std::string receive_once(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return {};
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

  // One whole response (head and a Content-Length body), or nullopt.
  std::optional<std::string> read_response(std::chrono::milliseconds limit = 30s) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      std::size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        std::size_t at = got.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(got.substr(at + 16));
        if (got.size() >= end + 4 + length) return got.substr(0, end + 4 + length);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      std::string more = receive_once(std::max(left, 1ms));
      if (more.empty()) return std::nullopt;
      got += more;
    }
    return std::nullopt;
  }

  // Whether the server has closed (or reset) the connection within `limit`; what it sent
  // before is kept in `last_words`.
  bool closed_by_server(std::chrono::milliseconds limit, std::string* last_words = nullptr) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (::poll(&p, 1, static_cast<int>(std::max(left, 1ms).count())) != 1) return false;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      if (last_words != nullptr) last_words->append(buf, static_cast<std::size_t>(n));
    }
    return false;
  }

  // Whether the server has closed the connection already (without waiting).
  bool closed_now() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The resident set of this process, which runs the server, in KiB.
inline long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Waits for a condition, not for a time; the bound only keeps a broken build from hanging.
template <class F>
bool eventually_true(F&& f, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The real server with the real command families; `app_ready` is the probe that tells whether a
// command ran.
class LoopbackTest : public ::testing::Test {
 protected:
  virtual LoopbackOptions options() { return {}; }
  virtual void register_commands(ipc::Registry& registry) { app::register_all_commands(registry); }

  void SetUp() override {
    register_commands(registry_);
    state_.manage<app::AppReadyFlag>("appReady", flag_);
    server_ = std::make_unique<LoopbackServer>(dispatcher_, handle_, options());
    auto port = server_->bind();
    ASSERT_TRUE(port.ok()) << port.error();
    thread_ = std::thread([this] { server_->run(); });
    host_ = "127.0.0.1:" + std::to_string(*port);
    origin_ = "http://" + host_;
    if (launch_in_setup()) launch();
  }

  // Whether the fixture opens the page as a browser does before the test begins.
  virtual bool launch_in_setup() const { return true; }

  // Loads the launch address once, as the browser does, and takes from its answer what the page
  // takes: the cookie for the assets, and the session's secret from the page's body.
  void launch(const std::string& path = "/") {
    auto c = client();
    auto r = c.Get(path + "?token=" + server_->token());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string set = r->get_header_value("Set-Cookie");
    cookie_ = set.substr(0, set.find(';'));
    session_ = session_in(r->body);
    ASSERT_FALSE(session_.empty()) << "the launch answer carried no session";
  }

  // The secret in a page's meta element, or empty.
  static std::string session_in(const std::string& html) {
    const std::string marker = "<meta name=\"sarovel-session\" content=\"";
    std::size_t at = html.find(marker);
    if (at == std::string::npos) return {};
    at += marker.size();
    return html.substr(at, html.find('"', at) - at);
  }
  void TearDown() override {
    server_->stop();
    if (thread_.joinable()) thread_.join();
    runtime_.shutdown();
  }

  int port() const { return server_->port(); }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(30, 0);
    return c;
  }
  // Everything the page's own command calls carry.
  httplib::Headers good() const {
    return {{"Cookie", cookie_}, {"Origin", origin_}, {"X-Sarovel-Session", session_}};
  }
  // The same as one raw request.
  std::string good_call(std::string_view command = "app_ready", bool close = false) const {
    std::string r = "POST /ipc/" + std::string(command) + " HTTP/1.1\r\nHost: " + host_ +
                    "\r\nOrigin: " + origin_ + "\r\nCookie: " + cookie_ +
                    "\r\nX-Sarovel-Session: " + session_ +
                    "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n";
    if (close) r += "Connection: close\r\n";
    return r + "\r\n{}";
  }

  ipc::Registry registry_;
  ipc::ManagedState state_;
  std::shared_ptr<app::AppReadyFlag> flag_ = std::make_shared<app::AppReadyFlag>();
  std::shared_ptr<LoopbackAppHandle> handle_ = std::make_shared<LoopbackAppHandle>();
  ipc::TaskRuntime runtime_;
  ipc::Dispatcher dispatcher_{registry_, state_, *handle_, runtime_};
  std::unique_ptr<LoopbackServer> server_;
  std::thread thread_;
  std::string host_, origin_, cookie_, session_;
};

}  // namespace sarovel::shell
