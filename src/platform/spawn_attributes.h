#pragma once
// The attributes and file actions of one posix_spawn, shared by the process runner and the
// terminal: every signal back to its default disposition and nothing blocked (handlers and
// ignored signals are ours, not the program's: SIGPIPE in particular must kill a program writing
// to a closed pipe, as it expects), then the group or session asked for. The steps that follow
// are added in the order the child takes them; after the first that fails none is added, and
// error() holds its errno.
#include <spawn.h>
#include <sys/types.h>

namespace sarovel::platform {

class SpawnAttributes {
 public:
  enum class Group { Inherit, Own, NewSession };

  explicit SpawnAttributes(Group group);
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes();

  void open(int fd, const char* path, int flags);
  void dup2(int from, int to);
  void chdir(const char* dir);
  // Closes everything of ours from `fd` up, whether or not it was opened close-on-exec.
  void close_from(int fd);

  int error() const { return error_; }

  // glibc starts the child on our memory (CLONE_VM | CLONE_VFORK) and returns once it has
  // exec'd or failed, with that failure's errno (the failed child already reaped). Nothing of
  // this process is copied, however large it is, and no allocator lock is taken, so other
  // threads go on while it starts. A failed setup step is answered without starting anything.
  int spawn(pid_t* pid, const char* path, char* const* argv, char* const* envp) const;

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attr_ready_ = false;
  bool actions_ready_ = false;
  int error_ = 0;
};

}  // namespace sarovel::platform
