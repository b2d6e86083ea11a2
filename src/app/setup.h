#pragma once
// The setup step: runs once, before the first request is served. Resolves the data folder,
// imports the former product's data, opens the store, puts every shared value under
// management and starts the splash hand-over.
#include <filesystem>
#include <memory>

#include "app/app_ready.h"
#include "ipc/result.h"
#include "ipc/state.h"

namespace sarovel::ipc {
class Dispatcher;
}

namespace sarovel::app {

// The work behind a reply leaves freed heap behind: the dispatcher's replies are told to the
// allocator's trimming (platform/memory.h). Long history reads are given again while their
// repository's references stay the same.
void watch_memory(ipc::Dispatcher& dispatcher, ipc::ManagedState& state);

// The application-data folder; "Could not get data directory: …" when there is none.
Result<std::filesystem::path> resolve_data_dir();

// Steps 2 to 8 on a given folder: the import, the store, then every managed value in its
// order. Gives the flag's second reference. "Could not initialize the database: …" when the
// store cannot be opened (the data folder included: it is made, or narrowed to, 0700);
// nothing after it is put under management then. Before them, the settings folder of an older
// start is narrowed the same way ("Could not make the settings folder private: …").
Result<std::shared_ptr<AppReadyFlag>> manage_state(ipc::ManagedState& state,
                                                   const std::filesystem::path& data_dir);

// The whole step. An error is fatal: start-up stops with its text.
Status setup_hook(ipc::ManagedState& state, std::shared_ptr<WindowHost> windows);

}  // namespace sarovel::app
