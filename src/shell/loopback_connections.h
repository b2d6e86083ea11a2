#pragma once
// The connections of the loopback server, held in check before the HTTP library sees a byte.
//
// A connection is let in only when the kernel's socket table says its peer socket belongs to
// the account that runs the program (loopback_peer.h); any other is closed before it is read.
//
// One thread (the caller of run()) accepts connections and reads every request head itself,
// without blocking, for all connections at once: a client that sends slowly, or sends nothing,
// holds no worker. Only a complete head, within its size and header-count bounds and its time,
// goes to a worker, which hands it to the HTTP library with the connection's bytes behind it.
// After the answer the connection comes back here to wait for its next request.
//
// A head whose body length two readers could take differently is refused (loopback_framing.h).
// Nothing a worker answers waits for the client: the answer is written by the reader as the
// client takes it. A client that half-closes still gets the answers to what it sent.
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
#include <string>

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
  // Requests read and served at the same time (a deferred answer or a stream holds none).
  std::size_t workers = 64;
  // An open event stream with nothing to say sends its keep-alive this often.
  std::chrono::milliseconds stream_keepalive{15'000};
  // Bytes a stream may have waiting for a client that does not read them; past that it ends.
  std::size_t max_stream_backlog = 16u << 20;
  // Bytes of an answer sent while it is made that may wait for the client; past that no more is
  // made until the client has taken half of them.
  std::size_t max_answer_backlog = 4u << 20;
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

  // The answer to a request that a handler handed back (defer_current). `answer` is called once,
  // from any thread; dropping the handle without an answer ends the connection.
  class Later {
   public:
    virtual ~Later() = default;
    // `head` is the status line and header lines, each ended by CRLF, without the Connection
    // header and the blank line: the connection adds them, keeping the connection open when it
    // may carry another request.
    virtual void answer(std::string head, std::string body) = 0;
    // The same with a body that others hold too and nobody changes: it is written as it is,
    // and let go once written.
    virtual void answer(std::string head, std::shared_ptr<const std::string> body) = 0;

    // The body of an answer that is made while it is sent.
    class Body {
     public:
      virtual ~Body() = default;
      // The next bytes into `out` (possibly none); false once there are no more. Called on one
      // thread at a time, not always the same one.
      virtual bool next(std::string& out) = 0;
      // After the last next(): whether what was given is the whole answer. When it is not, the
      // connection ends where the answer stands, so that the client cannot take a part of it
      // for the whole.
      virtual bool whole() const = 0;
    };

    // An answer sent while it is made: `head` as for answer() (with its own framing of the
    // body, such as chunks), then the body's bytes. The first of them are made here, on the
    // caller's thread; once the client leaves more than the answer backlog unread, no thread
    // waits for it: the rest is made by the connections' workers whenever the client has taken
    // enough. A client that never reads holds only its own connection, until the write
    // time-out ends it.
    virtual void stream(std::string head, std::shared_ptr<Body> body) = 0;
  };

  // An event stream that a handler handed back (stream_current).
  class Stream {
   public:
    virtual ~Stream() = default;
    // Sends `bytes` after what was sent before; false once the connection has ended.
    virtual bool send(std::string bytes) = 0;
    // Ends the stream and its connection once what was sent has gone out.
    virtual void end() = 0;
    virtual bool open() const = 0;
  };

  // For the request a worker is serving on the calling thread: its answer comes later. Whatever
  // the handler writes afterwards is dropped. Null when no connection is being served here.
  static std::shared_ptr<Later> defer_current();
  // The same for an event stream: `head` (a whole response head, blank line included) goes out
  // first, then whatever is sent; `keepalive` goes out whenever the stream has been quiet for the
  // keep-alive interval.
  static std::shared_ptr<Stream> stream_current(std::string head, std::string keepalive);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sarovel::shell
