#pragma once
// Who holds the other end of a connection accepted on the loopback address. Every account of
// the machine can connect to 127.0.0.1, and a secret that leaked (the launch address on a
// command line, say) would be enough for any of them; the kernel's socket tables say which
// account made the peer socket, so the server lets in only its own. The tables (/proc/net/tcp,
// /proc/net/tcp6) list every TCP socket of the network namespace, with its local and remote
// address and the owner's uid; the peer of our accepted socket is the entry whose local end is
// our socket's remote end, and whose remote end is ours.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sarovel::shell {

// One end of a TCP connection: an IPv6 address (IPv4 as ::ffff:a.b.c.d) and a port.
struct TcpEnd {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  bool operator==(const TcpEnd&) const = default;
};

// Reads a table in the kernel's format, piece by piece, looking for one socket.
class SocketTableSearch {
 public:
  SocketTableSearch(TcpEnd local, TcpEnd remote) : local_(local), remote_(remote) {}
  // The next bytes of the table; a line may be cut anywhere between two calls.
  void feed(std::string_view bytes);
  // The end of one table: a line without its line break is read, the next table starts anew.
  void end_table();
  // The owner of the socket whose local end is `local` and whose remote end is `remote`.
  std::optional<uid_t> owner() const { return owner_; }

 private:
  void line(std::string_view text);

  TcpEnd local_, remote_;
  std::string carried_;
  std::optional<uid_t> owner_;
};

// The uid that owns the peer socket of `fd`, an accepted TCP socket, by /proc/net/tcp and
// /proc/net/tcp6; nullopt when neither table lists it (or they cannot be read).
std::optional<uid_t> peer_owner(int fd);

}  // namespace sarovel::shell
