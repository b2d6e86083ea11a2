#include "services/file_watcher.h"

#include <algorithm>

namespace sarovel::file_watcher {

Status WatcherState::with_watchers(const std::function<Status(Map&)>& f) {
  std::lock_guard lock(mu_);
  if (poisoned_) return err(kPoisoned);
  try {
    return f(watchers_);
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

bool WatcherState::is_watching(const std::string& repo_id) {
  std::lock_guard lock(mu_);
  return watchers_.count(repo_id) > 0;
}

void WatcherState::poison_for_test() {
  std::lock_guard lock(mu_);
  poisoned_ = true;
}

Classification classify_path(std::string_view path) {
  Classification c;
  std::size_t at = path.find("/.git/");
  if (at == std::string_view::npos) at = path.find("\\.git\\");
  if (at != std::string_view::npos) {
    std::string rest(path.substr(at + 6));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (rest.size() >= 5 && rest.compare(rest.size() - 5, 5, ".lock") == 0) return c;
    std::string first = rest.substr(0, rest.find('/'));
    if (first == "index")
      c.worktree = true;
    else if (first == "HEAD" || first == "refs" || first == "ORIG_HEAD" || first == "MERGE_HEAD" ||
             first == "packed-refs")
      c.refs = true;
    return c;
  }
  auto ends_with = [&](std::string_view tail) {
    return path.size() >= tail.size() && path.substr(path.size() - tail.size()) == tail;
  };
  if (ends_with("/.git") || ends_with("\\.git")) return c;
  c.worktree = true;
  return c;
}

void emit_repo_fs_changed(ipc::AppHandle& app, const std::string& repo_id, const std::string& change_type) {
  try {
    app.emit(kEvent, json::to_json(RepoFsChangedPayload{repo_id, change_type}));
  } catch (...) {
    // A failed send changes nothing.
  }
}

void on_fs_event(ipc::AppHandle& app, const std::string& repo_id,
                 const Result<std::vector<platform::WatchEntry>>& delivery) {
  if (!delivery.ok()) return;
  bool worktree = false, refs = false;
  for (const auto& entry : delivery.value()) {
    if (entry.kind == platform::WatchEntry::Kind::Continuing) continue;
    auto c = classify_path(entry.path);
    worktree = worktree || c.worktree;
    refs = refs || c.refs;
  }
  if (worktree) emit_repo_fs_changed(app, repo_id, "worktree");
  if (refs) emit_repo_fs_changed(app, repo_id, "refs");
}

Status start_repo_watcher(WatcherState& state, std::shared_ptr<ipc::AppHandle> app, const std::string& repo_id,
                          const std::string& folder) {
  return state.with_watchers([&](WatcherState::Map& watchers) -> Status {
    watchers.erase(repo_id);  // stops the old watcher and waits for its thread
    auto created = platform::InotifyWatcher::create(
        kDebounce, [app, repo_id](const Result<std::vector<platform::WatchEntry>>& delivery) {
          on_fs_event(*app, repo_id, delivery);
        });
    if (!created) return err("Failed to create file watcher: " + created.error());
    auto watcher = std::move(created).value();
    auto watched = watcher->watch_recursive(folder);
    if (!watched) return err("Failed to watch repo path: " + watched.error());
    watchers[repo_id] = std::move(watcher);
    return {};
  });
}

Status stop_repo_watcher(WatcherState& state, const std::string& repo_id) {
  return state.with_watchers([&](WatcherState::Map& watchers) -> Status {
    watchers.erase(repo_id);
    return {};
  });
}

}  // namespace sarovel::file_watcher
