#include "app/app_ready.h"

#include <system_error>
#include <thread>

#include "app/command_families.h"
#include "app/config.h"

namespace sarovel::app {

void hand_over(WindowHost& windows) {
  if (windows.has_window(kSplashLabel)) windows.close_window(kSplashLabel);
  if (windows.has_window(kMainLabel)) {
    windows.show_window(kMainLabel);
    windows.focus_window(kMainLabel);
  }
}

void on_second_instance(WindowHost& windows, const std::vector<std::string>&, const std::string&) {
  if (windows.has_window(kMainLabel)) {
    windows.show_window(kMainLabel);
    windows.focus_window(kMainLabel);
  }
}

void splash_thread(WindowHost& windows, const AppReadyFlag& ready, SplashClock& clock) {
  using namespace std::chrono;
  const auto start = clock.now();
  while (!ready.get()) {
    if (duration_cast<seconds>(clock.now() - start).count() > kSplashMaxWholeSeconds) break;
    clock.sleep_for(kSplashPoll);
  }
  const auto elapsed = duration_cast<milliseconds>(clock.now() - start);
  if (elapsed < kSplashMinimum) clock.sleep_for(kSplashMinimum - elapsed);
  hand_over(windows);
}

namespace {

class SteadyClock : public SplashClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Status start_splash_thread(std::shared_ptr<WindowHost> windows,
                           std::shared_ptr<AppReadyFlag> ready) {
  try {
    std::thread([windows = std::move(windows), ready = std::move(ready)] {
      SteadyClock clock;
      splash_thread(*windows, *ready, clock);
    }).detach();
  } catch (const std::system_error& e) {
    return Err{std::string("Could not start the splash thread: ") + e.what()};
  }
  return {};
}

namespace {

void register_app_commands(ipc::Registry& r) {
  r.sync("app_ready", [](ipc::Call& c) -> ipc::Outcome {
    c.state<AppReadyFlag>("appReady").set();
    return ipc::ok();
  });
  r.async("close_splash", [](ipc::Call& c) -> ipc::Outcome {
    // Both shells' application handles are window hosts; any other handle has no windows.
    if (auto* windows = dynamic_cast<WindowHost*>(&c.app())) hand_over(*windows);
    return ipc::ok();
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_app_commands)

}  // namespace sarovel::app
