// Terminal panel commands: one shell per session id.
#include "app/command_families.h"
#include "db/database.h"
#include "services/desktop/terminal.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace terminal = sarovel::terminal;

// The application handle lives as long as the program; the reader threads only borrow it.
std::shared_ptr<ipc::AppHandle> borrowed(ipc::AppHandle& app) {
  return std::shared_ptr<ipc::AppHandle>(std::shared_ptr<void>(), &app);
}

void register_terminal(ipc::Registry& r) {
  r.sync("spawn_terminal", [](Call& c) -> Outcome {
    auto& db = c.state<sarovel::db::Database>("db");
    auto state = c.state_ptr<terminal::TerminalState>("terminal");
    auto session_id = c.arg<std::string>("sessionId");
    auto repo_id = c.arg<std::string>("repoId");
    auto cols = c.arg<uint16_t>("cols");
    auto rows = c.arg<uint16_t>("rows");
    auto repo = db.get_repository(repo_id);
    if (!repo) return ipc::fail(repo.error());
    if (!repo.value()) return ipc::fail("Repository not found");
    if (terminal::terminal_session_exists(*state, session_id)) {
      auto ignored = terminal::kill_terminal(*state, session_id);
      (void)ignored;
    }
    auto spawned = terminal::spawn_pty_session(state, session_id, repo.value()->path, cols, rows, borrowed(c.app()));
    if (!spawned) return ipc::fail(spawned.error());
    return ipc::ok(true);
  });

  r.sync("write_terminal", [](Call& c) -> Outcome {
    auto& state = c.state<terminal::TerminalState>("terminal");
    auto session_id = c.arg<std::string>("sessionId");
    auto data = c.arg<std::string>("data");
    return ipc::reply(terminal::write_terminal(state, session_id, data));
  });

  r.sync("resize_terminal", [](Call& c) -> Outcome {
    auto& state = c.state<terminal::TerminalState>("terminal");
    auto session_id = c.arg<std::string>("sessionId");
    auto cols = c.arg<uint16_t>("cols");
    auto rows = c.arg<uint16_t>("rows");
    return ipc::reply(terminal::resize_terminal(state, session_id, cols, rows));
  });

  r.sync("kill_terminal", [](Call& c) -> Outcome {
    auto& state = c.state<terminal::TerminalState>("terminal");
    auto session_id = c.arg<std::string>("sessionId");
    return ipc::reply(terminal::kill_terminal(state, session_id));
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_terminal)
