#pragma once
// The console's history: a process-wide, in-memory list of the Git operations that commands
// carried out, newest last, at most 100 entries. Command bodies record an entry right before an
// operation and report its outcome afterwards; each change goes to the page as "command-log".
//
//   auto id = command_log::log_command(&c.app(), "git", {"tag", "-a", name, "-m", message});
//   auto r = service.create_tag(...);
//   if (r) command_log::log_command_success(&c.app(), id);
//   else command_log::log_command_error(&c.app(), id, r.error());
//
// Safe to call from any thread. The system-git runners record nothing themselves.
#include <cstdint>
#include <string>
#include <vector>

#include "ipc/state.h"
#include "models/command_log.h"

namespace sarovel::command_log {

inline constexpr std::size_t kMaxEntries = 100;
inline constexpr const char* kEvent = "command-log";

// Adds a running entry and returns its id (1 for the first entry of the process, never reused).
// `app` may be null: the entry is recorded and no event is sent.
uint64_t log_command(ipc::AppHandle* app, std::string command, std::vector<std::string> args);

// Marks the entry done; an id that is no longer in the log is ignored.
void log_command_success(ipc::AppHandle* app, uint64_t id);
void log_command_error(ipc::AppHandle* app, uint64_t id, std::string error);

// A copy of the whole log, oldest first.
std::vector<models::CommandLogEntry> get_command_log();

// Empties the log; ids keep counting from where they were.
void clear_command_log();

}  // namespace sarovel::command_log
