#pragma once
// The process groups of this program's children that are still running, so that none of them
// outlives the program.
//
// Every child the program waits for (a git run, a terminal's shell) leads a group of its own and
// is recorded here from the moment it starts until just before it is reaped: while its leader
// is unreaped the group's number cannot be given to another process, so a signal sent to a
// recorded group never reaches a stranger. Programs started for the user and let go
// (spawn_detached) are not recorded: they are the user's.
//
// When the program ends, end_all() asks every recorded group to go (SIGTERM for a run; SIGHUP
// for a terminal's shell, as a terminal that closes does, since an interactive shell ignores
// SIGTERM), and kills what is still there after a grace period. From then on a new child is
// refused, so nothing started in the last moments is left behind either.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace sarovel::platform {

class ChildGroups {
 public:
  enum class Kind { Run, Terminal };

  ChildGroups() = default;
  ChildGroups(const ChildGroups&) = delete;
  ChildGroups& operator=(const ChildGroups&) = delete;

  // Records the group that `leader` leads (its id is the leader's pid). False once end_all()
  // has begun: the caller then ends the group itself, at once.
  bool add(pid_t leader, Kind kind);
  // Called before the leader is reaped.
  void remove(pid_t leader);
  // Groups recorded now.
  std::size_t live() const;

  // Sends every recorded group its first signal (and SIGCONT, so that a stopped one can act on
  // it), waits until they are all gone or `grace` has passed, then sends SIGKILL to those still
  // recorded. Unless `refuse_new` is false (a test that goes on starting programs), new groups
  // are refused from its start on. Safe to call from several threads at once.
  void end_all(std::chrono::milliseconds grace, bool refuse_new = true);

 private:
  mutable std::mutex mu_;
  std::condition_variable gone_;
  std::unordered_map<pid_t, Kind> groups_;
  bool ending_ = false;
};

// The program's own record, used by the process runner and the terminal. It is never
// destroyed, so a thread may still use it while the process exits.
ChildGroups& child_groups();

}  // namespace sarovel::platform
