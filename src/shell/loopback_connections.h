#pragma once
// The connections of the loopback server, held in check before the HTTP library sees a byte.
//
// One thread (the caller of run()) accepts connections and reads every request head itself,
// without blocking, for all connections at once: a client that sends slowly, or sends nothing,
// holds no worker. Only a complete head, within its size and header-count bounds and its time,
// goes to a worker, which hands it to the HTTP library with the connection's bytes behind it.
// After the answer the connection comes back here to wait for its next request.
//
// Bounds, all before any check of the request: the time for a head, for a body, between two
// requests and for a write; the bytes and header lines of a head; the open connections, in all
// and per client address; the requests one connection may carry. When a bound on connections
// is reached, the newcomer takes the place of the oldest connection that is waiting for a head
// and has never carried the session's secret; with none such, the newcomer is closed.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "ipc/result.h"

namespace httplib {
class Stream;
}

namespace sarovel::shell {

struct LoopbackLimits {
  // A request head must be complete this long after its first byte (or, on a new connection,
  // after the connection was accepted).
  std::chrono::milliseconds head_timeout{10'000};
  // A request body must be complete this long after its head.
  std::chrono::milliseconds body_timeout{60'000};
  // How long a connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{30'000};
  // How long one write may wait for the client to take bytes.
  std::chrono::milliseconds write_timeout{30'000};
  std::size_t max_head_bytes = 32u << 10;
  std::size_t max_header_count = 100;
  std::size_t max_connections = 256;
  std::size_t max_connections_per_client = 64;
  std::size_t max_requests_per_connection = 1000;
  // Requests served at the same time (event streams hold one each while open).
  std::size_t workers = 64;
  int listen_backlog = 1024;
};

class LoopbackConnections {
 public:
  // Serves one request read from `stream` and writes its answer. `last` asks the answer to end
  // the connection; `client_closes` is set when the client asked for that. Answers false when
  // the connection cannot carry another request.
  using ServeOne = std::function<bool(httplib::Stream& stream, bool last, bool& client_closes)>;

  LoopbackConnections(LoopbackLimits limits, ServeOne serve);
  ~LoopbackConnections();
  LoopbackConnections(const LoopbackConnections&) = delete;
  LoopbackConnections& operator=(const LoopbackConnections&) = delete;

  // Listens on 127.0.0.1:<port> (0: any free port); the port bound.
  Result<int> listen(int port);
  // Accepts and reads until stop(); returns once every worker has finished.
  void run();
  // May be called from any thread, before, during or after run().
  void stop();

  // For the request a worker is serving on the calling thread: it carried the session's secret,
  // so its connection is not given up for a newcomer.
  static void trust_current();
  // For the request a worker is serving on the calling thread: the connection ends after the
  // answer (a refused request's body is never read, so nothing after it can be parsed).
  static void close_current();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sarovel::shell
