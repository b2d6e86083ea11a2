#include "shell/loopback_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shell/loopback_connection.h"
#include "shell/loopback_connection_stream.h"
#include "shell/loopback_framing.h"
#include "shell/loopback_peer.h"

namespace sarovel::shell {

using loopback::Clock;
using loopback::Connection;
using loopback::ConnectionStream;
using loopback::Handoff;
using loopback::Mailbox;

namespace {

using loopback::millis_until;

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// What a worker does: serve a connection's request, or make more of an answer whose client
// has taken what it was given.
struct Job {
  Connection* connection = nullptr;
  std::shared_ptr<Handoff> more;
};

}  // namespace

struct LoopbackConnections::Impl {
  Impl(LoopbackLimits l, ServeOne s) : limits(l), serve(std::move(s)) {}

  LoopbackLimits limits;
  ServeOne serve;
  const uid_t own_uid = ::geteuid();

  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;
  std::atomic<bool> stopping{false};

  // The reader thread's own: every open connection, and how many each client has.
  std::unordered_map<int, std::unique_ptr<Connection>> connections;
  std::unordered_map<std::uint64_t, Connection*> by_id;
  std::uint64_t next_order = 0;
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  std::vector<Mailbox::Item> held;  // for connections a worker still has
  bool accepting = true;
  Clock::time_point accept_again;

  // Handed between the reader and the workers.
  std::mutex mu;
  std::condition_variable work_cv;
  std::deque<Job> work;
  std::vector<std::pair<Connection*, bool>> returned;  // connection, keep it open
  std::size_t busy = 0;
  std::condition_variable idle_cv;
  std::vector<std::thread> workers;

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
  }

  // ---- the reader thread ------------------------------------------------------------------

  void watch(Connection* c, std::uint32_t events) {
    // A client that has stopped sending keeps reporting it: once known, it is not watched for.
    if (c->peer_done) events &= ~static_cast<std::uint32_t>(EPOLLRDHUP);
    if (events == c->watched) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = c->fd;
    if (events == 0)
      ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c->fd, nullptr);
    else
      ::epoll_ctl(epoll_fd, c->watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c->fd, &ev);
    c->watched = events;
  }

  void close_connection(Connection* c) {
    if (!c->busy) watch(c, 0);
    if (c->handoff) c->handoff->ended();
    by_id.erase(c->id);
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
  // that is busy. Only connections that never carried the secret count.
  bool make_room(const std::string& client) {
    std::size_t mine = 0, all = 0;
    for (auto& [fd, c] : connections) {
      if (c->trusted) continue;
      ++all;
      if (c->client == client) ++mine;
    }
    if (mine >= limits.max_connections_per_client) {
      Connection* victim = oldest_untrusted(&client);
      if (victim == nullptr) return false;
      close_connection(victim);
      --all;
    }
    if (all >= limits.max_connections) {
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
      // Only the program's own account is let in, before a byte is read; not even room is
      // made for anyone else.
      const auto owner = peer_owner(fd);
      if (!owner || *owner != own_uid) {
        close_fd(fd);
        continue;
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
      c->id = c->order + 1;
      c->deadline = Clock::now() + limits.head_timeout;
      Connection* added = c.get();
      connections.emplace(fd, std::move(c));
      by_id.emplace(added->id, added);
      watch(added, EPOLLIN);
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
    if (!framing_is_sound(std::string_view(c->in).substr(0, end + 4)))
      return refuse(c, "400 Bad Request");
    c->busy = true;
    watch(c, 0);
    {
      std::lock_guard lock(mu);
      work.push_back({c, nullptr});
      ++busy;
    }
    work_cv.notify_one();
  }

  // The client has taken enough of an answer that is made while it is sent: a worker makes more.
  void make_more(const std::shared_ptr<Handoff>& h) {
    {
      std::lock_guard lock(mu);
      work.push_back({nullptr, h});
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

  // The connection waits for its next request.
  void resume_reading(Connection* c) {
    c->scanned = 0;
    c->lines = 0;
    if (c->in.empty()) c->in.shrink_to_fit();
    c->head_started = !c->in.empty();
    c->deadline = Clock::now() + (c->head_started ? limits.head_timeout : limits.idle_timeout);
    watch(c, EPOLLIN);
    // The client may have sent its next request behind the last one.
    if (!c->in.empty()) check_head(c);
  }

  void take_returns() {
    std::vector<std::pair<Connection*, bool>> back;
    {
      std::lock_guard lock(mu);
      back.swap(returned);
    }
    for (auto [c, keep] : back) {
      c->busy = false;
      if (stopping) {
        close_connection(c);
        continue;
      }
      if (!c->handed_off && !c->out.empty()) {
        // The answer the worker made, written from here as the client takes it.
        c->after = keep ? Connection::After::Resume : Connection::After::Close;
        c->write_deadline = Clock::now() + limits.write_timeout;
        send_out(c);
        continue;
      }
      if (!keep) {
        close_connection(c);
        continue;
      }
      if (c->handed_off) {
        c->handed_off = false;
        // Nothing is read while the answer is awaited or the stream is open: only the client's
        // going away is watched for.
        if (c->streaming) {
          c->next_keepalive = Clock::now() + limits.stream_keepalive;
          c->write_deadline = Clock::now() + limits.write_timeout;
          send_out(c);
        } else {
          watch(c, EPOLLRDHUP);
        }
        continue;
      }
      resume_reading(c);
    }
  }

  // Writes what the connection has to say without blocking; the rest waits for the socket.
  void send_out(Connection* c) {
    while (!c->out.empty()) {
      const std::string& piece = c->out.front().bytes();
      ssize_t n = ::send(c->fd, piece.data() + c->out_pos, piece.size() - c->out_pos,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        c->out_pos += static_cast<std::size_t>(n);
        c->out_bytes -= static_cast<std::size_t>(n);
        c->write_deadline = Clock::now() + limits.write_timeout;
        if (c->answering && c->handoff && c->handoff->written(static_cast<std::size_t>(n)))
          make_more(c->handoff);
        if (c->out_pos == piece.size()) {
          c->out.pop_front();
          c->out_pos = 0;
        }
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        watch(c, EPOLLOUT | EPOLLRDHUP);
        return;
      } else {
        return close_connection(c);
      }
    }
    switch (c->after) {
      case Connection::After::Close:
        return close_connection(c);
      case Connection::After::Resume:
        c->after = Connection::After::Stay;
        return resume_reading(c);
      case Connection::After::Stay:
        watch(c, EPOLLRDHUP);
        return;
    }
  }

  // Small pieces are gathered into one; a large one is kept as it is, not copied.
  void append_out(Connection* c, std::string bytes) {
    if (bytes.empty()) return;
    c->out_bytes += bytes.size();
    if (!c->out.empty() && !c->out.back().shared &&
        c->out.back().own.size() + bytes.size() <= (64u << 10) &&
        (c->out.size() > 1 || c->out_pos == 0))
      c->out.back().own += bytes;
    else
      c->out.push_back({std::move(bytes), nullptr});
  }

  void append_out(Connection* c, std::shared_ptr<const std::string> bytes) {
    if (!bytes || bytes->empty()) return;
    c->out_bytes += bytes->size();
    c->out.push_back({{}, std::move(bytes)});
  }

  // What the handles of handed-back requests have posted.
  void take_mail() {
    std::vector<Mailbox::Item> items;
    items.swap(held);
    {
      std::lock_guard lock(mailbox->mu);
      if (items.empty())
        items.swap(mailbox->items);
      else
        for (auto& i : mailbox->items) items.push_back(std::move(i));
      mailbox->items.clear();
    }
    for (auto& item : items) {
      auto it = by_id.find(item.id);
      if (it == by_id.end()) continue;  // the client has gone
      Connection* c = it->second;
      if (c->busy) {
        held.push_back(std::move(item));
        continue;
      }
      switch (item.kind) {
        case Mailbox::Kind::Answer: {
          if (!c->waiting) break;
          c->waiting = false;
          c->handoff.reset();
          std::string head = std::move(item.head);
          head += c->answer_closes ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
          c->after = c->answer_closes ? Connection::After::Close : Connection::After::Resume;
          c->write_deadline = Clock::now() + limits.write_timeout;
          append_out(c, std::move(head));
          if (item.shared)
            append_out(c, std::move(item.shared));
          else
            append_out(c, std::move(item.body));
          send_out(c);
          break;
        }
        case Mailbox::Kind::Begin: {
          if (!c->waiting) break;
          c->waiting = false;
          c->answering = true;
          std::string head = std::move(item.head);
          head += c->answer_closes ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
          c->write_deadline = Clock::now() + limits.write_timeout;
          append_out(c, std::move(head));
          send_out(c);
          break;
        }
        case Mailbox::Kind::Finish:
          if (!c->answering) break;
          c->answering = false;
          c->handoff.reset();
          c->after = c->answer_closes ? Connection::After::Close : Connection::After::Resume;
          send_out(c);
          break;
        case Mailbox::Kind::Data:
          if (c->answering) {
            if (c->out.empty()) c->write_deadline = Clock::now() + limits.write_timeout;
            append_out(c, std::move(item.body));
            send_out(c);
            break;
          }
          if (!c->streaming || c->after == Connection::After::Close) break;
          if (c->out_bytes + item.body.size() > limits.max_stream_backlog) {
            close_connection(c);
            break;
          }
          append_out(c, std::move(item.body));
          c->next_keepalive = Clock::now() + limits.stream_keepalive;
          send_out(c);
          break;
        case Mailbox::Kind::End:
          c->after = Connection::After::Close;
          send_out(c);
          break;
        case Mailbox::Kind::Drop:
          close_connection(c);
          break;
      }
    }
  }

  void on_event(Connection* c, std::uint32_t events) {
    if (c->streaming || c->waiting || c->answering || c->after != Connection::After::Stay) {
      if ((events & (EPOLLHUP | EPOLLERR)) != 0) return close_connection(c);
      if ((events & EPOLLRDHUP) != 0) {
        // An event stream ends with its reader. A client that only stopped sending (as
        // shutdown(SHUT_WR) does) still gets the answers it asked for; then the reading that
        // follows finds the end and closes. One that went away is noticed when an answer is
        // written.
        if (c->streaming) return close_connection(c);
        c->peer_done = true;
        watch(c, c->watched);
      }
      if ((events & EPOLLOUT) != 0) send_out(c);
      return;
    }
    on_readable(c);
  }

  // Ends what has outlived its time; answers the wait for the next deadline.
  int expire() {
    const auto now = Clock::now();
    std::vector<Connection*> late, quiet, stuck;
    Clock::time_point next = Clock::time_point::max();
    for (auto& [fd, c] : connections) {
      if (c->busy) continue;
      const bool writing = !c->out.empty();
      if (writing) {
        if (c->write_deadline <= now) {
          stuck.push_back(c.get());
          continue;
        }
        next = std::min(next, c->write_deadline);
      }
      if (c->streaming) {
        if (c->next_keepalive <= now)
          quiet.push_back(c.get());
        else
          next = std::min(next, c->next_keepalive);
        continue;
      }
      // An awaited answer takes the time its command takes; the client's going away ends it.
      if (c->waiting || c->answering || writing) continue;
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
    for (Connection* c : stuck) close_connection(c);
    for (Connection* c : quiet) {
      if (by_id.find(c->id) == by_id.end()) continue;
      c->next_keepalive = now + limits.stream_keepalive;
      if (!c->out.empty()) continue;
      append_out(c, c->keepalive);
      send_out(c);
      if (by_id.find(c->id) != by_id.end()) next = std::min(next, c->next_keepalive);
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
          on_event(it->second.get(), events[i].events);
        }
      }
      take_returns();
      take_mail();
      timeout = expire();
    }
  }

  // ---- workers ----------------------------------------------------------------------------

  void work_loop() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(mu);
        work_cv.wait(lock, [this] { return !work.empty() || (stopping && busy == 0); });
        if (work.empty()) return;
        job = std::move(work.front());
        work.pop_front();
      }
      if (job.more) {
        job.more->pump();
        job.more.reset();
        {
          std::lock_guard lock(mu);
          --busy;
        }
        idle_cv.notify_all();
        continue;
      }
      Connection* c = job.connection;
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
    bool ok = false;
    {
      loopback::ServingScope scope(c, mailbox, limits);
      try {
        ok = serve(stream, last, client_closes);
      } catch (...) {
        ok = false;
      }
    }
    ++c.served;
    c.in.erase(0, stream.consumed());
    if (c.handed_off) {
      c.answer_closes = last || client_closes || c.close_after;
      return true;
    }
    std::string answer;
    ok = stream.take_output(answer) && ok;
    if (!answer.empty()) {
      c.out_bytes += answer.size();
      c.out.push_back({std::move(answer), nullptr});
    }
    return ok && !last && !client_closes && !c.close_after;
  }

  void finish() {
    // Wakes workers that wait for a client; those that wait for a command finish it first.
    // Answers made while they are sent stop being made.
    {
      std::lock_guard lock(mu);
      for (auto& [fd, c] : connections) {
        if (c->busy)
          ::shutdown(fd, SHUT_RDWR);
        else if (c->handoff)
          c->handoff->ended();
      }
    }
    {
      std::unique_lock lock(mu);
      idle_cv.wait(lock, [this] { return busy == 0; });
    }
    work_cv.notify_all();
    for (auto& t : workers) t.join();
    workers.clear();
    {
      std::lock_guard lock(mailbox->mu);
      mailbox->closed = true;
      mailbox->items.clear();
    }
    held.clear();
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
  {
    // Handles that outlive the server post nothing to a descriptor that is gone.
    std::lock_guard lock(impl_->mailbox->mu);
    impl_->mailbox->closed = true;
    impl_->mailbox->wake_fd = -1;
  }
  close_fd(impl_->listen_fd);
  close_fd(impl_->epoll_fd);
  close_fd(impl_->wake_fd);
}

Result<int> LoopbackConnections::listen(int port) {
  Impl& m = *impl_;
  const std::string where = "127.0.0.1:" + std::to_string(port);
  m.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  m.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m.mailbox->wake_fd = m.wake_fd;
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

}  // namespace sarovel::shell
