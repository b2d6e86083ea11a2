#include "services/system_git/network_limits.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace sarovel::network_limits {
namespace {

std::mutex g_mu;
Limits g_limits;

template <class D>
D at_least_a_second(D d) {
  return std::max<D>(d, std::chrono::duration_cast<D>(std::chrono::seconds(1)));
}

std::string plural(long long n, const char* unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

// "30 seconds", "2 minutes", "6 hours": the largest unit that names the limit exactly.
std::string duration_text(std::chrono::milliseconds d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s >= 3600 && s % 3600 == 0) return plural(s / 3600, "hour");
  if (s >= 60 && s % 60 == 0) return plural(s / 60, "minute");
  return plural(s, "second");
}

}  // namespace

std::chrono::milliseconds Limits::overall(RunKind kind) const {
  switch (kind) {
    case RunKind::Transfer:
      return transfer;
    case RunKind::Clone:
      return clone;
    case RunKind::Query:
      return query;
    case RunKind::Synchronous:
      return synchronous;
  }
  return transfer;
}

Limits current() {
  std::lock_guard lock(g_mu);
  return g_limits;
}

Limits set(const Limits& limits) {
  Limits checked = limits;
  checked.stall = at_least_a_second(checked.stall);
  checked.connect = at_least_a_second(checked.connect);
  checked.transfer = at_least_a_second(checked.transfer);
  checked.clone = at_least_a_second(checked.clone);
  checked.query = at_least_a_second(checked.query);
  checked.synchronous = at_least_a_second(checked.synchronous);
  std::lock_guard lock(g_mu);
  Limits previous = g_limits;
  g_limits = checked;
  return previous;
}

std::size_t low_speed_bytes(const Limits& limits) {
  return static_cast<std::size_t>(limits.stall.count()) * kLowSpeedBytesPerSecond;
}

std::vector<std::string> git_http_args(const Limits& limits) {
  return {"-c", "http.lowSpeedLimit=" + std::to_string(kLowSpeedBytesPerSecond), "-c",
          "http.lowSpeedTime=" + std::to_string(limits.stall.count())};
}

std::string ssh_options(const Limits& limits) {
  // ssh sends a keep-alive after a third of the stall limit without a word from the server and
  // gives up when two of them go unanswered, so a silent connection ends near the limit.
  auto interval = std::max<long long>(1, limits.stall.count() / 3);
  return "-o ConnectTimeout=" + std::to_string(limits.connect.count()) +
         " -o ServerAliveInterval=" + std::to_string(interval) + " -o ServerAliveCountMax=2";
}

std::string stalled_text(const Limits& limits) {
  return "The remote stopped answering: nothing arrived from it for " +
         duration_text(limits.stall) +
         ", so the run was stopped. Check the network connection and the remote's address, then "
         "try again.";
}

std::string overran_text(std::chrono::milliseconds overall) {
  return "The remote did not answer in time: the run was stopped after " + duration_text(overall) +
         ". Check the network connection, then try again.";
}

bool ended_by_limit(std::string_view text) {
  return text.find("The remote stopped answering: ") != std::string_view::npos ||
         text.find("The remote did not answer in time: ") != std::string_view::npos;
}

bool is_stall_message(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view needle :
       {"operation too slow", "timed out", "timeout, server", "timeout waiting", "not responding"})
    if (lower.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace sarovel::network_limits
