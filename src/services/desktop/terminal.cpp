#include "services/desktop/terminal.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "ipc/json.h"
#include "platform/pty.h"

namespace sarovel::terminal {

namespace {

std::atomic<uint64_t> g_next_generation{1};

// Input waiting for the shell, written by the session's writer thread.
struct InputQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> items;
  bool closed = false;
  std::string failure;  // the first failed write, reported by the next write_terminal
};

void writer_loop(std::shared_ptr<InputQueue> queue, std::shared_ptr<platform::PtyProcess> pty) {
  while (true) {
    std::string item;
    {
      std::unique_lock lock(queue->mu);
      queue->cv.wait(lock, [&] { return queue->closed || !queue->items.empty(); });
      if (queue->closed) return;
      item = std::move(queue->items.front());
      queue->items.pop_front();
    }
    auto r = pty->write_all(item);
    if (!r.ok()) {
      std::lock_guard lock(queue->mu);
      if (queue->failure.empty()) queue->failure = r.error();
      queue->items.clear();
    }
  }
}

}  // namespace

// What the map holds per session, released in this order: the writer, the child, the master
// (the pseudo-terminal itself closes once the reader thread lets go of it too).
class TerminalSession {
 public:
  TerminalSession(uint64_t generation, std::shared_ptr<InputQueue> writer, std::shared_ptr<platform::PtyProcess> pty)
      : generation_(generation), writer_(std::move(writer)), pty_(std::move(pty)) {}
  ~TerminalSession() {
    {
      std::lock_guard lock(writer_->mu);
      writer_->closed = true;
      writer_->items.clear();
    }
    writer_->cv.notify_all();
    pty_->terminate();
    pty_->stop();
  }
  uint64_t generation() const { return generation_; }
  InputQueue& writer() { return *writer_; }
  platform::PtyProcess& pty() { return *pty_; }

 private:
  uint64_t generation_;
  std::shared_ptr<InputQueue> writer_;
  std::shared_ptr<platform::PtyProcess> pty_;
};

void reader_started(TerminalState& state) {
  std::lock_guard lock(state.readers_mu_);
  ++state.readers_;
}

void reader_ended(TerminalState& state) {
  {
    std::lock_guard lock(state.readers_mu_);
    --state.readers_;
  }
  state.readers_cv_.notify_all();
}

TerminalState::~TerminalState() = default;

Status TerminalState::with_sessions(
    const std::function<Status(std::map<std::string, std::shared_ptr<TerminalSession>>&)>& f) {
  std::lock_guard lock(mu_);
  if (poisoned_) return err(kLockPoisoned);
  try {
    return f(sessions_);
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

int TerminalState::session_pid(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? 0 : static_cast<int>(it->second->pty().pid());
}

bool TerminalState::wait_for_readers(int timeout_ms) {
  std::unique_lock lock(readers_mu_);
  return readers_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return readers_ == 0; });
}

int TerminalState::reader_count() {
  std::lock_guard lock(readers_mu_);
  return readers_;
}

void TerminalState::poison_for_test() {
  std::lock_guard lock(mu_);
  poisoned_ = true;
}

std::shared_ptr<TerminalState> create_terminal_state() { return std::make_shared<TerminalState>(); }

bool terminal_session_exists(TerminalState& state, const std::string& session_id) {
  bool found = false;
  auto r = state.with_sessions([&](auto& sessions) -> Status {
    found = sessions.count(session_id) > 0;
    return {};
  });
  return r.ok() && found;
}

std::size_t incomplete_utf8_tail(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    auto b = static_cast<unsigned char>(s[s.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

namespace {

void reader_loop(std::string session_id, uint64_t generation, std::shared_ptr<platform::PtyProcess> pty,
                 std::shared_ptr<ipc::AppHandle> app, std::shared_ptr<TerminalState> state) {
  const std::string event = "terminal-data-" + session_id;
  std::vector<char> buffer(4096);
  std::string pending;  // the start of a character whose other bytes are still to come
  while (true) {
    auto r = pty->read_some(buffer.data(), buffer.size());
    if (r.status != platform::PtyProcess::ReadStatus::Data) break;
    std::string chunk = std::move(pending);
    pending.clear();
    chunk.append(buffer.data(), r.count);
    std::size_t tail = incomplete_utf8_tail(chunk);
    if (tail > 0) {
      pending = chunk.substr(chunk.size() - tail);
      chunk.resize(chunk.size() - tail);
    }
    if (chunk.empty()) continue;
    try {
      app->emit(event, json::to_json(chunk));
    } catch (...) {
      // A failed send is not the session's end.
    }
  }
  if (!pending.empty()) {
    try {
      app->emit(event, json::to_json(pending));
    } catch (...) {
    }
  }
  // The session may have been replaced under the same id meanwhile; only our own goes.
  std::shared_ptr<TerminalSession> released;
  try {
    auto ignored = state->with_sessions([&](auto& sessions) -> Status {
      auto it = sessions.find(session_id);
      if (it != sessions.end() && it->second->generation() == generation) {
        released = std::move(it->second);
        sessions.erase(it);
        released.reset();
      }
      return {};
    });
    (void)ignored;
  } catch (...) {
  }
  pty.reset();
  reader_ended(*state);
}

}  // namespace

Status spawn_pty_session(const std::shared_ptr<TerminalState>& state, const std::string& session_id,
                         const std::string& cwd, uint16_t cols, uint16_t rows,
                         std::shared_ptr<ipc::AppHandle> app) {
  platform::PtyOptions options;
  options.program = platform::default_shell();
  options.cwd = cwd;
  options.env = platform::environment_with("TERM", "xterm-256color");
  options.rows = rows;
  options.cols = cols;
  auto spawned = platform::PtyProcess::spawn(options);
  if (!spawned.ok()) return err("Failed to spawn shell: " + spawned.error());
  std::shared_ptr<platform::PtyProcess> pty = std::move(spawned).value();

  auto queue = std::make_shared<InputQueue>();
  uint64_t generation = g_next_generation.fetch_add(1);
  auto session = std::make_shared<TerminalSession>(generation, queue, pty);
  try {
    std::thread(writer_loop, queue, pty).detach();
  } catch (const std::system_error& e) {
    return err(std::string("Failed to get PTY writer: ") + e.what());
  }
  reader_started(*state);
  try {
    std::thread(reader_loop, session_id, generation, pty, std::move(app), state).detach();
  } catch (const std::system_error& e) {
    reader_ended(*state);
    return err(std::string("Failed to get PTY reader: ") + e.what());
  }

  std::shared_ptr<TerminalSession> replaced;
  Status registered = state->with_sessions([&](auto& sessions) -> Status {
    auto& slot = sessions[session_id];
    replaced = std::move(slot);
    slot = session;
    replaced.reset();
    return {};
  });
  // When the lock is broken, `session` goes out of scope here and ends the new shell.
  return registered;
}

Status write_terminal(TerminalState& state, const std::string& session_id, std::string_view data) {
  return state.with_sessions([&](auto& sessions) -> Status {
    auto it = sessions.find(session_id);
    if (it == sessions.end()) return err("Terminal session not found");
    auto& queue = it->second->writer();
    {
      std::lock_guard lock(queue.mu);
      if (!queue.failure.empty()) return err("Write failed: " + queue.failure);
      if (data.empty()) return {};
      queue.items.emplace_back(data);
    }
    queue.cv.notify_one();
    return {};
  });
}

Status resize_terminal(TerminalState& state, const std::string& session_id, uint16_t cols, uint16_t rows) {
  return state.with_sessions([&](auto& sessions) -> Status {
    auto it = sessions.find(session_id);
    if (it == sessions.end()) return err("Terminal session not found");
    auto r = it->second->pty().resize(rows, cols);
    if (!r.ok()) return err("Resize failed: " + r.error());
    return {};
  });
}

Status kill_terminal(TerminalState& state, const std::string& session_id) {
  return state.with_sessions([&](auto& sessions) -> Status {
    auto it = sessions.find(session_id);
    if (it != sessions.end()) sessions.erase(it);
    return {};
  });
}

}  // namespace sarovel::terminal
