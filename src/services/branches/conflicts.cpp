#include "services/branches/conflicts.h"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/errors.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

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
  int fd = ::open(judged->file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return io(errno);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return io(e);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) < 0) return io(errno);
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
  std::set<std::string> remaining;
  {
    size_t start = 0;
    const std::string& text = *out;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      size_t b = line.find_first_not_of(" \t\r");
      size_t e = line.find_last_not_of(" \t\r");
      if (b != std::string::npos) remaining.insert(line.substr(b, e - b + 1));
      start = end + 1;
    }
  }
  git_index* i = nullptr;
  int rc = git_repository_index(&i, svc->raw());
  if (rc < 0) return git_err(rc);
  Index idx(i);
  std::vector<std::string> result;
  std::set<std::string> seen;
  git_index_conflict_iterator* it = nullptr;
  rc = git_index_conflict_iterator_new(&it, i);
  if (rc < 0) return git_err(rc);
  const git_index_entry *a, *o, *t;
  while (git_index_conflict_next(&a, &o, &t, it) == 0) {
    if (!o || !o->path) continue;
    std::string p = path_to_string(o->path);
    if (!seen.insert(p).second || remaining.count(p)) continue;
    result.push_back(std::move(p));
  }
  git_index_conflict_iterator_free(it);
  git_error_clear();
  return result;
}

}  // namespace sarovel::services
