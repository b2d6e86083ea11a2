#include "services/remotes/low_speed_socket.h"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/errors.h>
#include <git2/sys/stream.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "services/system_git/network_limits.h"

namespace sarovel::services {
namespace {

namespace nl = network_limits;
using Clock = std::chrono::steady_clock;

struct LowSpeedSocket {
  // libgit2's socket stream begins with these four, in this order; its ssh transport reads the
  // descriptor through them.
  git_stream parent;
  char* host;
  char* port;
  int fd;

  long long stall_us;
  long long connect_ms;
  std::size_t bytes_needed;  // in each stall's length of waiting
  long long waited_us;       // since the window began
  std::size_t carried;       // bytes either way since the window began
};

static_assert(offsetof(LowSpeedSocket, parent) == 0);

LowSpeedSocket* self(git_stream* s) { return reinterpret_cast<LowSpeedSocket*>(s); }

void set_error(const char* what) {
  std::string text = std::string(what) + ": " + std::strerror(errno);
  git_error_set_str(GIT_ERROR_NET, text.c_str());
}

void count(LowSpeedSocket* s, std::size_t n) {
  s->carried += n;
  if (s->carried >= s->bytes_needed) {
    s->carried = 0;
    s->waited_us = 0;
  }
}

// Waits for `events` within what is left of the window: 1 ready, 0 try again, GIT_TIMEOUT when
// the window is spent with too little carried, -1 on an error.
int wait_for(LowSpeedSocket* s, short events, const char* direction) {
  long long left_us = s->stall_us - s->waited_us;
  if (left_us > 0) {
    pollfd p{s->fd, events, 0};
    auto start = Clock::now();
    int r = ::poll(&p, 1, static_cast<int>((left_us + 999) / 1000));
    s->waited_us +=
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    if (r > 0) return 1;
    if (r < 0) {
      if (errno == EINTR) return 0;
      set_error("could not wait on socket");
      return -1;
    }
    if (s->waited_us < s->stall_us) return 0;
  }
  // The text libgit2's own socket gives, which the callbacks turn into the stall sentence.
  git_error_set_str(GIT_ERROR_NET, (std::string("could not ") + direction +
                                    " socket: timed out (too little arrived for too long)")
                                       .c_str());
  return GIT_TIMEOUT;
}

// 0 connected, GIT_TIMEOUT, or -1 with errno set.
int connect_one(LowSpeedSocket* s, const addrinfo* a) {
  int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
  if (fd < 0) return -1;
  auto give_up = [fd](int code, int err) {
    ::close(fd);
    errno = err;
    return code;
  };
  if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return give_up(-1, errno);
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(s->connect_ms));
    } while (r < 0 && errno == EINTR);
    if (r == 0) return give_up(GIT_TIMEOUT, ETIMEDOUT);
    if (r < 0) return give_up(-1, errno);
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return give_up(-1, errno);
    if (err == ETIMEDOUT) return give_up(GIT_TIMEOUT, err);
    if (err != 0) return give_up(-1, err);
  }
  s->fd = fd;
  return 0;
}

int socket_connect(git_stream* stream) {
  auto* s = self(stream);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  if (int e = ::getaddrinfo(s->host, s->port, &hints, &found); e != 0) {
    std::string text =
        std::string("failed to resolve address for ") + s->host + ": " + ::gai_strerror(e);
    git_error_set_str(GIT_ERROR_NET, text.c_str());
    return -1;
  }
  int r = -1;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    r = connect_one(s, a);
    if (r == 0 || r == GIT_TIMEOUT) break;
  }
  int err = errno;
  ::freeaddrinfo(found);
  errno = err;
  if (r == GIT_TIMEOUT) {
    std::string text = std::string("failed to connect to ") + s->host + ": Operation timed out";
    git_error_set_str(GIT_ERROR_NET, text.c_str());
    return -1;
  }
  if (r != 0) {
    set_error((std::string("failed to connect to ") + s->host).c_str());
    return -1;
  }
  return 0;
}

ssize_t socket_read(git_stream* stream, void* data, size_t len) {
  auto* s = self(stream);
  while (true) {
    ssize_t n = ::recv(s->fd, data, len, 0);
    if (n >= 0) {
      count(s, static_cast<std::size_t>(n));
      return n;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      set_error("error receiving data from socket");
      return -1;
    }
    if (int w = wait_for(s, POLLIN, "read from"); w < 0) return w;
  }
}

ssize_t socket_write(git_stream* stream, const char* data, size_t len, int) {
  auto* s = self(stream);
  while (true) {
    ssize_t n = ::send(s->fd, data, len, MSG_NOSIGNAL);
    if (n >= 0) {
      count(s, static_cast<std::size_t>(n));
      return n;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      set_error("error sending data to socket");
      return -1;
    }
    if (int w = wait_for(s, POLLOUT, "write to"); w < 0) return w;
  }
}

int socket_close(git_stream* stream) {
  auto* s = self(stream);
  int r = s->fd >= 0 ? ::close(s->fd) : 0;
  s->fd = -1;
  return r;
}

void socket_free(git_stream* stream) {
  auto* s = self(stream);
  if (s->fd >= 0) ::close(s->fd);
  std::free(s->host);
  std::free(s->port);
  delete s;
}

int socket_new(git_stream** out, const char* host, const char* port) {
  if (out == nullptr || host == nullptr || port == nullptr) {
    git_error_set_str(GIT_ERROR_INVALID, "a socket needs a host and a port");
    return -1;
  }
  const nl::Limits limits = nl::current();
  auto* s = new (std::nothrow) LowSpeedSocket{};
  if (s == nullptr) {
    git_error_set_oom();
    return -1;
  }
  s->host = ::strdup(host);
  s->port = ::strdup(port);
  s->fd = -1;
  if (s->host == nullptr || s->port == nullptr) {
    socket_free(&s->parent);
    git_error_set_oom();
    return -1;
  }
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  s->stall_us = std::chrono::duration_cast<std::chrono::microseconds>(limits.stall).count();
  s->connect_ms = ms(limits.connect);
  s->bytes_needed = nl::low_speed_bytes(limits);
  s->parent.version = GIT_STREAM_VERSION;
  s->parent.timeout = static_cast<int>(ms(limits.stall));
  s->parent.connect_timeout = static_cast<int>(s->connect_ms);
  s->parent.connect = socket_connect;
  s->parent.read = socket_read;
  s->parent.write = socket_write;
  s->parent.close = socket_close;
  s->parent.free = socket_free;
  *out = &s->parent;
  return 0;
}

}  // namespace

void use_low_speed_sockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_stream_registration registration{};
    registration.version = GIT_STREAM_VERSION;
    registration.init = socket_new;
    git_stream_register(GIT_STREAM_STANDARD, &registration);
  });
}

}  // namespace sarovel::services
