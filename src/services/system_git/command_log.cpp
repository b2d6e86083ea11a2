#include "services/system_git/command_log.h"

#include <chrono>
#include <mutex>

#include "ipc/json.h"

namespace sarovel::command_log {
namespace {

// The counter lock is held across a whole append so that entries (and their events) go out in
// id order; it is never taken while the log lock is held.
std::mutex& counter_mutex() {
  static std::mutex m;
  return m;
}
uint64_t g_counter = 0;  // guarded by counter_mutex()

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}
std::vector<models::CommandLogEntry>& entries() {  // guarded by log_mutex()
  static std::vector<models::CommandLogEntry> v;
  return v;
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void send(ipc::AppHandle* app, const models::CommandLogEntry& e) {
  if (app == nullptr) return;
  try {
    app->emit(kEvent, json::to_json(e));
  } catch (...) {
    // A lost console line must never fail the operation it describes.
  }
}

template <class F>
void finish(ipc::AppHandle* app, uint64_t id, F&& update) {
  std::lock_guard lock(log_mutex());
  for (auto& e : entries()) {
    if (e.id != id) continue;
    // A clock set back between start and report would give a negative span; show it as 0.
    int64_t span = now_ms() - e.timestamp;
    e.duration_ms = span > 0 ? static_cast<uint64_t>(span) : 0;
    update(e);
    send(app, e);
    return;
  }
}

}  // namespace

uint64_t log_command(ipc::AppHandle* app, std::string command, std::vector<std::string> args) {
  std::lock_guard counter_lock(counter_mutex());
  uint64_t id = ++g_counter;
  models::CommandLogEntry entry;
  entry.id = id;
  entry.timestamp = now_ms();
  entry.command = std::move(command);
  entry.args = std::move(args);
  entry.status = models::RunStatus::Running;
  {
    std::lock_guard lock(log_mutex());
    auto& v = entries();
    v.push_back(entry);
    if (v.size() > kMaxEntries) v.erase(v.begin());
  }
  send(app, entry);
  return id;
}

void log_command_success(ipc::AppHandle* app, uint64_t id) {
  finish(app, id, [](models::CommandLogEntry& e) { e.status = models::RunStatus::Success; });
}

void log_command_error(ipc::AppHandle* app, uint64_t id, std::string error) {
  finish(app, id, [&](models::CommandLogEntry& e) {
    e.status = models::RunStatus::Error;
    e.error = std::move(error);
  });
}

std::vector<models::CommandLogEntry> get_command_log() {
  std::lock_guard lock(log_mutex());
  return entries();
}

void clear_command_log() {
  std::lock_guard lock(log_mutex());
  entries().clear();
}

}  // namespace sarovel::command_log
