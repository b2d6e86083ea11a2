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

// What a handed-back request shares with its handle (a deferred answer or a stream): the
// reader marks it gone when the connection ends, and the handle posts what it has to say.
struct Mailbox;
struct Handoff {
  std::shared_ptr<Mailbox> box;
  std::uint64_t id = 0;
  std::atomic<bool> gone{false};
  std::atomic<bool> answered{false};
  // An answer sent while it is made: the bytes posted and not yet written, which its maker
  // keeps under `max_unsent`.
  std::mutex flow_mu;
  std::condition_variable flow_cv;
  std::size_t unsent = 0;
  std::size_t max_unsent = 0;

  void ended() {
    gone = true;
    { std::lock_guard lock(flow_mu); }
    flow_cv.notify_all();
  }
  void written(std::size_t n) {
    {
      std::lock_guard lock(flow_mu);
      unsent -= std::min(unsent, n);
    }
    flow_cv.notify_all();
  }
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

  std::size_t out_pos = 0;      // of out.front() already written
  std::size_t out_bytes = 0;    // not yet written
  enum class After { Stay, Resume, Close } after = After::Stay;
  std::string keepalive;
  Clock::time_point next_keepalive;
  Clock::time_point write_deadline;
};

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

  void post(Item item) {
    std::lock_guard lock(mu);
    if (closed) return;
    items.push_back(std::move(item));
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
  }
};

class LaterAnswer final : public LoopbackConnections::Later {
 public:
  explicit LaterAnswer(std::shared_ptr<Handoff> h) : h_(std::move(h)) {}
  ~LaterAnswer() override {
    if (!h_->answered.exchange(true)) h_->box->post({h_->id, Mailbox::Kind::Drop, {}, {}, {}});
  }
  void answer(std::string head, std::string body) override {
    if (h_->answered.exchange(true) || h_->gone) return;
    h_->box->post({h_->id, Mailbox::Kind::Answer, std::move(head), std::move(body), {}});
  }
  void answer(std::string head, std::shared_ptr<const std::string> body) override {
    if (h_->answered.exchange(true) || h_->gone) return;
    h_->box->post({h_->id, Mailbox::Kind::Answer, std::move(head), {}, std::move(body)});
  }
  void begin(std::string head) override {
    if (begun_ || h_->answered || h_->gone) return;
    begun_ = true;
    h_->box->post({h_->id, Mailbox::Kind::Begin, std::move(head), {}, {}});
  }
  bool send(std::string bytes) override {
    if (!begun_ || h_->answered || h_->gone) return false;
    if (bytes.empty()) return true;
    {
      std::lock_guard lock(h_->flow_mu);
      h_->unsent += bytes.size();
    }
    h_->box->post({h_->id, Mailbox::Kind::Data, {}, std::move(bytes), {}});
    std::unique_lock lock(h_->flow_mu);
    h_->flow_cv.wait(lock, [this] { return h_->gone || h_->unsent <= h_->max_unsent; });
    return !h_->gone;
  }
  void finish() override {
    if (!begun_ || h_->answered.exchange(true) || h_->gone) return;
    h_->box->post({h_->id, Mailbox::Kind::Finish, {}, {}, {}});
  }
  void fail() override {
    if (!h_->answered.exchange(true)) h_->box->post({h_->id, Mailbox::Kind::Drop, {}, {}, {}});
  }

 private:
  std::shared_ptr<Handoff> h_;
  bool begun_ = false;
};

class EventStream final : public LoopbackConnections::Stream {
 public:
  explicit EventStream(std::shared_ptr<Handoff> h) : h_(std::move(h)) {}
  ~EventStream() override { end(); }
  bool send(std::string bytes) override {
    if (h_->gone || h_->answered) return false;
    h_->box->post({h_->id, Mailbox::Kind::Data, {}, std::move(bytes), {}});
    return true;
  }
  void end() override {
    if (!h_->answered.exchange(true)) h_->box->post({h_->id, Mailbox::Kind::End, {}, {}, {}});
  }
  bool open() const override { return !h_->gone && !h_->answered; }

 private:
  std::shared_ptr<Handoff> h_;
};

thread_local Connection* t_current = nullptr;
thread_local const LoopbackLimits* t_limits = nullptr;
thread_local std::shared_ptr<Mailbox>* t_mailbox = nullptr;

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
    // Once the request is handed back, its answer is written elsewhere.
    if (c_.handed_off) return static_cast<ssize_t>(size);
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
  std::unordered_map<std::uint64_t, Connection*> by_id;
  std::uint64_t next_order = 0;
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  std::vector<Mailbox::Item> held;  // for connections a worker still has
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

  void watch(Connection* c, std::uint32_t events) {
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
    c->busy = true;
    watch(c, 0);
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
      if (!keep || stopping) {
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
        if (c->answering && c->handoff) c->handoff->written(static_cast<std::size_t>(n));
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
      if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) return close_connection(c);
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
    t_mailbox = &mailbox;
    t_limits = &limits;
    bool ok = false;
    try {
      ok = serve(stream, last, client_closes);
    } catch (...) {
      ok = false;
    }
    t_current = nullptr;
    t_mailbox = nullptr;
    t_limits = nullptr;
    ++c.served;
    c.in.erase(0, stream.consumed());
    if (c.handed_off) {
      c.answer_closes = last || client_closes || c.close_after;
      return true;
    }
    ok = stream.flush() && ok;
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

void LoopbackConnections::trust_current() {
  if (t_current != nullptr) t_current->trusted = true;
}

void LoopbackConnections::close_current() {
  if (t_current != nullptr) t_current->close_after = true;
}

namespace {

std::shared_ptr<Handoff> hand_off_current() {
  if (t_current == nullptr || t_mailbox == nullptr || t_current->handed_off) return nullptr;
  auto h = std::make_shared<Handoff>();
  h->box = *t_mailbox;
  h->id = t_current->id;
  if (t_limits != nullptr) h->max_unsent = t_limits->max_answer_backlog;
  t_current->handed_off = true;
  t_current->handoff = h;
  return h;
}

}  // namespace

std::shared_ptr<LoopbackConnections::Later> LoopbackConnections::defer_current() {
  auto h = hand_off_current();
  if (!h) return nullptr;
  t_current->waiting = true;
  return std::make_shared<LaterAnswer>(std::move(h));
}

std::shared_ptr<LoopbackConnections::Stream> LoopbackConnections::stream_current(
    std::string head, std::string keepalive) {
  auto h = hand_off_current();
  if (!h) return nullptr;
  t_current->streaming = true;
  t_current->out.clear();
  t_current->out_pos = 0;
  t_current->out_bytes = head.size();
  t_current->out.push_back({std::move(head), nullptr});
  t_current->keepalive = std::move(keepalive);
  return std::make_shared<EventStream>(std::move(h));
}

}  // namespace sarovel::shell
