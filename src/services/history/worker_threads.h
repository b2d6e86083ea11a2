#pragma once
// Work shared out over threads by the history readers, so that neither an exception in a
// worker nor a thread the system will not start ends the process.
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace sarovel::services::history {

// Runs `body(w)` for every w in [0, count): w 0 on the calling thread (or on a thread of its own
// too, with `caller_first` false, for work that leaves per-thread caches behind), the others on
// threads of their own as far as they start; the parts of those that could not start run on
// the calling thread. An exception ends only the body that threw it, and is caught where it was
// thrown. Gives whether every body ran to its end.
template <class Body>
bool run_workers(std::size_t count, Body&& body, bool caller_first = true) {
  std::atomic<bool> failed{false};
  auto guarded = [&](std::size_t w) noexcept {
    try {
      body(w);
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> threads;
  const std::size_t first = caller_first ? 1 : 0;
  std::size_t started = first;
  try {
    threads.reserve(count);
    for (; started < count; ++started) threads.emplace_back(guarded, started);
  } catch (...) {
    // too many threads already: what did not start is done here
  }
  if (caller_first && count > 0) guarded(0);
  for (std::size_t w = started; w < count; ++w) guarded(w);
  for (auto& t : threads) t.join();
  return !failed.load();
}

}  // namespace sarovel::services::history
