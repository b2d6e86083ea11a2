#include "shell/loopback_connections.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sarovel::shell {

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
  int fd = -1;
  std::string client;  // the peer's address
  int peer_port = 0;
  std::uint64_t order = 0;  // accept order: the oldest goes first when room is needed
  std::string in;           // received, not yet read by the HTTP library
  std::size_t scanned = 0;  // how far `in` has been searched for the end of the head
  std::size_t lines = 0;    // line ends in `in` before `scanned`
  bool busy = false;        // a worker has it
  bool head_started = false;
  bool trusted = false;
  bool close_after = false;
  std::size_t served = 0;
  Clock::time_point deadline;
};

thread_local Connection* t_current = nullptr;

int millis_until(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits for `events` on `fd` until `until`; true when they (or a hang-up) came.
bool wait_for(int fd, short events, Clock::time_point until) {
  while (true) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, millis_until(until));
    if (r < 0 && errno == EINTR) continue;
    return r == 1 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

// A connection as the HTTP library reads and writes it: first the bytes the head reader has
// already taken from the socket, then the socket itself within the body's time. Writes are
// gathered and go out together, so a head and a small body leave in one segment; they are sent
// before any wait (for the client's bytes or for the next event of a stream).
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(Connection& c, const LoopbackLimits& limits)
      : c_(c), limits_(limits), body_until_(Clock::now() + limits.body_timeout) {}

  bool is_readable() const override {
    return pos_ < c_.in.size() || wait_for(c_.fd, POLLIN, body_until_);
  }

  bool is_writable() const override {
    auto* self = const_cast<ConnectionStream*>(this);
    if (!self->flush()) return false;
    // A client that has gone away is noticed here, before the next wait for an event.
    pollfd p{c_.fd, POLLOUT | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return false;
    return wait_for(c_.fd, POLLOUT, Clock::now() + limits_.write_timeout);
  }

  ssize_t read(char* ptr, size_t size) override {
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

  ssize_t write(const char* ptr, size_t size) override {
    if (failed_) return -1;
    out_.append(ptr, size);
    if (out_.size() >= kGather && !flush()) return -1;
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.client;
    port = c_.peer_port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  socket_t socket() const override { return c_.fd; }

  bool flush() {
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

  std::size_t consumed() const { return pos_; }

 private:
  static constexpr std::size_t kGather = 64u << 10;

  Connection& c_;
  const LoopbackLimits& limits_;
  Clock::time_point body_until_;
  std::size_t pos_ = 0;
  std::string out_;
  bool failed_ = false;
};

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

struct LoopbackConnections::Impl {
  Impl(LoopbackLimits l, ServeOne s) : limits(l), serve(std::move(s)) {}

  LoopbackLimits limits;
  ServeOne serve;

  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;
  std::atomic<bool> stopping{false};

  // The reader thread's own: every open connection, and how many each client has.
  std::unordered_map<int, std::unique_ptr<Connection>> connections;
  std::map<std::string, std::size_t> per_client;
  std::uint64_t next_order = 0;
  bool accepting = true;
  Clock::time_point accept_again;

  // Handed between the reader and the workers.
  std::mutex mu;
  std::condition_variable work_cv;
  std::deque<Connection*> work;
  std::vector<std::pair<Connection*, bool>> returned;  // connection, keep it open
  std::size_t busy = 0;
  std::condition_variable idle_cv;
  std::vector<std::thread> workers;

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
  }

  // ---- the reader thread ------------------------------------------------------------------

  void close_connection(Connection* c) {
    if (!c->busy) ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c->fd, nullptr);
    auto it = per_client.find(c->client);
    if (it != per_client.end() && --it->second == 0) per_client.erase(it);
    const int fd = c->fd;
    connections.erase(fd);
    close_fd(fd);
    if (!accepting) resume_accepting();
  }

  // A short answer for a request that is not let through, and the end of its connection.
  void refuse(Connection* c, std::string_view status) {
    std::string answer = "HTTP/1.1 ";
    answer += status;
    answer += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] ssize_t n =
        ::send(c->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close_connection(c);
  }

  // The oldest connection that waits for a head without ever having carried the secret; of
  // `client` only, unless that is null.
  Connection* oldest_untrusted(const std::string* client) {
    Connection* found = nullptr;
    for (auto& [fd, c] : connections) {
      if (c->busy || c->trusted) continue;
      if (client != nullptr && c->client != *client) continue;
      if (found == nullptr || c->order < found->order) found = c.get();
    }
    return found;
  }

  // Makes room for a newcomer of `client`; false when every place is held by a connection
  // that is busy or trusted.
  bool make_room(const std::string& client) {
    auto it = per_client.find(client);
    if (it != per_client.end() && it->second >= limits.max_connections_per_client) {
      Connection* victim = oldest_untrusted(&client);
      if (victim == nullptr) return false;
      close_connection(victim);
    }
    if (connections.size() >= limits.max_connections) {
      Connection* victim = oldest_untrusted(nullptr);
      if (victim == nullptr) return false;
      close_connection(victim);
    }
    return true;
  }

  void pause_accepting() {
    accepting = false;
    accept_again = Clock::now() + std::chrono::milliseconds(100);
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, listen_fd, nullptr);
  }

  void resume_accepting() {
    accepting = true;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_fd;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd, &ev);
  }

  void accept_arrivals() {
    // A bounded batch, so that a stream of arrivals does not starve the connections already in.
    for (int i = 0; i < 256; ++i) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          pause_accepting();
        return;
      }
      char address[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
      std::string client = address;
      if (!make_room(client)) {
        close_fd(fd);
        continue;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      c->client = std::move(client);
      c->peer_port = ntohs(peer.sin_port);
      c->order = next_order++;
      c->deadline = Clock::now() + limits.head_timeout;
      ++per_client[c->client];
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
      connections.emplace(fd, std::move(c));
    }
  }

  // Hands the connection to a worker once `in` holds a whole head; refuses a head that is too
  // large or has too many lines. Only the bytes not yet looked at are searched and counted.
  void check_head(Connection* c) {
    const std::size_t from = c->scanned >= 3 ? c->scanned - 3 : 0;
    const std::size_t end = c->in.find("\r\n\r\n", from);
    const std::size_t upto = end == std::string::npos ? c->in.size() : end + 4;
    c->lines += static_cast<std::size_t>(
        std::count(c->in.begin() + static_cast<std::ptrdiff_t>(c->scanned),
                   c->in.begin() + static_cast<std::ptrdiff_t>(std::max(upto, c->scanned)), '\n'));
    c->scanned = upto;
    // Lines ended so far: the request line, the header lines, and at the end the blank line.
    const std::size_t headers =
        c->lines - std::min<std::size_t>(c->lines, end == std::string::npos ? 1 : 2);
    if (headers > limits.max_header_count) return refuse(c, "431 Request Header Fields Too Large");
    if (end == std::string::npos) {
      if (c->in.size() >= limits.max_head_bytes)
        return refuse(c, "431 Request Header Fields Too Large");
      return;
    }
    c->busy = true;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c->fd, nullptr);
    {
      std::lock_guard lock(mu);
      work.push_back(c);
      ++busy;
    }
    work_cv.notify_one();
  }

  void on_readable(Connection* c) {
    const std::size_t have = c->in.size();
    const std::size_t room = limits.max_head_bytes - std::min(have, limits.max_head_bytes);
    if (room == 0) return refuse(c, "431 Request Header Fields Too Large");
    c->in.resize(have + std::min<std::size_t>(room, 16u << 10));
    ssize_t n = ::recv(c->fd, c->in.data() + have, c->in.size() - have, 0);
    if (n <= 0) {
      c->in.resize(have);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      return close_connection(c);
    }
    c->in.resize(have + static_cast<std::size_t>(n));
    if (!c->head_started) {
      c->head_started = true;
      // Waiting for a request is bounded by the idle time; once it has begun, by the head's.
      if (c->served > 0) c->deadline = Clock::now() + limits.head_timeout;
    }
    check_head(c);
  }

  void take_returns() {
    std::vector<std::pair<Connection*, bool>> back;
    {
      std::lock_guard lock(mu);
      back.swap(returned);
    }
    for (auto [c, keep] : back) {
      c->busy = false;
      if (!keep || stopping) {
        close_connection(c);
        continue;
      }
      c->scanned = 0;
      c->lines = 0;
      if (c->in.empty()) c->in.shrink_to_fit();
      c->head_started = !c->in.empty();
      c->deadline = Clock::now() + (c->head_started ? limits.head_timeout : limits.idle_timeout);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = c->fd;
      ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, c->fd, &ev);
      // The client may have sent its next request behind the last one.
      if (!c->in.empty()) check_head(c);
    }
  }

  // Ends what has outlived its time; answers the wait for the next deadline.
  int expire() {
    const auto now = Clock::now();
    std::vector<Connection*> late;
    Clock::time_point next = Clock::time_point::max();
    for (auto& [fd, c] : connections) {
      if (c->busy) continue;
      if (c->deadline <= now)
        late.push_back(c.get());
      else
        next = std::min(next, c->deadline);
    }
    for (Connection* c : late) {
      if (c->head_started)
        refuse(c, "408 Request Timeout");
      else
        close_connection(c);
    }
    if (!accepting) {
      if (accept_again <= now) resume_accepting();
      next = std::min(next, accept_again);
    }
    return next == Clock::time_point::max() ? -1 : std::max(millis_until(next), 1);
  }

  void read_loop() {
    epoll_event events[64];
    int timeout = -1;
    while (!stopping) {
      int n = ::epoll_wait(epoll_fd, events, 64, timeout);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listen_fd) {
          accept_arrivals();
        } else if (fd == wake_fd) {
          std::uint64_t count;
          [[maybe_unused]] ssize_t r = ::read(wake_fd, &count, sizeof count);
        } else if (auto it = connections.find(fd); it != connections.end() && !it->second->busy) {
          on_readable(it->second.get());
        }
      }
      take_returns();
      timeout = expire();
    }
  }

  // ---- workers ----------------------------------------------------------------------------

  void work_loop() {
    while (true) {
      Connection* c = nullptr;
      {
        std::unique_lock lock(mu);
        work_cv.wait(lock, [this] { return !work.empty() || (stopping && busy == 0); });
        if (work.empty()) return;
        c = work.front();
        work.pop_front();
      }
      const bool keep = serve_one(*c);
      {
        std::lock_guard lock(mu);
        returned.emplace_back(c, keep);
        --busy;
      }
      idle_cv.notify_all();
      wake();
    }
  }

  bool serve_one(Connection& c) {
    ConnectionStream stream(c, limits);
    const bool last = stopping || c.served + 1 >= limits.max_requests_per_connection;
    bool client_closes = false;
    t_current = &c;
    bool ok = false;
    try {
      ok = serve(stream, last, client_closes);
    } catch (...) {
      ok = false;
    }
    t_current = nullptr;
    ok = stream.flush() && ok;
    ++c.served;
    c.in.erase(0, stream.consumed());
    return ok && !last && !client_closes && !c.close_after;
  }

  void finish() {
    // Wakes workers that wait for a client; those that wait for a command finish it first.
    {
      std::lock_guard lock(mu);
      for (auto& [fd, c] : connections)
        if (c->busy) ::shutdown(fd, SHUT_RDWR);
    }
    {
      std::unique_lock lock(mu);
      idle_cv.wait(lock, [this] { return busy == 0; });
    }
    work_cv.notify_all();
    for (auto& t : workers) t.join();
    workers.clear();
    take_returns();
    std::vector<Connection*> all;
    for (auto& [fd, c] : connections) all.push_back(c.get());
    for (Connection* c : all) close_connection(c);
  }
};

LoopbackConnections::LoopbackConnections(LoopbackLimits limits, ServeOne serve)
    : impl_(std::make_unique<Impl>(limits, std::move(serve))) {}

LoopbackConnections::~LoopbackConnections() {
  stop();
  close_fd(impl_->listen_fd);
  close_fd(impl_->epoll_fd);
  close_fd(impl_->wake_fd);
}

Result<int> LoopbackConnections::listen(int port) {
  Impl& m = *impl_;
  const std::string where = "127.0.0.1:" + std::to_string(port);
  m.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  m.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (m.epoll_fd < 0 || m.wake_fd < 0 || m.listen_fd < 0)
    return Err{"could not listen on " + where + ": " + std::strerror(errno)};
  // Not SO_REUSEPORT: no other socket may share the port and take a share of the arrivals.
  int one = 1;
  ::setsockopt(m.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(m.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m.listen_fd, m.limits.listen_backlog) != 0)
    return Err{"could not listen on " + where + ": " + std::strerror(errno)};
  socklen_t len = sizeof addr;
  if (::getsockname(m.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return Err{"could not listen on " + where + ": " + std::strerror(errno)};
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = m.wake_fd;
  ::epoll_ctl(m.epoll_fd, EPOLL_CTL_ADD, m.wake_fd, &ev);
  ev.data.fd = m.listen_fd;
  ::epoll_ctl(m.epoll_fd, EPOLL_CTL_ADD, m.listen_fd, &ev);
  return static_cast<int>(ntohs(addr.sin_port));
}

void LoopbackConnections::run() {
  Impl& m = *impl_;
  if (m.listen_fd < 0 || m.stopping) return;
  for (std::size_t i = 0; i < std::max<std::size_t>(m.limits.workers, 1); ++i)
    m.workers.emplace_back([&m] { m.work_loop(); });
  m.read_loop();
  m.finish();
  close_fd(m.listen_fd);
  m.listen_fd = -1;
}

void LoopbackConnections::stop() {
  Impl& m = *impl_;
  if (m.stopping.exchange(true)) return;
  if (m.wake_fd >= 0) m.wake();
  m.work_cv.notify_all();
}

void LoopbackConnections::trust_current() {
  if (t_current != nullptr) t_current->trusted = true;
}

void LoopbackConnections::close_current() {
  if (t_current != nullptr) t_current->close_after = true;
}

}  // namespace sarovel::shell
