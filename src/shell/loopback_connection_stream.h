#pragma once
// A connection of the loopback server as the HTTP library reads and writes it, for one request
// that a worker serves. Only the files of the connections include this.
#include <httplib.h>

#include <string>

#include "shell/loopback_connection.h"

namespace sarovel::shell::loopback {

// Milliseconds until `t` (none once it has passed; at most a minute), for a wait.
int millis_until(Clock::time_point t);

// Waits for `events` on `fd` until `until`; true when they (or a hang-up) came.
bool wait_for(int fd, short events, Clock::time_point until);

// First the bytes the head reader has already taken from the socket, then the socket itself
// within the body's time. What the library writes is kept, not sent: the worker hands it to the
// reader, which writes it as the client takes it, so no worker waits for a client that does
// not read. Only before a wait for the client's bytes is it sent (a "100 Continue"); that is
// small, and the socket has room for it.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(Connection& c, const LoopbackLimits& limits);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return c_.fd; }

  // The answer written and not yet sent; false when the connection has failed.
  bool take_output(std::string& out);
  // The bytes of the connection's `in` that the library has read.
  std::size_t consumed() const { return pos_; }

 private:
  bool flush();

  Connection& c_;
  const LoopbackLimits& limits_;
  Clock::time_point body_until_;
  std::size_t pos_ = 0;
  std::string out_;
  bool failed_ = false;
};

}  // namespace sarovel::shell::loopback
