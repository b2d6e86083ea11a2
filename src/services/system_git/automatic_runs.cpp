#include "services/system_git/automatic_runs.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/bounded_file.h"

namespace sarovel::git_executable {
namespace {

namespace fs = std::filesystem;

// Each of them names a program that git starts for a path whose attributes select the driver.
constexpr const char* kDriverKeys = "^(filter|merge)\\..+\\.(clean|smudge|process|driver)$";

// A repository can hold many submodules, but not without end: past these git is not run.
constexpr std::size_t kMaxRepositories = 256;
constexpr int kMaxModuleDepth = 8;

struct ConfigDeleter {
  void operator()(git_config* c) const { git_config_free(c); }
};
struct IteratorDeleter {
  void operator()(git_config_iterator* i) const { git_config_iterator_free(i); }
};
struct RepositoryDeleter {
  void operator()(git_repository* r) const { git_repository_free(r); }
};
using ConfigPtr = std::unique_ptr<git_config, ConfigDeleter>;
using IteratorPtr = std::unique_ptr<git_config_iterator, IteratorDeleter>;
using RepositoryPtr = std::unique_ptr<git_repository, RepositoryDeleter>;

std::string library_error(const char* what) {
  const git_error* e = git_error_last();
  std::string text = what;
  if (e && e->message) text += std::string(": ") + e->message;
  return text;
}

// One driver setting: whether a repository's own file sets it, and the value the user's own
// configuration (system, global) gives it.
struct Setting {
  bool from_repository = false;
  std::optional<std::string> users;
  int users_level = -1;
};

using Settings = std::map<std::string, Setting>;

// The driver settings of one configuration; `all_own` counts every entry as the repository's
// own (a submodule's config file read by itself).
Status collect_config_settings(git_config* cfg, bool all_own, Settings& out) {
  git_config_iterator* it_raw = nullptr;
  if (git_config_iterator_glob_new(&it_raw, cfg, kDriverKeys) < 0)
    return err(library_error("Could not read the repository's configuration"));
  IteratorPtr it(it_raw);
  git_config_entry* e = nullptr;
  int rc;
  while ((rc = git_config_next(&e, it.get())) == 0) {
    Setting& s = out[e->name];
    // Included files count at the level of the file that includes them.
    if (all_own || e->level >= GIT_CONFIG_LEVEL_LOCAL) {
      s.from_repository = true;
    } else if (e->level >= s.users_level) {
      s.users_level = e->level;
      s.users = e->value ? std::optional<std::string>(e->value) : std::nullopt;
    }
  }
  if (rc != GIT_ITEROVER)
    return err(library_error("Could not read the repository's configuration"));
  return {};
}

Status collect_driver_settings(git_repository* repo, Settings& out) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0)
    return err(library_error("Could not read the repository's configuration"));
  ConfigPtr cfg(raw);
  return collect_config_settings(cfg.get(), false, out);
}

bool is_git_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p / "HEAD", ec) && fs::is_directory(p / "objects", ec);
}

// The git folders under a `modules/` folder; a submodule's name may hold slashes, so folders
// that are not git folders are looked into.
void module_git_dirs(const fs::path& dir, int depth, std::vector<fs::path>& out) {
  if (depth > kMaxModuleDepth || out.size() > kMaxRepositories) return;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
    if (is_git_dir(it->path()))
      out.push_back(it->path());
    else
      module_git_dirs(it->path(), depth + 1, out);
  }
}

// The submodule folders that `.gitmodules` names and that hold a `.git` of their own.
Status gitmodules_work_trees(const fs::path& workdir, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::path file = workdir / ".gitmodules";
  if (!fs::is_regular_file(file, ec)) return {};
  git_config* raw = nullptr;
  if (git_config_open_ondisk(&raw, file.c_str()) < 0)
    return err(library_error("Could not read .gitmodules"));
  ConfigPtr cfg(raw);
  git_config_iterator* it_raw = nullptr;
  if (git_config_iterator_glob_new(&it_raw, cfg.get(), "^submodule\\..+\\.path$") < 0)
    return err(library_error("Could not read .gitmodules"));
  IteratorPtr it(it_raw);
  git_config_entry* e = nullptr;
  while (git_config_next(&e, it.get()) == 0) {
    if (!e->value) continue;
    fs::path rel(e->value);
    // git refuses such submodule paths itself.
    if (rel.empty() || rel.is_absolute()) continue;
    bool climbs = false;
    for (const auto& part : rel)
      if (part == "..") climbs = true;
    if (climbs) continue;
    if (fs::exists(workdir / rel / ".git", ec)) out.push_back(workdir / rel);
  }
  return {};
}

std::string canonical_text(const fs::path& p) {
  std::error_code ec;
  auto c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : c.string();
}

// How a submodule is named to the user: its folder below the top work tree where it is there.
std::string shown_path(git_repository* top, const fs::path& p) {
  if (const char* wd = git_repository_workdir(top)) {
    auto rel = p.lexically_relative(fs::path(wd));
    if (!rel.empty() && *rel.begin() != "..") return rel.string();
  }
  return p.string();
}

// The driver settings of a kept submodule git folder that libgit2 will not open (its work tree
// is gone, or moved): git never runs in it then, but what its own configuration names is
// switched off all the same, and its own submodules are looked at.
Status collect_unopened_git_dir(git_repository* top, const fs::path& dir, Settings& out,
                                std::vector<fs::path>& more) {
  git_config* raw = nullptr;
  if (git_config_open_ondisk(&raw, (dir / "config").c_str()) < 0)
    return err(library_error(
        ("The configuration of the submodule kept at " + shown_path(top, dir) + " can't be read")
            .c_str()));
  ConfigPtr cfg(raw);
  SAROVEL_TRY(collect_config_settings(cfg.get(), true, out));
  module_git_dirs(dir / "modules", 0, more);
  return {};
}

// Why a submodule's folder can't be opened, in words: a .git that leads nowhere stops git too
// ("not a git repository").
std::string unopened_work_tree(git_repository* top, const fs::path& folder) {
  std::string text = "The submodule at " + shown_path(top, folder) + " can't be opened: ";
  const git_error* e = git_error_last();
  std::string why = e && e->message ? e->message : "it is not a git repository";
  auto gitfile = platform::read_bounded_file(folder / ".git", {platform::kSmallFileBound, {}});
  if (gitfile && gitfile->rfind("gitdir:", 0) == 0) {
    std::string target = gitfile->substr(7, gitfile->find('\n') - 7);
    while (!target.empty() && (target.front() == ' ' || target.front() == '\t')) target.erase(0, 1);
    while (!target.empty() && (target.back() == '\r' || target.back() == ' ')) target.pop_back();
    fs::path dir(target);
    if (dir.is_relative()) dir = folder / dir;
    if (!is_git_dir(dir)) return text + "its .git file names a folder that is not a git repository";
  }
  return text + why;
}

// The driver settings of `top` and of every submodule reached from it.
Status collect_everywhere(git_repository* top, Settings& out) {
  std::set<std::string> seen{canonical_text(git_repository_path(top))};
  std::vector<RepositoryPtr> opened;  // owns the submodules while they are looked at
  std::vector<git_repository*> queue{top};
  for (std::size_t i = 0; i < queue.size(); ++i) {
    git_repository* repo = queue[i];
    SAROVEL_TRY(collect_driver_settings(repo, out));

    // Kept git folders first, then the submodule folders that hold a .git.
    std::vector<fs::path> git_dirs;
    module_git_dirs(fs::path(git_repository_commondir(repo)) / "modules", 0, git_dirs);
    std::vector<fs::path> work_trees;
    if (const char* wd = git_repository_workdir(repo))
      SAROVEL_TRY(gitmodules_work_trees(fs::path(wd), work_trees));
    for (std::size_t k = 0; k < git_dirs.size() + work_trees.size(); ++k) {
      const bool is_dir = k < git_dirs.size();
      const fs::path c = is_dir ? git_dirs[k] : work_trees[k - git_dirs.size()];
      git_repository* sub = nullptr;
      if (git_repository_open_ext(&sub, c.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
        if (!is_dir) return err(unopened_work_tree(top, c));
        git_error_clear();
        if (!seen.insert(canonical_text(c)).second) continue;
        if (seen.size() > kMaxRepositories) return err("The repository holds too many submodules");
        SAROVEL_TRY(collect_unopened_git_dir(top, c, out, git_dirs));
        continue;
      }
      RepositoryPtr owned(sub);
      if (!seen.insert(canonical_text(git_repository_path(sub))).second) continue;
      if (seen.size() > kMaxRepositories) return err("The repository holds too many submodules");
      queue.push_back(sub);
      opened.push_back(std::move(owned));
    }
  }
  return {};
}

}  // namespace

Result<Args> automatic_run_options(git_repository* repo) {
  Settings settings;
  SAROVEL_TRY(collect_everywhere(repo, settings));

  Args out{"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"};
  std::set<std::string> emptied_filters;
  for (const auto& [key, s] : settings) {
    if (!s.from_repository) continue;
    auto first = key.find('.');
    auto last = key.rfind('.');
    std::string driver = key.substr(first + 1, last - first - 1);
    // "-c" splits at the first "=": such a driver could not be switched off.
    if (driver.find('=') != std::string::npos)
      return err("The repository's configuration names a driver that can't be switched off: '" +
                 driver + "'");
    out.push_back("-c");
    out.push_back(key + "=" + s.users.value_or(""));
    if (!s.users && key.compare(0, 7, "filter.") == 0) emptied_filters.insert(driver);
  }
  // A required filter without its program would stop git ("clean filter failed"); the file is
  // taken as it is instead, as libgit2 takes it.
  for (const auto& driver : emptied_filters) {
    out.push_back("-c");
    out.push_back("filter." + driver + ".required=false");
  }
  return out;
}

Result<std::string> run_automatic_git(const std::string& git_path, git_repository* repo,
                                      const Args& args, const fs::path& work_dir,
                                      std::chrono::milliseconds timeout) {
  auto options = automatic_run_options(repo);
  if (!options) return GitExecutableError::execution(options.error());
  Args all = std::move(options).value();
  all.insert(all.end(), args.begin(), args.end());
  return run_git(git_path, all, work_dir, timeout);
}

}  // namespace sarovel::git_executable
