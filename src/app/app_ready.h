#pragma once
// The interface's "ready" flag and the hand-over from the splash window to the main window.
// Written against WindowHost, which the desktop shell implements with real windows and the
// loopback server with stand-ins, so both modes run the same hand-over.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"

namespace sarovel::app {

// Goes from false to true once, at the first app_ready.
class AppReadyFlag {
 public:
  void set() noexcept { ready_.store(true, std::memory_order_release); }
  bool get() const noexcept { return ready_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> ready_{false};
};

// Window operations by label. Implementations carry them out on the thread that owns the
// windows and report nothing: a missing window or a failed operation is skipped.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool has_window(std::string_view label) = 0;
  virtual void close_window(std::string_view label) = 0;
  virtual void show_window(std::string_view label) = 0;
  virtual void focus_window(std::string_view label) = 0;
};

// Closes "splash" if it is there, then shows and focuses "main" if it is there.
void hand_over(WindowHost& windows);

// Brings "main" to the front when the program is started a second time.
void on_second_instance(WindowHost& windows, const std::vector<std::string>& args,
                        const std::string& cwd);

// Time as the splash thread sees it; tests drive it by hand.
class SplashClock {
 public:
  virtual ~SplashClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

inline constexpr std::chrono::milliseconds kSplashPoll{50};
inline constexpr std::chrono::milliseconds kSplashMinimum{1200};
inline constexpr int kSplashMaxWholeSeconds = 9;  // leaves once more than 9 whole seconds passed

// Body of the splash thread: waits for the flag (at most about 10 s, at least 1.2 s in all),
// then hands over.
void splash_thread(WindowHost& windows, const AppReadyFlag& ready, SplashClock& clock);

// Starts the splash thread on the real clock; it is not joined.
Status start_splash_thread(std::shared_ptr<WindowHost> windows,
                           std::shared_ptr<AppReadyFlag> ready);

}  // namespace sarovel::app
