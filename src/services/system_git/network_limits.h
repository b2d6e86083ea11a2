#pragma once
// How long a run against a remote may take, for the system git and for libgit2 alike.
//
// Every network run has two limits. The stall limit ends a run when, for that long, next to
// nothing arrives: less than one byte a second on average (a remote that accepted the
// connection and then went silent, or one that trickles a byte now and then); it is what a real
// slow network never reaches, since git's servers send keep-alives while they prepare a pack.
// The overall limit depends on the kind of run: a clone may take hours, a listing of references
// only minutes, and a run of a synchronous command only seconds, because every later
// synchronous command of its repository waits behind it.
//
// The values are process-wide and read at the start of each run; tests shorten them.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sarovel::network_limits {

enum class RunKind {
  Transfer,     // fetch, push, pull
  Clone,        // a whole clone
  Query,        // ls-remote: connection tests, remote tag listings
  Synchronous,  // a run of a synchronous command (a remote branch's deletion, a tag's push)
};

struct Limits {
  std::chrono::seconds stall{30};    // nothing arrived for this long
  std::chrono::seconds connect{30};  // opening the connection (and ssh's handshake)
  std::chrono::milliseconds transfer = std::chrono::hours(3);
  std::chrono::milliseconds clone = std::chrono::hours(6);
  std::chrono::milliseconds query = std::chrono::minutes(2);
  std::chrono::milliseconds synchronous = std::chrono::seconds(20);

  std::chrono::milliseconds overall(RunKind kind) const;
};

Limits current();
// Replaces the process-wide limits (each at least one second); returns the previous ones.
Limits set(const Limits& limits);

// The rate below which a transfer counts as stalled, and the bytes it makes over the stall
// limit: fewer than these in that time end the run.
inline constexpr std::size_t kLowSpeedBytesPerSecond = 1;
std::size_t low_speed_bytes(const Limits& limits);

// "-c" settings that give git's HTTP transport the stall limit, for the front of the argument
// vector: below kLowSpeedBytesPerSecond for `stall` seconds ends the request.
std::vector<std::string> git_http_args(const Limits& limits);
// The ssh options that bound connecting (banner and key exchange included) and a connection
// that goes silent later.
std::string ssh_options(const Limits& limits);

// What the user reads when the stall limit, or the overall limit, ended a run.
std::string stalled_text(const Limits& limits);
std::string overran_text(std::chrono::milliseconds overall);
// Whether a text is (or ends with) one of the two above: the run ended at a limit.
bool ended_by_limit(std::string_view text);
// Whether a transport's error text says it gave up waiting for the remote: curl's low-speed
// abort, ssh's connect and keep-alive time-outs, libgit2's socket and libssh2 time-outs.
bool is_stall_message(std::string_view text);

}  // namespace sarovel::network_limits
