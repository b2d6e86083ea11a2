#pragma once
// The fixed table of command names the page may invoke, and whether each runs on the command
// thread (synchronous) or as a task (asynchronous). The table is the one source of truth: a
// body can only be registered under a name listed here with the same kind.
#include <cstddef>
#include <span>
#include <string_view>

namespace sarovel::ipc {

enum class CommandKind { Sync, Async };

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
};

// All commands, sorted by name length and then by bytes.
std::span<const CommandInfo> command_table();

// Index of `name` in command_table(), or -1. Compares exact bytes; allocates nothing.
int find_command(std::string_view name);

}  // namespace sarovel::ipc
