#pragma once
// Inside the loopback server's connections (loopback_connections.h): one connection as its
// reader keeps it, and what a handed-back request shares with the handle its handler holds.
// Only the files of the connections include this.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/loopback_connections.h"

namespace sarovel::shell::loopback {

using Clock = std::chrono::steady_clock;

// Where the handles of handed-back requests post what they have to say, for the reader.
struct Mailbox {
  enum class Kind { Answer, Begin, Data, Finish, End, Drop };
  struct Item {
    std::uint64_t id;
    Kind kind;
    std::string head, body;
    std::shared_ptr<const std::string> shared;  // the body instead, when set
  };
  std::mutex mu;
  bool closed = false;
  int wake_fd = -1;
  std::vector<Item> items;

  void post(Item item);
};

// What a handed-back request shares with its handle (a deferred answer or a stream): the
// reader marks it gone when the connection ends, and the handle posts what it has to say.
struct Handoff {
  std::shared_ptr<Mailbox> box;
  std::uint64_t id = 0;
  std::atomic<bool> gone{false};
  std::atomic<bool> answered{false};

  // An answer made while it is sent: its body, and the bytes posted and not yet written. The
  // body is made only while fewer than `max_unsent` wait; then it is parked, and nobody runs it
  // until the client has taken half of them (written() asks for it to be run again).
  std::mutex flow_mu;
  std::size_t unsent = 0;
  std::size_t max_unsent = 0;
  bool parked = false;
  std::shared_ptr<LoopbackConnections::Later::Body> body;

  // The connection has ended: nothing more is made or posted.
  void ended();
  // `n` bytes went out; true when the parked body is to be run again (by whoever asked).
  bool written(std::size_t n);
  // Makes the body's next pieces until it ends, fails, or has to wait for the client.
  void pump();
};

struct Connection {
  int fd = -1;
  std::uint64_t id = 0;  // never reused, unlike the descriptor
  std::string client;    // the peer's address
  int peer_port = 0;
  std::uint64_t order = 0;  // accept order: the oldest goes first when room is needed
  std::string in;           // received, not yet read by the HTTP library
  std::size_t scanned = 0;  // how far `in` has been searched for the end of the head
  std::size_t lines = 0;    // line ends in `in` before `scanned`
  bool busy = false;        // a worker has it
  bool head_started = false;
  bool trusted = false;
  bool close_after = false;
  // The client has sent all it will send (a half-close): what it asked for is still answered,
  // and then the connection ends.
  bool peer_done = false;
  std::size_t served = 0;
  Clock::time_point deadline;
  std::uint32_t watched = 0;  // the events epoll waits for; 0: not registered

  // A handler handed the request back: its answer, or its stream, comes later.
  bool handed_off = false;
  bool waiting = false;    // for the deferred answer
  bool answering = false;  // a deferred answer being sent while it is made
  bool streaming = false;  // an event stream
  bool answer_closes = false;
  std::shared_ptr<Handoff> handoff;
  // To be written by the reader, in order: bytes of its own, or a body shared with others.
  struct Piece {
    std::string own;
    std::shared_ptr<const std::string> shared;
    const std::string& bytes() const { return shared ? *shared : own; }
  };
  std::deque<Piece> out;

  std::size_t out_pos = 0;    // of out.front() already written
  std::size_t out_bytes = 0;  // not yet written
  enum class After { Stay, Resume, Close } after = After::Stay;
  std::string keepalive;
  Clock::time_point next_keepalive;
  Clock::time_point write_deadline;
};

// While a worker serves a request of `c`, the handlers it calls may hand that request back
// (LoopbackConnections::defer_current, stream_current) or mark its connection.
class ServingScope {
 public:
  ServingScope(Connection& c, std::shared_ptr<Mailbox>& mailbox, const LoopbackLimits& limits);
  ~ServingScope();
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;
};

}  // namespace sarovel::shell::loopback
