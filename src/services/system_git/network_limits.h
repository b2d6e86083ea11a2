#pragma once
// How long a run against a remote may take, for the system git and for libgit2 alike.
//
// Every network run has two limits. The stall limit ends a run when nothing arrives for that
// long (a remote that accepted the connection and then went silent); it is what a real slow
// network never reaches, since git's servers send keep-alives while they prepare a pack. The
// overall limit depends on the kind of run: a clone may take hours, a listing of references
// only minutes, and a run that holds the synchronous command thread only seconds, because every
// other synchronous command waits behind it.
//
// The values are process-wide and read at the start of each run; tests shorten them.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace sarovel::network_limits {

enum class RunKind {
  Transfer,       // fetch, push, pull
  Clone,          // a whole clone
  Query,          // ls-remote: connection tests, remote tag listings
  CommandThread,  // a run on the synchronous command thread (a remote branch's deletion)
};

struct Limits {
  std::chrono::seconds stall{30};    // nothing arrived for this long
  std::chrono::seconds connect{30};  // opening the connection (and ssh's handshake)
  std::chrono::milliseconds transfer = std::chrono::hours(3);
  std::chrono::milliseconds clone = std::chrono::hours(6);
  std::chrono::milliseconds query = std::chrono::minutes(2);
  std::chrono::milliseconds command_thread = std::chrono::seconds(20);

  std::chrono::milliseconds overall(RunKind kind) const;
};

Limits current();
// Replaces the process-wide limits (each at least one second); returns the previous ones.
Limits set(const Limits& limits);

// "-c" settings that give git's HTTP transport the stall limit, for the front of the argument
// vector: below one byte a second for `stall` seconds ends the request.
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
