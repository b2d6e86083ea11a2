#pragma once
// The fixed table of command names the page may invoke, and whether each runs on the command
// thread (synchronous) or as a task (asynchronous). The table is the one source of truth: a
// body can only be registered under a name listed here with the same kind.
//
// A synchronous command that can run long (it talks to a remote, or works through a list of
// paths the page sent) is marked repository-ordered: it runs on its repository's own serial
// queue instead of the command thread, so that the command thread goes on answering. The later
// synchronous commands of that repository queue behind it until the queue is empty, so each
// still sees what every earlier one of its repository did (see Dispatcher).
//
// An asynchronous command that writes to its repository through the system git for a long
// while (an interactive rebase, a pull) is repository-ordered too: it waits for the repository's
// earlier commands and holds its later ones, so one writer at a time works on a repository,
// whether it writes in process or through git.
//
// A command that talks to a remote (git's transfers and listings, ssh, Git LFS's server) runs on
// the network pool, in its repository's order where it has one, so that a remote that stops
// answering holds no worker of the reads. The providers' web services are not remotes here:
// their calls are the page's reads of a service, with the HTTP client's own stall limit, and
// must not wait behind a silent git remote.
#include <cstddef>
#include <span>
#include <string_view>

namespace sarovel::ipc {

enum class CommandKind { Sync, Async };

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
  bool repository_ordered = false;  // keyed by the argument "repoId"
  // A read whose cost grows with the whole history or every file (statistics, blame, file
  // history, ownership, authors, content search): it runs on the long-read pool, below the short
  // reads in priority, and identical asynchronous ones share one run (see Dispatcher).
  bool long_read = false;
  bool talks_to_remote = false;  // runs on the network pool
  // A synchronous read that is cheap but need not hold the command thread (the worktree list, a
  // search of commit messages): it runs on the side-read pool, a lane of its own, so that it
  // never waits behind a long read nor holds the commands behind it.
  bool side_read = false;
  // An asynchronous read of objects named by its arguments (a commit's diff, a file at a
  // commit): identical ones under way share one run, so that a crowd asking for the diff of one
  // huge commit costs the memory of one (see Dispatcher). Nothing is kept after the run.
  bool shared_read = false;
};

// The argument that names a command's repository.
inline constexpr std::string_view kRepositoryArgument = "repoId";

// All commands, sorted by name length and then by bytes.
std::span<const CommandInfo> command_table();

// Index of `name` in command_table(), or -1. Compares exact bytes; allocates nothing.
int find_command(std::string_view name);

}  // namespace sarovel::ipc
