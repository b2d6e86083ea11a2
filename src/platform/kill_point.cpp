#include "platform/kill_point.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace sarovel::platform {

namespace {

const std::string& armed_name() {
  static const std::string name = [] {
    const char* v = std::getenv("SAROVEL_KILL_POINT");
    return std::string(v ? v : "");
  }();
  return name;
}

}  // namespace

bool kill_point_armed(std::string_view name, int occurrence) {
  const std::string& armed = armed_name();
  if (armed.empty()) return false;
  if (armed == name) return true;
  return occurrence > 0 && armed == std::string(name) + "@" + std::to_string(occurrence);
}

void kill_point_reached() {
  static std::atomic<bool> reached{false};
  if (armed_name().empty() || reached.exchange(true)) return;
  std::fprintf(stderr, "kill point %s\n", armed_name().c_str());
  std::fflush(stderr);
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

}  // namespace sarovel::platform
