#include "support/silent_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace sarovel::test {

namespace {

// The start of a valid response; after it the last header's value goes on without end.
constexpr std::string_view kTrickledHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/x-git-upload-pack-advertisement\r\nX-Pad: ";

char trickled_byte(std::size_t n) { return n < kTrickledHead.size() ? kTrickledHead[n] : 'a'; }

}  // namespace

SilentServer::SilentServer(std::chrono::milliseconds trickle) : trickle_(trickle) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("silent server: no socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("silent server: cannot listen on 127.0.0.1");
  port_ = ntohs(a.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("silent server: no pipe");
  thread_ = std::thread([this] { loop(); });
}

SilentServer::~SilentServer() {
  char c = 'x';
  (void)!::write(wake_[1], &c, 1);
  thread_.join();
  std::lock_guard lock(mu_);
  for (const auto& c : conns_) ::close(c.fd);
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::size_t SilentServer::accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

std::size_t SilentServer::open() const {
  std::lock_guard lock(mu_);
  return conns_.size();
}

std::size_t SilentServer::trickled() const {
  std::lock_guard lock(mu_);
  return trickled_;
}

bool SilentServer::wait_accepted(std::size_t n, std::chrono::seconds safety) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, safety, [&] { return accepted_ >= n; });
}

void SilentServer::trickle_once() {
  std::lock_guard lock(mu_);
  for (auto& c : conns_) {
    if (!c.asked) continue;
    char b = trickled_byte(c.sent);
    if (::send(c.fd, &b, 1, MSG_NOSIGNAL) == 1) {
      ++c.sent;
      ++trickled_;
    }
  }
}

void SilentServer::loop() {
  using clock = std::chrono::steady_clock;
  std::vector<char> sink(4096);
  auto next_byte = clock::now() + trickle_;
  while (true) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    {
      std::lock_guard lock(mu_);
      for (const auto& c : conns_) fds.push_back({c.fd, POLLIN, 0});
    }
    int wait_ms = -1;
    if (trickle_.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_byte - clock::now());
      wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
    }
    if (::poll(fds.data(), fds.size(), wait_ms) < 0) continue;
    if (fds[0].revents != 0) return;
    if (trickle_.count() > 0 && clock::now() >= next_byte) {
      trickle_once();
      next_byte = clock::now() + trickle_;
    }
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard lock(mu_);
        conns_.push_back(Conn{fd});
        ++accepted_;
        cv_.notify_all();
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // Whatever the client sends is read and dropped; an end of stream is its close.
      ssize_t got = ::read(fds[i].fd, sink.data(), sink.size());
      std::lock_guard lock(mu_);
      auto it = std::find_if(conns_.begin(), conns_.end(),
                             [&](const Conn& c) { return c.fd == fds[i].fd; });
      if (it == conns_.end()) continue;
      if (got > 0) {
        it->asked = true;
        continue;
      }
      ::close(it->fd);
      conns_.erase(it);
    }
  }
}

}  // namespace sarovel::test
