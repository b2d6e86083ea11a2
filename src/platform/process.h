#pragma once
// The one way this program starts other programs.
//
// A program starts from an argument vector, never through a shell. Its standard output and
// standard error are drained together, so neither pipe can fill up and stall the other. Every
// descriptor we open is close-on-exec and the child closes anything else above 2 before exec,
// so no repository file, socket or pipe of ours leaks into it. The child leads a process group
// of its own: a time-out or a cancellation reaches whatever it started, too, and so does the
// end of the program (the group is in its record, child_groups.h, while the run lasts). Every
// child is reaped, whatever happens.
//
// The caller's thread blocks for the whole run; output callbacks run on that thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/result.h"

namespace sarovel::platform {

struct ProcessOptions {
  // Folder the program starts in; the current one when absent.
  std::optional<std::filesystem::path> cwd;

  // The child's environment: a copy of ours (or nothing, with clear_env), then `unset_env`
  // removed, then the LC_ALL/LANG of `parse_output`, then `set_env` applied in order (a later
  // entry for the same name wins).
  bool clear_env = false;
  std::vector<std::string> unset_env;
  std::vector<std::pair<std::string, std::string>> set_env;

  // The program's output is going to be parsed: run it in the C locale so that its messages
  // and formats do not follow the user's language.
  bool parse_output = false;

  // Standard input: /dev/null when absent, otherwise a pipe fed with this text and then
  // closed. A child that stops reading early is not an error.
  std::optional<std::string> stdin_data;

  // Standard output and error go to /dev/null instead of pipes. For programs that leave a
  // background copy of themselves holding their output open (clipboard owners such as xclip),
  // whose run would otherwise last until every such copy ends.
  bool discard_output = false;

  // The program gets a session of its own, so it has no controlling terminal: whatever it
  // starts that wants to talk to a terminal (an editor, a pass-phrase prompt) fails at once
  // instead of waiting on ours.
  bool new_session = false;

  // Every run ends: when the limit passes, the process group gets SIGTERM and, after
  // `kill_grace`, SIGKILL; the result says timed_out.
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
  std::chrono::milliseconds kill_grace{std::chrono::seconds(2)};

  // Set to true from any thread to stop the run the same way; the result says cancelled.
  const std::atomic<bool>* cancel = nullptr;

  // Each chunk of output as it arrives (for progress), whether or not it is still stored.
  std::function<void(std::string_view)> on_stdout;
  std::function<void(std::string_view)> on_stderr;

  // Bytes kept of each stream; the rest is read (so the child never blocks) but dropped.
  std::size_t max_output = std::size_t{256} << 20;

  ProcessOptions& set(std::string name, std::string value) {
    set_env.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  ProcessOptions& unset(std::string name) {
    unset_env.push_back(std::move(name));
    return *this;
  }
};

struct ProcessResult {
  int exit_code = -1;  // the exit status; -1 when the program ended by a signal
  int signal = 0;      // the signal that ended it, 0 when it exited
  bool timed_out = false;
  bool cancelled = false;
  bool truncated = false;  // output went beyond max_output and was cut
  std::string out;
  std::string err;

  bool success() const { return exit_code == 0 && signal == 0 && !timed_out && !cancelled; }
};

// Runs the program and waits for it. The error cases are those where it could not be started:
// the program is not found or not executable, the folder can't be entered, the OS refused a
// pipe or a new process. Their texts read "failed to start {program}: {I/O error text}" (with
// " in {folder}" after the program when the folder was the problem). `start_errno`, when
// given, receives the OS error number of such a failure, for callers with texts of their own.
Result<ProcessResult> run_process(const std::vector<std::string>& argv,
                                  const ProcessOptions& options = {}, int* start_errno = nullptr);

// Starts a program for the user (a file manager, an editor, a terminal) and lets it go: it
// gets a session of its own, /dev/null for its standard streams, and is never waited for,
// and no zombie stays behind. Only `cwd`, the environment and `parse_output` of the options
// apply. Fails as run_process does when it can't be started.
Status spawn_detached(const std::vector<std::string>& argv, const ProcessOptions& options = {},
                      int* start_errno = nullptr);

// The executable that `name` names: a name with a slash is taken as it is, one without is
// looked up on $PATH; nullopt unless it is an executable file. Empty and relative $PATH
// entries are skipped, so a program is never picked up from whatever folder we happen to be
// in (a repository could plant one there).
std::optional<std::string> find_program(std::string_view name);

}  // namespace sarovel::platform
