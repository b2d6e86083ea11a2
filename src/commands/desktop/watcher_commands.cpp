// Repository file watcher commands.
#include "app/command_families.h"
#include "db/database.h"
#include "services/desktop/file_watcher.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace file_watcher = sarovel::file_watcher;

// The application handle lives as long as the program; the watchers only borrow it.
std::shared_ptr<ipc::AppHandle> borrowed(ipc::AppHandle& app) {
  return std::shared_ptr<ipc::AppHandle>(std::shared_ptr<void>(), &app);
}

void register_watcher(ipc::Registry& r) {
  r.sync("start_file_watcher", [](Call& c) -> Outcome {
    auto& db = c.state<sarovel::db::Database>("db");
    auto& state = c.state<file_watcher::WatcherState>("watcher");
    auto repo_id = c.arg<std::string>("repoId");
    auto repo = db.get_repository(repo_id);
    if (!repo) return ipc::fail(repo.error());
    if (!repo.value()) return ipc::fail("Repository not found");
    return ipc::reply(file_watcher::start_repo_watcher(state, borrowed(c.app()), repo_id, repo.value()->path));
  });

  r.sync("stop_file_watcher", [](Call& c) -> Outcome {
    auto& state = c.state<file_watcher::WatcherState>("watcher");
    auto repo_id = c.arg<std::string>("repoId");
    return ipc::reply(file_watcher::stop_repo_watcher(state, repo_id));
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_watcher)
