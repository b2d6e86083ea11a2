/*
 * Reports the state of a repository's submodules through libgit2 and registers one in the
 * configuration. list_submodules gathers the names, has describe fill in an entry for each, and
 * leaves the costly work tree scans to mark_dirty, which runs them in parallel.
 * added_submodule_info uses the same describe but sets the state to clean without a scan. The
 * repository handle stays the caller's; submodule and repository handles opened here are released
 * by their Owned wrappers.
 */
#include "services/remotes/submodules.h"

#include <git2.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "services/remotes/page_values.h"
#include "services/repository/git_service_internal.h"
#include "services/system_git/git_executable.h"

namespace sarovel::services {

namespace {

using Repo = Owned<git_repository, git_repository_free>;
using Submodule = Owned<git_submodule, git_submodule_free>;

// libgit2's text as the error mapping writes it, with its class and code.
std::string last_error_text(int rc) { return git_error_text(rc); }

// A name or URL that is not UTF-8 cannot be shown or sent back faithfully.
std::string valid_or_empty(const char* s) {
  if (!s) return {};
  std::string text(s);
  // The lossy conversion leaves valid UTF-8 unchanged, so any difference means the original was
  // invalid.
  return git_executable::lossy_utf8(text) == text ? text : std::string{};
}

std::string lossy(const char* s) { return s ? git_executable::lossy_utf8(s) : std::string{}; }

// libgit2 gives a null id when the submodule has no entry in the index; both forms are then none.
std::pair<std::optional<std::string>, std::optional<std::string>> ids(const git_oid* oid) {
  if (!oid) return {};
  std::string hex = oid_hex(oid);
  return {hex, hex.substr(0, 7)};
}

// Whether the submodule's own work tree holds anything `git status` would list there.
bool has_changes(git_repository* sub) {
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  // The callback returns 1 to stop at the first entry, and libgit2 passes that value back, so one
  // change is enough. A result of 0 means no entries; a negative error also reads as unchanged.
  int rc = git_status_foreach_ext(
      sub, &opts, [](const char*, unsigned int, void*) { return 1; }, nullptr);
  return rc == 1;
}

// Everything but the dirty check, which list_submodules runs for all of them at once.
models::SubmoduleInfo describe(git_submodule* sm, std::string* work_dir = nullptr) {
  models::SubmoduleInfo info;
  info.name = valid_or_empty(git_submodule_name(sm));
  info.path = lossy(git_submodule_path(sm));
  info.url = valid_or_empty(git_submodule_url(sm));
  std::tie(info.expected_oid, info.expected_short_oid) = ids(git_submodule_index_id(sm));
  git_repository* raw = nullptr;
  // Opening fails when the submodule has no checked-out repository. The name, path, URL and
  // expected id are already filled in, so the entry is still useful in a list.
  if (git_submodule_open(&raw, sm) != 0) {
    info.status_text = "uninitialized";
    return info;
  }
  Repo sub(raw);
  info.is_initialized = true;
  git_reference* head_raw = nullptr;
  // An unborn HEAD leaves head_oid unset, and the entry is then not called outdated, since that
  // needs both ids.
  if (git_repository_head(&head_raw, sub.get()) == 0) {
    Owned<git_reference, git_reference_free> head(head_raw);
    std::tie(info.head_oid, info.head_short_oid) = ids(git_reference_target(head.get()));
  }
  info.is_outdated = info.head_oid && info.expected_oid && *info.head_oid != *info.expected_oid;
  if (work_dir) {
    // The string belongs to sub, so it is copied before sub is released. work_dir stays empty for
    // an unopened submodule, which tells mark_dirty to skip it.
    const char* wd = git_repository_workdir(sub.get());
    if (wd) *work_dir = wd;
  }
  info.status_text = info.is_outdated ? "outdated" : "clean";
  return info;
}

// Each submodule's work tree is scanned on a thread of its own (a handful at a time): the scans
// share nothing, and one superproject's submodules together can hold a large tree.
void mark_dirty(std::vector<models::SubmoduleInfo>& infos, const std::vector<std::string>& dirs) {
  // Threads write neighbouring elements at once. That is allowed for char, but vector<bool> packs
  // its flags into shared bytes and would race.
  std::vector<char> dirty(infos.size(), 0);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic counter hands each index to exactly one thread, so slow scans do not hold up the
    // others.
    for (std::size_t i = next++; i < infos.size(); i = next++) {
      if (dirs[i].empty()) continue;
      git_repository* raw = nullptr;
      // Each scan opens its own handle from the path, so no libgit2 object is shared between
      // threads. NO_SEARCH keeps a directory without a repository from resolving to the
      // superproject above it.
      if (git_repository_open_ext(&raw, dirs[i].c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) !=
          0)
        continue;
      Repo sub(raw);
      dirty[i] = has_changes(sub.get()) ? 1 : 0;
    }
  };
  // hardware_concurrency may return 0, hence the floor of 1. With 16 cores and 3 submodules this
  // gives 8, then 3: two new threads plus the calling one. With no submodules, work returns at
  // once.
  unsigned n = std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), 8);
  n = std::min<unsigned>(n, static_cast<unsigned>(infos.size()));
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < n; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < infos.size(); ++i)
    if (dirty[i]) {
      infos[i].is_dirty = true;
      // "dirty" replaces "outdated" as the text, but is_outdated keeps its value, so both facts
      // remain readable.
      infos[i].status_text = "dirty";
    }
}

// A submodule just added reads as clean: its checkout is what was recorded.
models::SubmoduleInfo as_added(models::SubmoduleInfo info) {
  info.is_outdated = false;
  info.is_dirty = false;
  info.status_text = "clean";
  return info;
}

}  // namespace

Result<std::vector<models::SubmoduleInfo>> list_submodules(git_repository* repo) {
  std::vector<std::string> names;
  int rc = git_submodule_foreach(
      repo,
      [](git_submodule*, const char* name, void* payload) {
        // Only the name is kept, since the handle passed to the callback is not this code's to
        // hold; each submodule is looked up again below.
        static_cast<std::vector<std::string>*>(payload)->emplace_back(name);
        return 0;
      },
      &names);
  if (rc != 0) return err(last_error_text(rc));
  std::sort(names.begin(), names.end());
  std::vector<models::SubmoduleInfo> out;
  std::vector<std::string> dirs;
  out.reserve(names.size());
  for (const auto& name : names) {
    git_submodule* raw = nullptr;
    if (git_submodule_lookup(&raw, repo, name.c_str()) != 0) continue;
    Submodule sm(raw);
    // This follows the failed-lookup skip so that dirs and out keep matching indexes, which
    // mark_dirty relies on. The pointer to dirs.back() is used only within this pass, before
    // another emplace_back can move the elements.
    dirs.emplace_back();
    out.push_back(describe(sm.get(), &dirs.back()));
  }
  mark_dirty(out, dirs);
  return out;
}

// libgit2's lookup takes a name or a path. If it fails for the path, all submodules are walked for
// one whose recorded path is equal, and the lookup is repeated with that one's name.
Result<models::SubmoduleInfo> added_submodule_info(git_repository* repo, const std::string& path) {
  git_submodule* raw = nullptr;
  if (git_submodule_lookup(&raw, repo, path.c_str()) == 0) {
    Submodule sm(raw);
    return as_added(describe(sm.get()));
  }
  struct Find {
    const std::string* path;
    std::string name;
  } find{&path, {}};
  int rc = git_submodule_foreach(
      repo,
      [](git_submodule* sm, const char* name, void* payload) {
        auto* f = static_cast<Find*>(payload);
        const char* p = git_submodule_path(sm);
        // The first match is kept; returning 0 lets the walk run on, so a nonzero rc means a
        // libgit2 error.
        if (f->name.empty() && p && *f->path == p) f->name = name;
        return 0;
      },
      &find);
  if (rc != 0) return err(last_error_text(rc));
  if (find.name.empty()) return err("Submodule not found after adding");
  if (int rc = git_submodule_lookup(&raw, repo, find.name.c_str()); rc != 0)
    return err(last_error_text(rc));
  Submodule sm(raw);
  return as_added(describe(sm.get()));
}

// The URL and path checks come before git_submodule_init, so a refusal leaves the configuration as
// it was.
Status init_submodule(git_repository* repo, const std::string& name) {
  git_submodule* raw = nullptr;
  if (int rc = git_submodule_lookup(&raw, repo, name.c_str()); rc != 0)
    return err("Submodule '" + name + "' not found: " + last_error_text(rc));
  Submodule sm(raw);
  const char* url = git_submodule_url(sm.get());
  // git refuses such a URL when it clones; copying it into .git/config would only hand it on.
  if (url) {
    if (auto r = refuse_option_like("Submodule URL", url); !r)
      return err("Error initializing submodule: " + r.error());
  }
  const char* path = git_submodule_path(sm.get());
  if (auto r = check_inner_path("Submodule path", path ? path : ""); !r)
    return err("Error initializing submodule: " + r.error());
  // The 0 means no overwrite: an entry already in the configuration keeps its URL.
  if (int rc = git_submodule_init(sm.get(), 0); rc != 0)
    return err("Error initializing submodule: " + last_error_text(rc));
  return {};
}

}  // namespace sarovel::services
