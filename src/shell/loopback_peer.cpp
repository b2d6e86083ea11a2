#include "shell/loopback_peer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sarovel::shell {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_hex(std::string_view s, std::uint64_t& value) {
  if (s.empty() || s.size() > 16) return false;
  value = 0;
  for (char c : s) {
    int d = hex_digit(c);
    if (d < 0) return false;
    value = value * 16 + static_cast<std::uint64_t>(d);
  }
  return true;
}

// "0100007F:1F90" or the IPv6 form: the kernel prints each 32-bit word of the address as it
// lies in memory, so the word read back and stored natively gives the address's bytes.
bool parse_end(std::string_view text, TcpEnd& end) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view address = text.substr(0, colon);
  std::uint64_t port = 0;
  if (!parse_hex(text.substr(colon + 1), port) || port > 0xffff) return false;
  if (address.size() != 8 && address.size() != 32) return false;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t at = address.size() == 8 ? 12 : 0;
  if (address.size() == 8) bytes[10] = bytes[11] = 0xff;
  for (std::size_t i = 0; i < address.size(); i += 8) {
    std::uint64_t word = 0;
    if (!parse_hex(address.substr(i, 8), word)) return false;
    const auto w = static_cast<std::uint32_t>(word);
    std::memcpy(bytes.data() + at, &w, 4);
    at += 4;
  }
  end.address = bytes;
  end.port = static_cast<std::uint16_t>(port);
  return true;
}

// The next field of a line split at white space.
std::string_view field(std::string_view& rest) {
  std::size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  std::size_t stop = rest.find_first_of(" \t");
  std::string_view out = rest.substr(0, stop);
  rest.remove_prefix(stop == std::string_view::npos ? rest.size() : stop);
  return out;
}

bool end_of(const sockaddr_storage& a, TcpEnd& end) {
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    end.address = {};
    end.address[10] = end.address[11] = 0xff;
    std::memcpy(end.address.data() + 12, &in.sin_addr, 4);
    end.port = ntohs(in.sin_port);
    return true;
  }
  if (a.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    std::memcpy(end.address.data(), &in6.sin6_addr, 16);
    end.port = ntohs(in6.sin6_port);
    return true;
  }
  return false;
}

}  // namespace

void SocketTableSearch::line(std::string_view text) {
  if (owner_) return;
  std::string_view rest = text;
  field(rest);  // the slot number ("sl" on the title line)
  TcpEnd local, remote;
  if (!parse_end(field(rest), local) || !parse_end(field(rest), remote)) return;
  if (!(local == local_ && remote == remote_)) return;
  for (int i = 0; i < 4; ++i) field(rest);  // state, queues, timer, retransmits
  const std::string_view uid = field(rest);
  if (uid.empty() || uid.size() > 10) return;
  std::uint64_t value = 0;
  for (char c : uid) {
    if (c < '0' || c > '9') return;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xffffffffu) return;
  owner_ = static_cast<uid_t>(value);
}

void SocketTableSearch::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      // A line is a little over 150 bytes; anything far longer is no line of this table.
      if (carried_.size() + bytes.size() <= 4096) carried_.append(bytes);
      return;
    }
    if (carried_.empty()) {
      line(bytes.substr(0, nl));
    } else {
      carried_.append(bytes.substr(0, nl));
      line(carried_);
      carried_.clear();
    }
    bytes.remove_prefix(nl + 1);
  }
}

void SocketTableSearch::end_table() {
  if (!carried_.empty()) line(carried_);
  carried_.clear();
}

std::optional<uid_t> peer_owner(int fd) {
  sockaddr_storage ours{}, theirs{};
  socklen_t len = sizeof ours;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &len) != 0) return std::nullopt;
  len = sizeof theirs;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &len) != 0) return std::nullopt;
  TcpEnd local, remote;
  if (!end_of(ours, local) || !end_of(theirs, remote)) return std::nullopt;
  // The peer's entry: its local end is our remote one.
  SocketTableSearch search(remote, local);
  char buffer[64 << 10];
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const int t = ::open(table, O_RDONLY | O_CLOEXEC);
    if (t < 0) continue;
    while (!search.owner()) {
      const ssize_t n = ::read(t, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      search.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    ::close(t);
    search.end_table();
    if (search.owner()) break;
  }
  return search.owner();
}

}  // namespace sarovel::shell
