#pragma once
// Terminal sessions of the page's terminal panel: an interactive shell per session id, in a
// pseudo-terminal whose output goes to the page as "terminal-data-{id}" events.
//
// Managed state: `TerminalState` under the key "terminal", made by create_terminal_state():
//   state.manage<terminal::TerminalState>("terminal", terminal::create_terminal_state());
//
// Per session there are three threads of its own: the reader (forwards output, removes the
// session when the output ends), the writer (drains the input queue, so a shell that does not
// read never holds up the command thread) and the reaper of the child (platform/pty).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ipc/result.h"
#include "ipc/state.h"

namespace sarovel::platform {
class PtyProcess;
}

namespace sarovel::terminal {

inline constexpr const char* kLockPoisoned = "Lock poisoned";

class TerminalSession;

// The lock-guarded map from session id to session. The lock counts as broken once a holder
// failed (threw) while holding it.
class TerminalState {
 public:
  TerminalState() = default;
  TerminalState(const TerminalState&) = delete;
  TerminalState& operator=(const TerminalState&) = delete;
  ~TerminalState();

  // Runs `f` with the map under the lock; "Lock poisoned" when the lock is broken. An exception
  // from `f` breaks the lock and goes on.
  Status with_sessions(const std::function<Status(std::map<std::string, std::shared_ptr<TerminalSession>>&)>& f);

  // The shell's process id of a live session, 0 when there is none (tests and diagnostics).
  int session_pid(const std::string& id);

  // Waits until every reader thread has ended or `timeout_ms` passed; true when none is left.
  bool wait_for_readers(int timeout_ms);
  int reader_count();

  // For tests of the broken-lock answers.
  void poison_for_test();

 private:
  friend void reader_started(TerminalState&);
  friend void reader_ended(TerminalState&);
  std::mutex mu_;
  bool poisoned_ = false;
  std::map<std::string, std::shared_ptr<TerminalSession>> sessions_;
  std::mutex readers_mu_;
  std::condition_variable readers_cv_;
  int readers_ = 0;
};

std::shared_ptr<TerminalState> create_terminal_state();

bool terminal_session_exists(TerminalState& state, const std::string& session_id);

// Opens the pseudo-terminal, starts the shell in `cwd` and its threads, and registers the
// session under `session_id` (a session already there is ended). `app` must outlive the
// session's reader thread.
Status spawn_pty_session(const std::shared_ptr<TerminalState>& state, const std::string& session_id,
                         const std::string& cwd, uint16_t cols, uint16_t rows,
                         std::shared_ptr<ipc::AppHandle> app);

// Queues `data` for the session's writer thread; returns without waiting for the shell. A write
// that failed earlier in the session is reported here as "Write failed: {}".
Status write_terminal(TerminalState& state, const std::string& session_id, std::string_view data);

Status resize_terminal(TerminalState& state, const std::string& session_id, uint16_t cols, uint16_t rows);

// Ends the session, if there is one: its shell's process group gets SIGHUP, then SIGKILL.
Status kill_terminal(TerminalState& state, const std::string& session_id);

// How many trailing bytes of `s` begin a UTF-8 sequence that the next read may complete.
std::size_t incomplete_utf8_tail(std::string_view s);

}  // namespace sarovel::terminal
