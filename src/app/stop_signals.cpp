#include "app/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/child_groups.h"
#include "platform/private_temp.h"

namespace sarovel::app {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Never destroyed: the watcher may still hold it while the main thread runs the exit's
// destructors.
struct StopState {
  std::mutex mu;
  std::function<void()> stop_main_loop;
  bool leaving = false;
  StopTimes times;
  int read_fd = -1;
};

StopState& state() {
  static StopState* s = new StopState();
  return *s;
}

// The only thing the handler reads; a lock-free atomic is safe to load in a handler.
std::atomic<int> g_signal_pipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int sig) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(sig);
  const int fd = g_signal_pipe.load(std::memory_order_relaxed);
  // Non-blocking: with the pipe full a stop is already on its way.
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, &number, 1);
    (void)ignored;
  }
  errno = saved;
}

void watch(StopState& st) {
  unsigned char number = 0;
  while (true) {
    ssize_t n = ::read(st.read_fd, &number, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  {
    std::lock_guard lock(st.mu);
    if (!st.leaving && st.stop_main_loop) st.stop_main_loop();
  }
  platform::child_groups().end_all(st.times.grace);
  platform::close_private_temp_dir();
  std::this_thread::sleep_for(st.times.orderly);
  // A request still in progress holds the main thread: nothing of ours is left to lose.
  ::_exit(128 + number);
}

}  // namespace

void install_stop_signals(std::function<void()> stop_main_loop, StopTimes times) {
  StopState& st = state();
  {
    std::lock_guard lock(st.mu);
    st.stop_main_loop = std::move(stop_main_loop);
    st.times = times;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("Sarovel: no pipe for the stop signals");
    return;
  }
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  st.read_fd = fds[0];
  g_signal_pipe.store(fds[1]);
  try {
    std::thread([&st] { watch(st); }).detach();
  } catch (const std::system_error&) {
    // Without the watcher the signals keep their default: the program ends at once, as before.
    std::fprintf(stderr, "Sarovel: no thread for the stop signals\n");
    return;
  }
  for (int sig : kStopSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = on_stop_signal;
    sigfillset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    ::sigaction(sig, &act, nullptr);
  }
}

void leaving_main_loop(StopTimes times) {
  {
    StopState& st = state();
    std::lock_guard lock(st.mu);
    st.leaving = true;
    st.stop_main_loop = nullptr;
  }
  platform::child_groups().end_all(times.grace);
}

}  // namespace sarovel::app
