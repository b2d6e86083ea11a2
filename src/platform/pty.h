#pragma once
// An interactive program in a pseudo-terminal of its own.
//
// The child becomes the leader of a new session with the pseudo-terminal as its controlling
// terminal, so ending it means signalling its process group. Every child is reaped by a small
// thread of its own, whichever way it ends; nothing here leaves zombies behind. Until then its
// group is in the program's record of live children (child_groups.h): the session is the
// user's and has no time limit, but it ends when the program does.
//
// Readers and writers block only in poll() together with a wake-up descriptor, so `stop()` lets
// any thread waiting on the terminal go at once, even when the child holds the terminal open.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"

namespace sarovel::platform {

struct PtyOptions {
  std::string program;             // an absolute path, or a name looked up on PATH
  std::vector<std::string> args;   // argv[1..]
  std::string cwd;                 // the child's working folder
  std::vector<std::string> env;    // the whole environment, as "NAME=value"
  uint16_t rows = 24;
  uint16_t cols = 80;
};

// The shell for interactive sessions: $SHELL, else the user's shell from the password
// database, else /bin/sh.
std::string default_shell();

// The current environment with `name` set to `value` (replacing any earlier value).
std::vector<std::string> environment_with(std::string_view name, std::string_view value);

class PtyProcess {
 public:
  enum class ReadStatus { Data, End, Stopped };
  struct ReadResult {
    ReadStatus status;
    std::size_t count = 0;
    int error = 0;  // errno of a failed read, 0 for an orderly end
  };

  // Opens the pair, starts the program on the slave side and closes the slave in this process.
  static Result<std::shared_ptr<PtyProcess>> spawn(const PtyOptions& options);

  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for output. End: the terminal reported the end of output (EIO once every slave
  // descriptor is closed, or another read error). Stopped: `stop()` was called.
  ReadResult read_some(char* buffer, std::size_t size);

  // Writes every byte unless `stop()` comes first; the error text is the system's.
  Status write_all(std::string_view data);

  Status resize(uint16_t rows, uint16_t cols);

  // Wakes every reader and writer for good.
  void stop();

  // Ends the child's process group: SIGHUP at once, SIGKILL when it is still there after the
  // grace period. Returns at once; the reaper thread does the waiting.
  void terminate();

  // True once the child has been reaped.
  bool reaped() const;

 private:
  struct Reaper;
  PtyProcess() = default;

  int master_ = -1;
  int wake_ = -1;  // eventfd, readable once stop() was called
  pid_t pid_ = -1;
  std::shared_ptr<Reaper> reaper_;
};

}  // namespace sarovel::platform
