#include "services/system_git/repository_pin.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <memory>
#include <mutex>
#include <system_error>

#include "services/system_git/git_executable.h"

namespace sarovel::git_executable {
namespace {

namespace fs = std::filesystem;

// What git reads from its environment to find a repository's parts. Our own environment may hold
// them (the program started from a hook or a terminal inside another repository).
constexpr const char* kLocatingVariables[] = {"GIT_DIR",
                                              "GIT_WORK_TREE",
                                              "GIT_INDEX_FILE",
                                              "GIT_OBJECT_DIRECTORY",
                                              "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                              "GIT_COMMON_DIR",
                                              "GIT_NAMESPACE",
                                              "GIT_PREFIX",
                                              "GIT_IMPLICIT_WORK_TREE",
                                              "GIT_GRAFT_FILE",
                                              "GIT_SHALLOW_FILE"};

std::string without_trailing_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

RepositoryPin pin_for(git_repository* repo) {
  RepositoryPin pin;
  pin.git_dir = without_trailing_slash(git_repository_path(repo));
  if (const char* wd = git_repository_workdir(repo); wd && !git_repository_is_bare(repo))
    pin.work_tree = without_trailing_slash(wd);
  return pin;
}

Result<RepositoryPin> pin_for_folder(const fs::path& folder) {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
  git_repository* raw = nullptr;
  // The folder itself, as the stored repository was opened: never a parent of it.
  int rc = git_repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc < 0) {
    git_error_clear();
    // libgit2 refuses some repositories that git works with (an owner check, an extension it
    // does not know): the folder's own `.git` (a folder, or a file naming a linked worktree's),
    // or the folder itself as a bare repository, is named as git would find it there.
    std::error_code ec;
    if (rc != GIT_ENOTFOUND) {
      if (fs::exists(folder / ".git", ec))
        return RepositoryPin{(folder / ".git").string(), folder.string()};
      if (fs::is_regular_file(folder / "HEAD", ec) && fs::is_directory(folder / "objects", ec))
        return RepositoryPin{folder.string(), std::nullopt};
    }
    return Err{"Not a git repository: " + lossy_utf8(folder.string())};
  }
  std::unique_ptr<git_repository, void (*)(git_repository*)> repo(raw, git_repository_free);
  return pin_for(repo.get());
}

Status pin_run(platform::ProcessOptions& options, const fs::path& folder) {
  std::error_code ec;
  // A missing folder stops the run before git starts (it cannot be entered), with the system's
  // own words for it.
  if (!fs::exists(folder, ec)) return {};
  auto pin = pin_for_folder(folder);
  if (!pin) return pin.take_error();
  apply_pin(options, *pin);
  return {};
}

Status refuse_non_repository(const fs::path& folder) {
  platform::ProcessOptions unused;
  return pin_run(unused, folder);
}

void apply_pin(platform::ProcessOptions& options, const RepositoryPin& pin) {
  for (const char* name : kLocatingVariables) options.unset(name);
  // Set before any variable of the caller's, which are applied after and win.
  auto& env = options.set_env;
  std::vector<std::pair<std::string, std::string>> pinned{{"GIT_DIR", pin.git_dir}};
  if (pin.work_tree) pinned.emplace_back("GIT_WORK_TREE", *pin.work_tree);
  env.insert(env.begin(), pinned.begin(), pinned.end());
}

}  // namespace sarovel::git_executable
