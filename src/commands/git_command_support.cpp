#include "commands/git_command_support.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <system_error>

#include "db/ids.h"
#include "db/integrations.h"
#include "platform/process.h"
#include "services/branches/git_rebase.h"
#include "services/repository/index_file.h"
#include "services/repository/path_guard.h"
#include "services/system_git/automatic_runs.h"
#include "services/system_git/git_executable.h"
#include "services/system_git/gpg.h"
#include "services/system_git/repository_pin.h"

namespace sarovel::commands {

Result<models::Repository> lookup_repository(db::Database& db, std::string_view repo_id) {
  auto row = db.get_repository(repo_id);
  if (!row) return row.take_error();
  if (!row->has_value()) return err("Repository not found");
  return std::move(**row);
}

std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::optional<std::pair<std::string, std::string>> get_profile_git_identity(
    db::Database& db, const std::optional<std::string>& profile_id) {
  if (!profile_id) return std::nullopt;
  auto p = db.get_profile(*profile_id);
  if (!p || !p->has_value()) return std::nullopt;
  return std::make_pair((*p)->git_name, (*p)->git_email);
}

std::optional<services::GitIdentity> profile_identity(
    db::Database& db, const std::optional<std::string>& profile_id) {
  auto pair = get_profile_git_identity(db, profile_id);
  if (!pair) return std::nullopt;
  return services::GitIdentity{std::move(pair->first), std::move(pair->second)};
}

Result<services::GitService> open_as_profile(db::Database& db, const models::Repository& row) {
  auto opened = services::GitService::open(row.path);
  if (!opened) return opened;
  services::adopt_identity(opened->raw(), profile_identity(db, row.profile_id));
  return opened;
}

std::optional<std::string> find_signing_integration(db::Database& db,
                                                    const std::optional<std::string>& profile_id) {
  if (!profile_id) return std::nullopt;
  // The first of these with signing switched on decides, also when it names no key.
  for (const char* type : {"github", "gitlab", "azure"}) {
    auto row = db::get_profile_integration(db, *profile_id, type);
    if (row && *row && (*row)->gpg_sign_commits) return (*row)->gpg_key_id;
  }
  return std::nullopt;
}

services::CommitSigner default_commit_signer() {
  return [](const std::string& commit_text, const std::string& key_id) -> Result<std::string> {
    return gpg::gpg_sign(commit_text, key_id);
  };
}

services::UndoEntry reflog_undo_entry(std::string operation, std::string description,
                                      std::string previous_head, std::string reset_mode,
                                      const std::string& repo_id, const models::Repository& row) {
  services::UndoEntry e;
  e.id = services::new_uuid_v4();
  e.operation = std::move(operation);
  e.description = std::move(description);
  e.timestamp = db::now_seconds();
  e.repo_id = repo_id;
  e.repo_path = row.path;
  e.undo_type = "reflog";
  e.undo_data = json::Value::object();
  e.undo_data["previous_head"] = std::move(previous_head);
  e.undo_data["reset_mode"] = std::move(reset_mode);
  // The branch the operation moved and where it left it: the undo resets that branch only, and
  // only while it is checked out and still there. During a rebase HEAD is detached; the branch
  // is the one the rebase rewrites and its end is not known yet.
  if (auto opened = services::GitService::open(row.path)) {
    git_repository* repo = opened->raw();
    if (auto rebasing = services::rebasing_branch(repo)) {
      e.undo_data["branch"] = *rebasing;
    } else if (auto head = services::checked_out_branch(repo)) {
      e.undo_data["branch"] = *head;
      if (auto tip = opened->read_previous_head()) e.undo_data["expected_tip"] = *tip;
    }
  }
  return e;
}

namespace {

// The tracked files' status (`tracked`) and the untracked files' listing (`git` then ls-files)
// run side by side, as one porcelain answer: the listing's names become its "?" records. None
// when either run fails or is cut short.
std::optional<std::string> split_status(const std::vector<std::string>& tracked,
                                        std::vector<std::string> git,
                                        const platform::ProcessOptions& opts) {
  for (const char* a : {"ls-files", "-z", "--others", "--exclude-standard"}) git.emplace_back(a);
  std::future<Result<platform::ProcessResult>> others;
  try {
    others = std::async(std::launch::async, [&] { return platform::run_process(git, opts); });
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread to be had: one run does it all
  }
  auto run = platform::run_process(tracked, opts);
  auto listed = others.get();
  if (!run || !run->success() || run->truncated || !listed || !listed->success() ||
      listed->truncated)
    return std::nullopt;
  std::string out = std::move(run->out);
  std::string_view names = listed->out;
  out.reserve(out.size() + names.size() + names.size() / 8);
  while (!names.empty()) {
    size_t end = names.find('\0');
    if (end == std::string_view::npos) end = names.size();
    if (end > 0) {
      out += "? ";
      out.append(names.substr(0, end));
      out.push_back('\0');
    }
    names.remove_prefix(std::min(names.size(), end + 1));
  }
  return out;
}

// Whether no submodule entry of the index has a repository in the work tree (git asks only
// those for their state); false when the index alone can't tell.
bool no_submodule_checked_out(const services::GitService& svc) {
  auto links = services::index_gitlinks(git_repository_path(svc.raw()));
  if (!links) return false;
  if (links->empty()) return true;
  auto wd = svc.workdir();
  if (!wd) return false;
  for (const auto& name : *links) {
    struct stat st {};
    std::string dot_git = std::string(*wd) + "/" + name + "/.git";
    if (::lstat(dot_git.c_str(), &st) == 0 || errno != ENOENT) return false;
  }
  return true;
}

}  // namespace

Result<models::RepoStatus> repo_status(const services::GitService& svc, bool detect_mode_changes) {
  // git reads a damaged index without complaint in several ways (it skips the checksum, takes
  // an entry without a path) and then reports every file as deleted and staged. The check
  // reads the whole index while git reads it too; its answer is needed only before git's.
  services::IndexCheck check(svc.raw());
  auto wd = svc.workdir();
  if (!wd && git_repository_is_bare(svc.raw())) {
    if (auto s = check.result(); !s) return s.take_error();
    return err(std::string(kBareNoWorkTree));
  }
  auto git = git_executable::cached_system_git_path();
  if (wd && git) {
    platform::ProcessOptions opts;
    opts.cwd = *wd;
    opts.parse_output = true;
    // A status is a read: git must not refresh and rewrite the index behind the user's back.
    git_executable::keep_non_interactive(opts);
    opts.set("GIT_OPTIONAL_LOCKS", "0");
    opts.timeout = std::chrono::minutes(5);
    // Every refresh runs this: nothing the repository's own files name may start with it.
    // Without those options git is not run at all.
    if (auto guard = git_executable::automatic_run_options(svc.raw())) {
      std::vector<std::string> argv{*git};
      argv.insert(argv.end(), guard->begin(), guard->end());
      git_executable::apply_pin(opts, git_executable::pin_for(svc.raw()));
      // libgit2's default status: untracked folders listed file by file, no rename detection,
      // ignored files left out.
      auto status_argv = [&](const char* untracked) {
        std::vector<std::string> a = argv;
        for (const char* arg : {"status", "--porcelain=v2", "-z", untracked, "--no-renames",
                                "--ignored=no"})
          a.emplace_back(arg);
        return a;
      };
      // git looks for untracked files after it has compared the tracked ones, each part about
      // half its time: two runs side by side, the tracked files' status and the untracked
      // files' listing (the same walk and the same ignore rules), answer the same sooner. Only
      // where no submodule is checked out: without untracked files git no longer asks a
      // submodule for its own, and one holding only those would drop out of the status.
      if (no_submodule_checked_out(svc)) {
        if (auto parts = split_status(status_argv("--untracked-files=no"), argv, opts)) {
          if (auto s = check.result(); !s) return s.take_error();
          auto st = svc.status_from_porcelain(*parts, detect_mode_changes);
          if (st) return st;
        }
      }
      auto run = platform::run_process(status_argv("--untracked-files=all"), opts);
      if (auto s = check.result(); !s) return s.take_error();
      if (run && run->success()) {
        auto st = svc.status_from_porcelain(run->out, detect_mode_changes);
        if (st) return st;
      }
    }
    // git refused (an ownership check, an old version, a broken index): libgit2 decides.
  }
  if (auto s = check.result(); !s) return s.take_error();
  return svc.get_status(detect_mode_changes);
}

ipc::Outcome run_logged(ipc::Call& c, const std::string& repo_id, std::string label,
                        std::vector<std::string> args, const std::string& error_lead,
                        const std::function<Status(services::GitService&)>& op) {
  return run_logged(
      c, repo_id, std::move(label), std::move(args), error_lead, {},
      [&](services::GitService& s, const std::vector<std::string>&) { return op(s); });
}

ipc::Outcome run_logged(
    ipc::Call& c, const std::string& repo_id, std::string label, std::vector<std::string> args,
    const std::string& error_lead, const std::vector<std::string>& work_tree_paths,
    const std::function<Status(services::GitService&, const std::vector<std::string>& names)>& op) {
  return with_logged_repo(
      c, repo_id, std::move(label), std::move(args),
      [&](Logged& entry, services::GitService& opened, const models::Repository&) {
        // Every operation run here writes the index or the work tree from it.
        if (auto locked = services::refuse_while_index_locked(opened.raw()); !locked)
          return entry.fail(error_lead + locked.error());
        auto names =
            services::guard_repo_paths(opened.raw(), work_tree_paths, services::PathReach::Entry);
        if (!names) return entry.fail(names.error());
        auto s = op(opened, *names);
        if (!s) return entry.fail(error_lead + s.error());
        entry.success();
        return ipc::ok(true);
      });
}

Result<services::GitService> open_repository(db::Database& db, std::string_view repo_id) {
  auto row = lookup_repository(db, repo_id);
  if (!row) return row.take_error();
  auto opened = services::GitService::open(row->path);
  if (!opened) return err("Error opening repository: " + opened.error());
  return opened;
}

}  // namespace sarovel::commands
