#pragma once
// The terminal sessions by session id, behind one lock. Created empty at start-up.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sarovel::services {

class TerminalSession;  // one pseudo-terminal with its shell

struct TerminalState {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<TerminalSession>> sessions;
};

inline std::shared_ptr<TerminalState> create_terminal_state() { return std::make_shared<TerminalState>(); }

}  // namespace sarovel::services
