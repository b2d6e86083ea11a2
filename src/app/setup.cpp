#include "app/setup.h"

#include "commands/history/read_fingerprint.h"
#include "db/database.h"
#include "ipc/dispatcher.h"
#include "migration/migration.h"
#include "platform/memory.h"
#include "platform/private_temp.h"
#include "platform/paths.h"
#include "services/desktop/file_watcher.h"
#include "services/desktop/terminal.h"
#include "services/history/graph_cache.h"
#include "services/repository/undo_service.h"
#include "services/system_git/git_config_file.h"

namespace sarovel::app {

void watch_memory(ipc::Dispatcher& dispatcher, ipc::ManagedState& state) {
  dispatcher.set_reply_observer([](std::size_t bytes) { platform::note_reply(bytes); });
  commands::keep_long_reads(dispatcher, state);
}

Result<std::filesystem::path> resolve_data_dir() {
  auto dir = platform::app_data_dir();
  if (!dir.ok()) return Err{"Could not get data directory: " + dir.error()};
  return std::move(*dir);
}

Result<std::shared_ptr<AppReadyFlag>> manage_state(ipc::ManagedState& state,
                                                   const std::filesystem::path& data_dir) {
  if (auto s = git_config::make_settings_private(); !s)
    return Err{"Could not make the settings folder private: " + s.error()};
  state.manage<migration::MigrationResult>(
      "result", std::make_shared<migration::MigrationResult>(migration::run_migration(data_dir)));
  auto db = db::Database::open(data_dir);
  if (!db.ok()) return Err{"Could not initialize the database: " + db.error()};
  state.manage<db::Database>("db", std::move(*db));
  state.manage<services::UndoService>("undoService", std::make_shared<services::UndoService>());
  state.manage<file_watcher::WatcherState>("watcher",
                                           std::make_shared<file_watcher::WatcherState>());
  state.manage<services::RepoCache>("cache", std::make_shared<services::RepoCache>());
  state.manage<terminal::TerminalState>("terminal", terminal::create_terminal_state());
  auto ready = std::make_shared<AppReadyFlag>();
  state.manage<AppReadyFlag>("appReady", ready);
  return ready;
}

Status setup_hook(ipc::ManagedState& state, std::shared_ptr<WindowHost> windows) {
  // What a killed run of the program left in the temporary folder goes first.
  platform::sweep_private_temp_dirs();
  auto dir = resolve_data_dir();
  if (!dir.ok()) return dir.take_error();
  auto ready = manage_state(state, *dir);
  if (!ready.ok()) return ready.take_error();
  return start_splash_thread(std::move(windows), std::move(*ready));
}

}  // namespace sarovel::app
