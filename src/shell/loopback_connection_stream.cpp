#include "shell/loopback_connection_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sarovel::shell::loopback {

int millis_until(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

bool wait_for(int fd, short events, Clock::time_point until) {
  while (true) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, millis_until(until));
    if (r < 0 && errno == EINTR) continue;
    return r == 1 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

ConnectionStream::ConnectionStream(Connection& c, const LoopbackLimits& limits)
    : c_(c), limits_(limits), body_until_(Clock::now() + limits.body_timeout) {}

bool ConnectionStream::is_readable() const {
  return pos_ < c_.in.size() || wait_for(c_.fd, POLLIN, body_until_);
}

bool ConnectionStream::is_writable() const {
  if (failed_) return false;
  // Nothing waits for the client here: the answer is kept and written by the reader. A client
  // that has only stopped sending (a half-close) still takes it; one that has gone away is
  // noticed.
  pollfd p{c_.fd, POLLOUT, 0};
  return !(::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0);
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (pos_ < c_.in.size()) {
    size_t n = std::min(size, c_.in.size() - pos_);
    std::memcpy(ptr, c_.in.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  if (!flush()) return -1;
  while (true) {
    if (!wait_for(c_.fd, POLLIN, body_until_)) return -1;
    ssize_t n = ::recv(c_.fd, ptr, size, 0);
    if (n > 0) return n;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return -1;
  }
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  // Once the request is handed back, its answer is written elsewhere.
  if (c_.handed_off) return static_cast<ssize_t>(size);
  if (failed_) return -1;
  out_.append(ptr, size);
  return static_cast<ssize_t>(size);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = c_.client;
  port = c_.peer_port;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = "127.0.0.1";
  port = 0;
}

bool ConnectionStream::flush() {
  std::size_t sent = 0;
  while (!failed_ && sent < out_.size()) {
    ssize_t n = ::send(c_.fd, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!wait_for(c_.fd, POLLOUT, Clock::now() + limits_.write_timeout)) failed_ = true;
    } else {
      failed_ = true;
    }
  }
  out_.clear();
  return !failed_;
}

bool ConnectionStream::take_output(std::string& out) {
  out.swap(out_);
  out_.clear();
  return !failed_;
}

}  // namespace sarovel::shell::loopback
