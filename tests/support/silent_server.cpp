#include "support/silent_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace sarovel::test {

SilentServer::SilentServer() {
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
  for (int fd : conns_) ::close(fd);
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

bool SilentServer::wait_accepted(std::size_t n, std::chrono::seconds safety) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, safety, [&] { return accepted_ >= n; });
}

void SilentServer::loop() {
  std::vector<char> sink(4096);
  while (true) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    {
      std::lock_guard lock(mu_);
      for (int fd : conns_) fds.push_back({fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) return;
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard lock(mu_);
        conns_.push_back(fd);
        ++accepted_;
        cv_.notify_all();
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // Whatever the client sends is read and dropped; an end of stream is its close.
      ssize_t got = ::read(fds[i].fd, sink.data(), sink.size());
      if (got > 0) continue;
      std::lock_guard lock(mu_);
      conns_.erase(std::remove(conns_.begin(), conns_.end(), fds[i].fd), conns_.end());
      ::close(fds[i].fd);
    }
  }
}

}  // namespace sarovel::test
