#pragma once
// Counts the times this process was copied by fork(): glibc runs the handlers registered with
// pthread_atfork on every fork(), and never when a child starts without a copy of us
// (posix_spawn, vfork).
#include <pthread.h>

#include <atomic>
#include <mutex>

namespace sarovel::test {

inline std::atomic<int>& fork_count_storage() {
  static std::atomic<int> count{0};
  return count;
}

inline int fork_count() {
  static std::once_flag once;
  std::call_once(
      once, [] { pthread_atfork([] { fork_count_storage().fetch_add(1); }, nullptr, nullptr); });
  return fork_count_storage().load();
}

}  // namespace sarovel::test
