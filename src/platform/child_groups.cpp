#include "platform/child_groups.h"

#include <signal.h>

#include <vector>

namespace sarovel::platform {

bool ChildGroups::add(pid_t leader, Kind kind) {
  std::lock_guard lock(mu_);
  if (ending_) return false;
  groups_[leader] = kind;
  return true;
}

void ChildGroups::remove(pid_t leader) {
  {
    std::lock_guard lock(mu_);
    groups_.erase(leader);
  }
  gone_.notify_all();
}

std::size_t ChildGroups::live() const {
  std::lock_guard lock(mu_);
  return groups_.size();
}

void ChildGroups::end_all(std::chrono::milliseconds grace, bool refuse_new) {
  std::unique_lock lock(mu_);
  if (refuse_new) ending_ = true;
  // Signalled under the lock: no recorded leader can be reaped in between, so every number
  // here is still its group's.
  std::vector<pid_t> asked;
  for (const auto& [leader, kind] : groups_) {
    ::kill(-leader, kind == Kind::Terminal ? SIGHUP : SIGTERM);
    ::kill(-leader, SIGCONT);
    asked.push_back(leader);
  }
  if (asked.empty()) return;
  auto still_there = [&] {
    for (pid_t leader : asked)
      if (groups_.contains(leader)) return true;
    return false;
  };
  gone_.wait_for(lock, grace, [&] { return !still_there(); });
  for (pid_t leader : asked)
    if (groups_.contains(leader)) ::kill(-leader, SIGKILL);
}

ChildGroups& child_groups() {
  static ChildGroups* groups = new ChildGroups();
  return *groups;
}

}  // namespace sarovel::platform
