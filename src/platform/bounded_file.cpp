#include "platform/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

namespace sarovel::platform {
namespace {

namespace fs = std::filesystem;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string shown(const fs::path& p) { return p.string(); }

// `inner` lies in `outer` (both real paths), component by component.
bool lies_in(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Opens and checks; the descriptor, or the refusal.
Result<int> open_checked(const fs::path& path, std::size_t max_bytes, int* error_number,
                         off_t* size) {
  if (error_number) *error_number = 0;
  // Without O_NONBLOCK, opening a FIFO waits for a writer; O_NOCTTY keeps a terminal device from
  // becoming ours.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (error_number) *error_number = e;
    return Err{shown(path) + " cannot be read: " + std::strerror(e)};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Err{shown(path) + " cannot be read: " + std::strerror(e)};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err{shown(path) + " is not a regular file"};
  }
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    ::close(fd);
    return Err{shown(path) + " is larger than " + std::to_string(max_bytes) + " bytes"};
  }
  *size = st.st_size;
  return fd;
}

}  // namespace

Result<std::string> read_bounded_file(const fs::path& path, const BoundedRead& limits,
                                      int* error_number) {
  off_t size = 0;
  auto opened = open_checked(path, limits.max_bytes, error_number, &size);
  if (!opened) return opened.take_error();
  Fd fd{*opened};

  if (limits.within) {
    // Where the open descriptor really is: no second look-up of the path that a link swapped in
    // between could send elsewhere.
    char buf[PATH_MAX + 1];
    std::string link = "/proc/self/fd/" + std::to_string(fd.fd);
    ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
    std::error_code ec;
    fs::path folder = fs::canonical(*limits.within, ec);
    if (n <= 0 || ec || !lies_in(fs::path(std::string(buf, static_cast<std::size_t>(n))), folder))
      return Err{shown(path) + " leads outside " + shown(*limits.within)};
  }

  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd.fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      return Err{shown(path) + " cannot be read: " + std::strerror(e)};
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
    // The file grew while it was read.
    if (out.size() > limits.max_bytes)
      return Err{shown(path) + " is larger than " + std::to_string(limits.max_bytes) + " bytes"};
  }
  return out;
}

Result<int> open_regular_file(const fs::path& path, std::size_t max_bytes, int* error_number) {
  off_t size = 0;
  return open_checked(path, max_bytes, error_number, &size);
}

Status check_regular_file(const fs::path& path, std::size_t max_bytes) {
  off_t size = 0;
  auto opened = open_checked(path, max_bytes, nullptr, &size);
  if (!opened) return opened.take_error();
  ::close(*opened);
  return {};
}

}  // namespace sarovel::platform
