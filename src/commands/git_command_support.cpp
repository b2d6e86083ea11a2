#include "commands/git_command_support.h"

#include <chrono>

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
      // libgit2's default status: untracked folders listed file by file, no rename detection,
      // ignored files left out.
      for (const char* a : {"status", "--porcelain=v2", "-z", "--untracked-files=all",
                            "--no-renames", "--ignored=no"})
        argv.emplace_back(a);
      git_executable::apply_pin(opts, git_executable::pin_for(svc.raw()));
      auto run = platform::run_process(argv, opts);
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
