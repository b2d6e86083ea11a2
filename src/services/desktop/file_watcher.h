#pragma once
// The repository file watcher: turns file-system activity in an open repository into at most
// two notices per batch, "worktree" and "refs", sent to the page as "repo-fs-changed". Batches
// come at most once per kDebounce, so a long burst gives one notice of each kind per interval
// while it lasts and a last one after it ends.
//
// Managed state: `WatcherState` under the key "watcher", created empty:
//   state.manage<file_watcher::WatcherState>("watcher",
//                                            std::make_shared<file_watcher::WatcherState>());
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/json.h"
#include "ipc/result.h"
#include "ipc/state.h"
#include "platform/inotify_watcher.h"

namespace sarovel::file_watcher {

inline constexpr const char* kEvent = "repo-fs-changed";
inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
inline constexpr std::chrono::milliseconds kDebounce{500};

struct RepoFsChangedPayload {
  std::string repo_id;
  std::string change_type;
};

// The running watchers by repository id, behind one lock; broken once a holder threw.
class WatcherState {
 public:
  using Map = std::map<std::string, std::unique_ptr<platform::InotifyWatcher>>;
  Status with_watchers(const std::function<Status(Map&)>& f);
  bool is_watching(const std::string& repo_id);
  void poison_for_test();

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  Map watchers_;
};

// Replaces the repository's watcher by a new one on `folder`. `app` must outlive the watcher.
Status start_repo_watcher(WatcherState& state, std::shared_ptr<ipc::AppHandle> app,
                          const std::string& repo_id, const std::string& folder);
Status stop_repo_watcher(WatcherState& state, const std::string& repo_id);

// What one settled path means: {worktree, refs}.
struct Classification {
  bool worktree = false;
  bool refs = false;
};
Classification classify_path(std::string_view path);

// The git folder that a path inside one belongs to ("/r/.git" for "/r/.git/refs/x"), or none.
std::optional<std::string> git_dir_of(std::string_view path);

// The last references state seen per git folder, so that a rewrite of ref files that leaves
// every reference where it was (git gc packing loose refs) is not reported as "refs". Owned
// by one watcher and used only by its delivery thread once that runs.
class RefsMemory {
 public:
  // Notes the current state of `git_dir`.
  void remember(const std::string& git_dir);
  // Whether the references of `git_dir` differ from the state last noted, and notes the new
  // one. A state that can't be read, now or before, counts as a change.
  bool changed(const std::string& git_dir);

 private:
  std::map<std::string, std::string> last_;
};

// The handler of one delivery. With `refs`, "refs" is sent only when the references of a
// git folder named in the batch really changed.
void on_fs_event(ipc::AppHandle& app, const std::string& repo_id,
                 const Result<std::vector<platform::WatchEntry>>& delivery,
                 RefsMemory* refs = nullptr);

void emit_repo_fs_changed(ipc::AppHandle& app, const std::string& repo_id,
                          const std::string& change_type);

}  // namespace sarovel::file_watcher

SAROVEL_RECORD_NAMED(sarovel::file_watcher::RepoFsChangedPayload, "RepoFsChangedPayload",
                     SAROVEL_FIELD(repo_id), SAROVEL_FIELD(change_type))
