#pragma once
// A TCP server on 127.0.0.1 that accepts every connection, reads and drops what it is sent, and
// never writes a byte: a remote that stopped answering. Used as an http:// remote (the client
// waits for a response that never comes) and as an ssh:// one (the client waits for the banner).
// Connections stay open until the client closes them or the server goes.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sarovel::test {

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  std::string http_url(const std::string& repo = "repo.git") const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + repo;
  }
  std::string ssh_url(const std::string& repo = "/repo.git") const {
    return "ssh://git@127.0.0.1:" + std::to_string(port_) + repo;
  }

  // Connections accepted so far, and those the client has not closed yet.
  std::size_t accepted() const;
  std::size_t open() const;
  // Blocks until `n` connections have been accepted in all; false when `safety` passed first
  // (a guard against a hanging test, not a measure of anything).
  bool wait_accepted(std::size_t n, std::chrono::seconds safety = std::chrono::seconds(120)) const;

 private:
  void loop();

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<int> conns_;
  std::size_t accepted_ = 0;
  std::thread thread_;
};

}  // namespace sarovel::test
