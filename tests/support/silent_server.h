#pragma once
// A TCP server on 127.0.0.1 that accepts every connection, reads and drops what it is sent, and
// never writes a byte: a remote that stopped answering. Used as an http:// remote (the client
// waits for a response that never comes) and as an ssh:// one (the client waits for the banner).
// Connections stay open until the client closes them or the server goes.
//
// Made with a pause, it trickles instead: once a connection has sent its request, it gets one
// byte of an HTTP response whose header never ends every pause, for ever. Each wait for data
// then ends with something, so only a low-speed limit tells it from a working remote.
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
  SilentServer() : SilentServer(std::chrono::milliseconds(0)) {}
  explicit SilentServer(std::chrono::milliseconds trickle);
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
  // Bytes trickled so far over all connections.
  std::size_t trickled() const;

 private:
  struct Conn {
    int fd = -1;
    bool asked = false;  // the client has sent something: its request
    std::size_t sent = 0;
  };
  void loop();
  void trickle_once();

  std::chrono::milliseconds trickle_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Conn> conns_;
  std::size_t accepted_ = 0;
  std::size_t trickled_ = 0;
  std::thread thread_;
};

}  // namespace sarovel::test
