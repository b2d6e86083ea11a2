// Git LFS of a repository through the system git: whether it is there, set-up, tracked
// patterns, files, pull and prune, and file locks. Patterns and paths from the page go after
// "--", are refused when they begin with "-", and a pattern with a line break is refused too:
// git-lfs writes it raw into .gitattributes, where it would become lines of its own.
#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/remotes/lfs.h"
#include "services/remotes/page_values.h"
#include "services/repository/git_service.h"
#include "services/repository/path_guard.h"
#include "services/system_git/automatic_runs.h"
#include "services/system_git/command_log.h"
#include "services/system_git/git_executable.h"

namespace {

using sarovel::Status;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace log = sarovel::command_log;
namespace cmd = sarovel::commands;
namespace svc = sarovel::services;
namespace gx = sarovel::git_executable;
namespace models = sarovel::models;

std::string trimmed(std::string s) {
  auto blank = [](char ch) { return ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return s.substr(i);
}

struct Step {
  const char* label;
  const char* no_git;
  const char* lead;
};

// Row, entry, checks, system git, one run; the run's output, or the answer already given.
struct Ran {
  std::optional<std::string> output;
  Outcome answer;
};

Ran run_lfs(Call& c, const Step& step, std::vector<std::string> log_args,
            const std::vector<Status>& checks, const gx::Args& args) {
  auto& db = c.state<Database>("db");
  auto row = cmd::lookup_repository(db, c.arg<std::string>("repoId"));
  if (!row) return {std::nullopt, ipc::fail(row.error())};
  cmd::Logged entry{c, log::log_command(&c.app(), step.label, std::move(log_args))};
  for (const auto& check : checks)
    if (!check) return {std::nullopt, entry.fail(step.lead + check.error())};
  auto git = gx::cached_system_git_path();
  if (!git) return {std::nullopt, entry.fail(step.no_git)};
  auto out = gx::run_git(*git, args, row->path);
  if (!out) return {std::nullopt, entry.fail(step.lead + out.error())};
  entry.success();
  return {std::move(*out), ipc::ok()};
}

// After a lock changes, git lfs makes the file writable or read-only, so a lock's path must be
// a file of the work tree. Without a row the run reports that itself.
std::optional<Outcome> refuse_lock_path(Call& c, const std::string& path) {
  auto row = cmd::lookup_repository(c.state<Database>("db"), c.arg<std::string>("repoId"));
  if (!row) return std::nullopt;
  auto repo = sarovel::services::GitService::open(row->path);
  if (!repo) return ipc::fail("Error opening repository: " + repo.error());
  auto judged = svc::guard_repo_path(repo->raw(), path, svc::PathReach::Entry);
  if (!judged) return ipc::fail(judged.error());
  return std::nullopt;
}

std::vector<Status> pattern_checks(const std::string& pattern) {
  return {svc::refuse_option_like("LFS pattern", pattern),
          svc::refuse_line_break("LFS pattern", pattern)};
}

// The row, the opened repository and the system git of a reading command. The page reads
// whenever its LFS view shows: the runs are automatic ones, which start nothing the
// repository's own files name.
struct ReadFrame {
  std::string dir, git;
  std::optional<svc::GitService> repo;
  std::optional<Outcome> answer;
};

ReadFrame read_frame(Call& c) {
  auto& db = c.state<Database>("db");
  auto row = cmd::lookup_repository(db, c.arg<std::string>("repoId"));
  if (!row) return {{}, {}, std::nullopt, ipc::fail(row.error())};
  auto git = gx::cached_system_git_path();
  if (!git) return {{}, {}, std::nullopt, ipc::fail("System git not found")};
  auto repo = svc::GitService::open(row->path);
  if (!repo) return {{}, {}, std::nullopt, ipc::fail("Error opening repository: " + repo.error())};
  return {row->path, *git, std::move(repo).value(), std::nullopt};
}

void register_lfs(ipc::Registry& r) {
  r.sync("check_lfs_installed", [](Call&) -> Outcome {
    auto git = gx::cached_system_git_path();
    if (!git) return ipc::fail("System git not found");
    models::LfsInstallInfo info;
    if (auto v = gx::run_git_outside_repository(*git, {"lfs", "version"}, ".")) {
      info.installed = true;
      info.version = trimmed(*v);
    }
    return ipc::ok(info);
  });

  r.sync("install_lfs", [](Call& c) -> Outcome {
    return run_lfs(c,
                   {"git lfs install", "System git not found. Cannot initialize LFS.",
                    "Error initializing LFS: "},
                   {}, {}, {"lfs", "install"})
        .answer;
  });

  r.sync("get_lfs_status", [](Call& c) -> Outcome {
    auto f = read_frame(c);
    if (f.answer) return *f.answer;
    models::LfsStatus st;
    git_repository* repo = f.repo->raw();
    auto v = gx::run_automatic_git(f.git, repo, {"lfs", "version"}, f.dir);
    if (!v) return ipc::ok(st);
    st.installed = true;
    st.version = trimmed(*v);
    auto env = gx::run_automatic_git(f.git, repo, {"lfs", "env"}, f.dir);
    st.initialized = env && env->find("Endpoint") != std::string::npos;
    st.tracked_patterns = svc::read_tracked_patterns(f.git, repo, f.dir);
    st.files = svc::read_lfs_files(f.git, repo, f.dir);
    return ipc::ok(st);
  });

  r.sync("list_lfs_files", [](Call& c) -> Outcome {
    auto f = read_frame(c);
    if (f.answer) return *f.answer;
    return ipc::ok(svc::read_lfs_files(f.git, f.repo->raw(), f.dir));
  });

  r.sync("track_lfs_pattern", [](Call& c) -> Outcome {
    auto pattern = c.arg<std::string>("pattern");
    return run_lfs(c,
                   {"git lfs track", "System git not found. Cannot track LFS pattern.",
                    "Error tracking LFS pattern: "},
                   {pattern}, pattern_checks(pattern), {"lfs", "track", "--", pattern})
        .answer;
  });

  r.sync("untrack_lfs_pattern", [](Call& c) -> Outcome {
    auto pattern = c.arg<std::string>("pattern");
    return run_lfs(c,
                   {"git lfs untrack", "System git not found. Cannot untrack LFS pattern.",
                    "Error untracking LFS pattern: "},
                   {pattern}, pattern_checks(pattern), {"lfs", "untrack", "--", pattern})
        .answer;
  });

  r.sync("lfs_pull", [](Call& c) -> Outcome {
    auto ran = run_lfs(c,
                       {"git lfs pull", "System git not found. Cannot pull LFS files.",
                        "Error pulling LFS files: "},
                       {}, {}, {"lfs", "pull"});
    return ran.output ? ipc::ok(*ran.output) : std::move(ran.answer);
  });

  r.sync("lfs_prune", [](Call& c) -> Outcome {
    auto ran = run_lfs(c,
                       {"git lfs prune", "System git not found. Cannot prune LFS files.",
                        "Error pruning LFS files: "},
                       {}, {}, {"lfs", "prune"});
    return ran.output ? ipc::ok(*ran.output) : std::move(ran.answer);
  });

  r.sync("get_lfs_locks", [](Call& c) -> Outcome {
    auto f = read_frame(c);
    if (f.answer) return *f.answer;
    auto locks = svc::read_lfs_locks(f.git, f.repo->raw(), f.dir);
    if (!locks) return ipc::fail(locks.error());
    return ipc::ok(*locks);
  });

  r.sync("lock_lfs_file", [](Call& c) -> Outcome {
    auto path = c.arg<std::string>("path");
    if (auto refused = refuse_lock_path(c, path)) return std::move(*refused);
    auto ran = run_lfs(
        c,
        {"git lfs lock", "System git not found. Cannot lock LFS file.", "Error locking LFS file: "},
        {path},
        {svc::refuse_option_like("Lock path", path), svc::refuse_line_break("Lock path", path)},
        {"lfs", "lock", "--", path});
    if (!ran.output) return std::move(ran.answer);
    // The lock the user made is read back like the page's own listing.
    if (auto f = read_frame(c); !f.answer) {
      auto locks = svc::read_lfs_locks(f.git, f.repo->raw(), f.dir);
      if (locks)
        for (const auto& lock : *locks)
          if (lock.path == path) return ipc::ok(lock);
    }
    return ipc::fail("Lock created but could not retrieve lock info");
  });

  r.sync("unlock_lfs_file", [](Call& c) -> Outcome {
    auto path = c.arg<std::string>("path");
    bool force = c.opt<bool>("force").value_or(false);
    auto id = c.opt<std::string>("id");
    gx::Args args{"lfs", "unlock"};
    std::vector<Status> checks{svc::refuse_option_like("Lock path", path),
                               svc::refuse_line_break("Lock path", path)};
    if (force && id) {
      checks.push_back(svc::refuse_line_break("Lock id", *id));
      args.insert(args.end(), {"--id=" + *id, "--force"});
    } else {
      if (auto refused = refuse_lock_path(c, path)) return std::move(*refused);
      if (force) args.emplace_back("--force");
      args.insert(args.end(), {"--", path});
    }
    return run_lfs(c,
                   {"git lfs unlock", "System git not found. Cannot unlock LFS file.",
                    "Error unlocking LFS file: "},
                   {path}, checks, args)
        .answer;
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_lfs)
