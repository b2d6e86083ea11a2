#pragma once
// The running file watchers by repository id, behind one lock. Created empty at start-up.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sarovel::services {

class RepoWatcher;  // the watcher of one repository

struct WatcherState {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<RepoWatcher>> watchers;
};

}  // namespace sarovel::services
