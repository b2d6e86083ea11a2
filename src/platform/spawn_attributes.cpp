#include "platform/spawn_attributes.h"

#include <signal.h>

#include <cstring>

namespace sarovel::platform {

SpawnAttributes::SpawnAttributes(Group group) {
  if ((error_ = posix_spawnattr_init(&attr_)) != 0) return;
  attr_ready_ = true;
  if ((error_ = posix_spawn_file_actions_init(&actions_)) != 0) return;
  actions_ready_ = true;

  // The C library's own two signals (32 and 33) too: sigfillset leaves them out, and glibc's
  // child ignores those that this set does not name, which exec would hand on to the program.
  // The set is a bit mask, so all bits set is every signal.
  sigset_t all, none;
  std::memset(&all, 0xff, sizeof all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // A session of its own also leads a group of its own (its id is the child's), so a signal
  // to the group still reaches everything it started.
  if (group == Group::NewSession)
    flags |= POSIX_SPAWN_SETSID;
  else if (group == Group::Own)
    flags |= POSIX_SPAWN_SETPGROUP;
  if ((error_ = posix_spawnattr_setsigdefault(&attr_, &all)) != 0 ||
      (error_ = posix_spawnattr_setsigmask(&attr_, &none)) != 0 ||
      (error_ = posix_spawnattr_setpgroup(&attr_, 0)) != 0 ||
      (error_ = posix_spawnattr_setflags(&attr_, flags)) != 0)
    return;
}

SpawnAttributes::~SpawnAttributes() {
  if (actions_ready_) posix_spawn_file_actions_destroy(&actions_);
  if (attr_ready_) posix_spawnattr_destroy(&attr_);
}

void SpawnAttributes::open(int fd, const char* path, int flags) {
  if (error_ == 0) error_ = posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0);
}

void SpawnAttributes::dup2(int from, int to) {
  if (error_ == 0) error_ = posix_spawn_file_actions_adddup2(&actions_, from, to);
}

void SpawnAttributes::chdir(const char* dir) {
  if (error_ == 0) error_ = posix_spawn_file_actions_addchdir_np(&actions_, dir);
}

void SpawnAttributes::close_from(int fd) {
  if (error_ == 0) error_ = posix_spawn_file_actions_addclosefrom_np(&actions_, fd);
}

int SpawnAttributes::spawn(pid_t* pid, const char* path, char* const* argv,
                           char* const* envp) const {
  if (error_ != 0) return error_;
  return posix_spawn(pid, path, &actions_, &attr_, argv, envp);
}

}  // namespace sarovel::platform
