/*
 * Watches repository folders and tells the page when work-tree files or references may have
 * changed. start_repo_watcher puts one watcher per repository id into WatcherState; its deliveries
 * go to on_fs_event, which classifies each path, asks RefsMemory whether the references really
 * moved, and sends the notices. The watcher map is guarded by one lock, while each RefsMemory
 * belongs to a single watcher and has no lock, so it must be filled before that watcher's
 * deliveries begin.
 */
#include "services/desktop/file_watcher.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "services/history/graph_cache.h"
#include "services/repository/git_service.h"

namespace sarovel::file_watcher {

namespace {

// Different spellings of a folder share one memory entry: "/r//.git" becomes "/r/.git". Only the
// text is normalised; symbolic links are not followed.
std::string normal_key(const std::string& git_dir) {
  return std::filesystem::path(git_dir).lexically_normal().string();
}

// The references of the repository in `git_dir` as comparable bytes: the shared references
// fingerprint, plus what it leaves out but a "refs" notice stands for: the branch an unborn
// HEAD names, ORIG_HEAD and MERGE_HEAD. None when the repository can't be opened.
std::optional<std::string> refs_state(const std::string& git_dir) {
  services::ensure_libgit2();
  git_repository* repo = nullptr;
  // NO_SEARCH keeps libgit2 from climbing to a parent folder and reading another repository's
  // references.
  if (git_repository_open_ext(&repo, git_dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::string state = std::to_string(services::compute_refs_fingerprint(repo));
  git_reference* head = nullptr;
  if (git_reference_lookup(&head, repo, "HEAD") == 0) {
    if (const char* target = git_reference_symbolic_target(head)) state += std::string("\n") + target;
    git_reference_free(head);
  } else {
    git_error_clear();
  }
  for (const char* name : {"ORIG_HEAD", "MERGE_HEAD"}) {
    git_oid id;
    // The separator is added even when the reference is missing, so the same id under ORIG_HEAD
    // and under MERGE_HEAD gives different states.
    state += '\n';
    if (git_reference_name_to_id(&id, repo, name) == 0)
      state.append(reinterpret_cast<const char*>(id.id), sizeof id.id);
    else
      git_error_clear();
  }
  git_repository_free(repo);
  return state;
}

}  // namespace

std::optional<std::string> git_dir_of(std::string_view path) {
  std::size_t at = path.find("/.git/");
  if (at == std::string_view::npos) at = path.find("\\.git\\");
  if (at == std::string_view::npos) return std::nullopt;
  // Five characters keep "/.git" without the slash behind it: for "/r/.git/refs/x" the match is at
  // 2 and the first 7 characters are "/r/.git".
  return std::string(path.substr(0, at + 5));
}

void RefsMemory::remember(const std::string& git_dir) {
  auto key = normal_key(git_dir);
  if (auto state = refs_state(key))
    last_[key] = std::move(*state);
  else
    last_.erase(key);
}

bool RefsMemory::changed(const std::string& git_dir) {
  auto key = normal_key(git_dir);
  auto state = refs_state(key);
  auto before = last_.find(key);
  // Compared before the store below, which overwrites the value that `before` points to.
  bool same = state && before != last_.end() && before->second == *state;
  if (state)
    last_[key] = std::move(*state);
  else
    last_.erase(key);
  return !same;
}

Status WatcherState::with_watchers(const std::function<Status(Map&)>& f) {
  // Held while `f` runs, so `f` must not call back into this object: the mutex is not recursive.
  std::lock_guard lock(mu_);
  if (poisoned_) return err(kPoisoned);
  try {
    return f(watchers_);
  } catch (...) {
    // An exception may leave the map half changed, so later calls are refused. An error that `f`
    // returns as a Status does not have this effect.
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
    // Git writes "index.lock" and then renames it to "index"; the final name counts, not the
    // temporary one.
    if (rest.size() >= 5 && rest.compare(rest.size() - 5, 5, ".lock") == 0) return c;
    std::string first = rest.substr(0, rest.find('/'));
    // Staging changes what the work-tree status shows, so the index counts as work tree. Other
    // entries, such as "objects" or "logs", set neither flag.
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
                 const Result<std::vector<platform::WatchEntry>>& delivery, RefsMemory* memory) {
  if (!delivery.ok()) return;
  bool worktree = false, refs = false;
  std::set<std::string> ref_dirs;
  for (const auto& entry : delivery.value()) {
    if (entry.kind == platform::WatchEntry::Kind::Continuing) continue;
    auto c = classify_path(entry.path);
    worktree = worktree || c.worktree;
    refs = refs || c.refs;
    // A set, so that many changed reference files in one git folder cost a single comparison.
    if (c.refs) ref_dirs.insert(git_dir_of(entry.path).value_or(""));
  }
  if (refs && memory) {
    // Every folder is compared, so each one's memory moves on even after a change is found.
    refs = false;
    // The call stands left of `||` because on the right it would be skipped once `refs` is true.
    for (const auto& dir : ref_dirs) refs = memory->changed(dir) || refs;
  }
  if (worktree) emit_repo_fs_changed(app, repo_id, "worktree");
  if (refs) emit_repo_fs_changed(app, repo_id, "refs");
}

Status start_repo_watcher(WatcherState& state, std::shared_ptr<ipc::AppHandle> app, const std::string& repo_id,
                          const std::string& folder) {
  return state.with_watchers([&](WatcherState::Map& watchers) -> Status {
    // This happens under the state's lock, so the delivery handler must never take that lock, or
    // both threads would wait for each other. If a later step fails, the repository is left
    // without a watcher.
    watchers.erase(repo_id);  // stops the old watcher and waits for its thread
    // Noted before the watch starts, so that no reference change after it goes unseen. The
    // delivery thread starts after this, and from then on it alone uses the memory.
    auto memory = std::make_shared<RefsMemory>();
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    memory->remember(root + "/.git");
    auto created = platform::InotifyWatcher::create(
        kDebounce, [app, repo_id, memory](const Result<std::vector<platform::WatchEntry>>& delivery) {
          on_fs_event(*app, repo_id, delivery, memory.get());
        });
    if (!created) return err("Failed to create file watcher: " + created.error());
    auto watcher = std::move(created).value();
    auto watched = watcher->watch_recursive(folder);
    if (!watched) return err("Failed to watch repo path: " + watched.error());
    // Stored only once watching has begun; on an earlier failure the new watcher is destroyed on
    // return.
    watchers[repo_id] = std::move(watcher);
    return {};
  });
}

Status stop_repo_watcher(WatcherState& state, const std::string& repo_id) {
  return state.with_watchers([&](WatcherState::Map& watchers) -> Status {
    // Erasing an unknown id does nothing, so stopping twice succeeds.
    watchers.erase(repo_id);
    return {};
  });
}

}  // namespace sarovel::file_watcher
