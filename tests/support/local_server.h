#pragma once
// An HTTP server on 127.0.0.1 with a port of its own, listening on a thread for the object's
// life. Routes may be added before the first request is sent.
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sarovel::test {

class LocalServer {
 public:
  LocalServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }
  // Another origin: the same server under another loopback host name.
  std::string other_origin_url(const std::string& path) const {
    return "http://localhost:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A server where nothing should arrive: it answers every GET, POST and PUT with `reply` and
// keeps "METHOD target body" of each request it got.
class StrayServer : public LocalServer {
 public:
  explicit StrayServer(std::string reply) : reply_(std::move(reply)) {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      got_.push_back(req.method + " " + req.target + " " + req.body);
      res.set_content(reply_, "application/json");
    };
    server().Get(".*", record);
    server().Post(".*", record);
    server().Put(".*", record);
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::string reply_;
  mutable std::mutex mu_;
  std::vector<std::string> got_;
};

}  // namespace sarovel::test
