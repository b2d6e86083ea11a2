#include "services/branches/conflicts.h"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/errors.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "platform/atomic_file.h"
#include "platform/bounded_file.h"
#include "services/branches/git_ops_internal.h"
#include "services/repository/git_service.h"
#include "services/repository/path_guard.h"
#include "services/system_git/automatic_runs.h"
#include "services/system_git/git_executable.h"

namespace sarovel::services {

using namespace ops;
using detail::git_err;

namespace {

Err io(int errnum) { return GitServiceError::io(errnum); }

}  // namespace

// A conflicted file is shown whole in the editor.
constexpr std::size_t kConflictFileBound = std::size_t{64} << 20;

Result<std::string> get_conflict_content(git_repository* repo, const std::string& path) {
  auto judged = guard_repo_path(repo, path, PathReach::Contents);
  if (!judged) return judged.take_error();
  int e = 0;
  const char* wd = git_repository_workdir(repo);
  platform::BoundedRead limits{kConflictFileBound, std::nullopt};
  if (wd) limits.within = std::filesystem::path(wd);
  auto read = platform::read_bounded_file(judged->file, limits, &e);
  if (!read) return e != 0 ? io(e) : Err{read.error()};
  std::string out = std::move(read).value();
  // Replacing bytes would hand the editor a text that, written back, corrupts the file.
  if (!is_valid_utf8(out))
    return GitServiceError{GitServiceError::Kind::Io, "stream did not contain valid UTF-8"};
  return out;
}

Status write_conflict_resolution(git_repository* repo, const std::string& path,
                                 const std::string& content) {
  auto judged = guard_repo_path(repo, path, PathReach::Contents);
  if (!judged) return judged.take_error();
  // Only a file that is there is resolved: none is made.
  platform::WholeWrite how;
  how.must_exist = true;
  if (int e = platform::write_file_whole(judged->file, content, how); e != 0) return io(e);
  return {};
}

Status mark_conflict_resolved(git_repository* repo, const std::string& path) {
  auto judged = guard_repo_path(repo, path, PathReach::Entry);
  if (!judged) return judged.take_error();
  const char* name = judged->name.c_str();
  git_index* i = nullptr;
  int rc = git_repository_index(&i, repo);
  if (rc < 0) return git_err(rc);
  Index idx(i);
  rc = git_index_remove_bypath(i, name);
  if (rc < 0) return git_err(rc);
  rc = git_index_add_bypath(i, name);
  if (rc < 0) {
    Err e = git_err(rc);
    git_index_read(i, 1);
    return e;
  }
  rc = git_index_write(i);
  if (rc < 0) return git_err(rc);
  return {};
}

Result<ConflictSides> get_conflict_sides(git_repository* repo, const std::string& path) {
  auto judged = guard_repo_path(repo, path, PathReach::Entry);
  if (!judged) return judged.take_error();
  git_index* i = nullptr;
  int rc = git_repository_index(&i, repo);
  if (rc < 0) return git_err(rc);
  Index idx(i);
  const git_index_entry* base = nullptr;
  const git_index_entry* ours = nullptr;
  const git_index_entry* theirs = nullptr;
  rc = git_index_conflict_get(&base, &ours, &theirs, i, judged->name.c_str());
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return sentence("The file " + path + " is not in conflict.");
  }
  if (rc < 0) return git_err(rc);
  return ConflictSides{base != nullptr, ours != nullptr, theirs != nullptr};
}

Status resolve_conflict_by_deletion(git_repository* repo, const std::string& path) {
  auto judged = guard_repo_path(repo, path, PathReach::Entry);
  if (!judged) return judged.take_error();
  auto sides = get_conflict_sides(repo, path);
  if (!sides) return sides.take_error();
  git_index* i = nullptr;
  int rc = git_repository_index(&i, repo);
  if (rc < 0) return git_err(rc);
  Index idx(i);
  if (::unlink(judged->file.c_str()) != 0 && errno != ENOENT) return io(errno);
  rc = git_index_remove_bypath(i, judged->name.c_str());
  if (rc < 0) return git_err(rc);
  rc = git_index_write(i);
  if (rc < 0) return git_err(rc);
  return {};
}

bool is_rerere_enabled(git_repository* repo) {
  git_config* cfg = nullptr;
  if (git_repository_config_snapshot(&cfg, repo) < 0) {
    git_error_clear();
    return false;
  }
  int value = 0;
  int rc = git_config_get_bool(&value, cfg, "rerere.enabled");
  git_config_free(cfg);
  git_error_clear();
  return rc == 0 && value != 0;
}

Status set_rerere_enabled(git_repository* repo, bool enabled) {
  git_config* cfg = nullptr;
  int rc = git_repository_config(&cfg, repo);
  if (rc < 0) return git_err(rc);
  Owned<git_config, git_config_free> config(cfg);
  // The repository's own file, not the user's global configuration.
  git_config* local = nullptr;
  rc = git_config_open_level(&local, cfg, GIT_CONFIG_LEVEL_LOCAL);
  if (rc < 0) return git_err(rc);
  Owned<git_config, git_config_free> own(local);
  rc = git_config_set_bool(local, "rerere.enabled", enabled ? 1 : 0);
  if (rc < 0) return git_err(rc);
  return {};
}

// The page asks for rerere whenever a status shows conflicts, so these are automatic runs:
// replaying a recorded resolution would otherwise start the repository's merge driver.
Result<std::string> run_rerere(const std::string& workdir) {
  auto git = git_executable::cached_system_git_path();
  if (!git) return sentence("System git not found");
  auto svc = GitService::open(workdir);
  if (!svc) return std::string();
  auto out = git_executable::run_automatic_git(*git, svc->raw(), {"rerere"}, workdir,
                                               std::chrono::minutes(5));
  if (!out) return std::string();
  return *out;
}

Result<std::vector<std::string>> rerere_conflicted_files(const std::string& workdir) {
  auto git = git_executable::cached_system_git_path();
  if (!git) return sentence("System git not found");
  auto svc = GitService::open(workdir);
  if (!svc) return svc.take_error();
  // Without the options nothing is known about what rerere resolved, which is not "all of it".
  auto guard = git_executable::automatic_run_options(svc->raw());
  if (!guard) return guard.take_error();
  git_executable::Args args = std::move(guard).value();
  args.insert(args.end(), {"rerere", "remaining"});
  auto out = git_executable::run_git(*git, args, workdir, std::chrono::minutes(5));
  // A run that failed said nothing about what remains; taking that for "nothing remains" would
  // report every conflict as resolved.
  if (!out) return std::vector<std::string>{};
  git_index* i = nullptr;
  int rc = git_repository_index(&i, svc->raw());
  if (rc < 0) return git_err(rc);
  Index idx(i);
  // The conflicted paths, in the index's order, each as git's output spells it (decoded the same
  // way) and as the page is shown it.
  std::vector<std::pair<std::string, std::string>> conflicted;
  std::set<std::string> seen;
  git_index_conflict_iterator* it = nullptr;
  rc = git_index_conflict_iterator_new(&it, i);
  if (rc < 0) return git_err(rc);
  const git_index_entry *a, *o, *t;
  while (git_index_conflict_next(&a, &o, &t, it) == 0) {
    if (!o || !o->path) continue;
    std::string p = path_to_string(o->path);
    if (!seen.insert(p).second) continue;
    conflicted.emplace_back(git_executable::lossy_utf8(o->path), std::move(p));
  }
  git_index_conflict_iterator_free(it);
  git_error_clear();

  // git prints each remaining path as it is, one a line, with no -z form: a name may hold a line
  // feed or begin with a blank, so the output is not cut into lines. It is read from the start
  // as a run of conflicted names, each followed by a line feed, the longest name that fits
  // first ("new\nline.txt" before "new" or "line.txt").
  const std::string& text = *out;
  std::set<std::string> remaining;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::string* best = nullptr;
    for (const auto& c : conflicted) {
      const std::string& name = c.first;
      if ((!best || name.size() > best->size()) && text.compare(pos, name.size(), name) == 0 &&
          pos + name.size() < text.size() && text[pos + name.size()] == '\n')
        best = &name;
    }
    if (best) {
      remaining.insert(*best);
      pos += best->size() + 1;
    } else {
      auto nl = text.find('\n', pos);  // a line that names no conflict
      pos = nl == std::string::npos ? text.size() : nl + 1;
    }
  }
  std::vector<std::string> result;
  for (auto& c : conflicted)
    if (!remaining.count(c.first)) result.push_back(std::move(c.second));
  return result;
}

}  // namespace sarovel::services
