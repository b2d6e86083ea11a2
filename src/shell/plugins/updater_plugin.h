#pragma once
// The page's updater calls over the update service. A check keeps the update on offer under a
// handle (`rid`) that the page passes back; download and install then work on that update
// only. Nothing reaches the program's place on disk unless its minisign signature verified
// against the built-in public key; without a key no installable update is offered, and the
// page falls back to the external download.
//
//   UpdaterPlugin plugin(updater::updater_settings(base, pubkey), "/usr/bin/sarovel");
//   plugin.handle(call);  // "check", "download", "install", "download_and_install"
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "services/desktop/updater.h"
#include "shell/native_windows.h"

namespace sarovel::shell::plugins {

class UpdaterPlugin {
 public:
  // `target` is the file that an install replaces (the running program).
  UpdaterPlugin(updater::UpdaterSettings settings, std::filesystem::path target);

  // Main thread. The network and file work runs on a thread of its own; the answer is posted
  // back to the main loop.
  void handle(PluginCall& call);

 private:
  struct Offer {
    updater::AppUpdateInfo info;
    std::optional<std::filesystem::path> staged;  // a verified package, after "download"
  };
  struct State {
    updater::UpdaterSettings settings;
    std::filesystem::path target;
    std::mutex mu;
    std::map<std::int64_t, Offer> offers;
    std::int64_t next_rid = 1;
  };
  std::shared_ptr<State> state_;
};

}  // namespace sarovel::shell::plugins
