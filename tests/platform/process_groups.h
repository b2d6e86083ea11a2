#pragma once
// The living members of a process group, read from the kernel's process table (/proc/<pid>/stat):
// what a test looks at to say that a group was ended whole, grandchildren included. Zombies are
// not counted: they have ended and wait for whoever reaps them.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sarovel::test {

// The state and process group of /proc/<pid>/stat, or false when the process is gone.
inline bool process_state(pid_t pid, char& state, pid_t& group) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return false;
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold anything, blanks and parentheses included.
  auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 2));
  pid_t parent = 0;
  return static_cast<bool>(fields >> state >> parent >> group);
}

inline std::vector<pid_t> living_members(pid_t group) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    char state = 0;
    pid_t g = 0;
    if (process_state(pid, state, g) && g == group && state != 'Z') out.push_back(pid);
  }
  return out;
}

// Waits (boundedly: a guard against a hanging test, not a measure) until the group has no
// living member; its members at the end.
inline std::vector<pid_t> members_after_waiting(
    pid_t group, std::chrono::seconds guard = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + guard;
  auto left = living_members(group);
  while (!left.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = living_members(group);
  }
  return left;
}

}  // namespace sarovel::test
