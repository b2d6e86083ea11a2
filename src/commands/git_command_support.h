#pragma once
// What the command families of every domain that works on a repository share, so it sits above
// the domain folders: the repository row look-up, the logged run and the read on the blocking
// pool, the commit identity and signing key of a profile and the opening that writes with that
// identity, the reflog undo entry, cutting texts for the console, and the status run.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"
#include "ipc/dispatcher.h"
#include "models/store.h"
#include "models/working_tree.h"
#include "services/repository/git_identity.h"
#include "services/repository/git_service.h"
#include "services/repository/undo_service.h"
#include "services/system_git/command_log.h"

namespace sarovel::commands {

// One console entry of a command's run, opened with log_command: fail() closes it with the
// error and gives the command's answer; success() closes it as done.
struct Logged {
  ipc::Call& c;
  uint64_t id;
  ipc::Outcome fail(std::string message) {
    command_log::log_command_error(&c.app(), id, message);
    return ipc::fail(std::move(message));
  }
  void success() { command_log::log_command_success(&c.app(), id); }
};

// Row, console entry, the repository opened as its profile (failing to open closes the entry with
// "Error opening repository: {}"), then `work(entry, repo, row)`, which gives the answer and
// closes the entry. A missing row is answered before any entry is made.
template <class Work>
ipc::Outcome with_logged_repo(ipc::Call& c, const std::string& repo_id, std::string label,
                              std::vector<std::string> args, Work&& work);
// The same with the repository opened as it is on disk, the profile's identity not adopted: for
// operations that make no commit, or hand git the identity themselves.
template <class Work>
ipc::Outcome with_logged_repo_as_is(ipc::Call& c, const std::string& repo_id, std::string label,
                                    std::vector<std::string> args, Work&& work);

// The row's repository opened for reading: the store's answer unchanged, or
// "Error opening repository: {}".
Result<services::GitService> open_repository(db::Database& db, std::string_view repo_id);

// Row, console entry, open, one operation, outcome on the entry: `true`, or the failure's text
// after `error_lead` ("Error opening repository: {}" when the repository does not open).
ipc::Outcome run_logged(ipc::Call& c, const std::string& repo_id, std::string label,
                        std::vector<std::string> args, const std::string& error_lead,
                        const std::function<Status(services::GitService&)>& op);
// The same for an operation on paths of the work tree: the path guard judges every one of
// them first, and a refusal is the guard's own text; the operation does not run. It runs on the
// real names the guard answers (in the same order), never on the page's spelling of them.
ipc::Outcome run_logged(
    ipc::Call& c, const std::string& repo_id, std::string label, std::vector<std::string> args,
    const std::string& error_lead, const std::vector<std::string>& work_tree_paths,
    const std::function<Status(services::GitService&, const std::vector<std::string>& names)>& op);

// The row looked up here, then the opening and one read on the blocking pool; the value's JSON,
// or `error_lead` followed by the read's error text.
template <class T>
ipc::Outcome read_on_pool(ipc::Call& c, const std::string& repo_id,
                          std::function<Result<T>(services::GitService&)> op,
                          std::string error_lead);

// The row, or the answer to give: the store's text unchanged, or "Repository not found".
Result<models::Repository> lookup_repository(db::Database& db, std::string_view repo_id);

// At most `max_bytes` bytes of `text`, never ending inside a UTF-8 character.
std::string cut_utf8(std::string_view text, std::size_t max_bytes);

// The profile's git name and e-mail; none without a profile, a row or on a store failure.
std::optional<std::pair<std::string, std::string>> get_profile_git_identity(
    db::Database& db, const std::optional<std::string>& profile_id);

// The same as the services take it.
std::optional<services::GitIdentity> profile_identity(db::Database& db,
                                                      const std::optional<std::string>& profile_id);

// The row's repository opened for work done on behalf of its profile: every commit and
// reference-log entry written through it carries the profile's name and e-mail (git's own
// identity when the profile has none).
Result<services::GitService> open_as_profile(db::Database& db, const models::Repository& row);

// The GPG key a profile signs its commits with: that of the first of its GitHub, GitLab and Azure
// DevOps integrations with signing switched on (even when its key is empty: then none). Never
// fails.
std::optional<std::string> find_signing_integration(db::Database& db,
                                                    const std::optional<std::string>& profile_id);

// The signer commits use: the installed GnuPG, through gpg-agent (a key with a passphrase signs
// while the agent holds it; otherwise the commit fails with PASSPHRASE_REQUIRED).
services::CommitSigner default_commit_signer();

services::UndoEntry reflog_undo_entry(std::string operation, std::string description,
                                      std::string previous_head, std::string reset_mode,
                                      const std::string& repo_id, const models::Repository& row);

// The status of an opened repository: the system git's porcelain output when git is there
// (several times faster on large trees than libgit2's walk), else libgit2. git runs with the
// options of an automatic run, so a refresh starts nothing that the repository's files name.
// What a view that needs a work tree says of a bare repository.
inline constexpr std::string_view kBareNoWorkTree =
    "This is a bare repository: it has no working tree, so there are no files or changes to "
    "show here. Its history, branches, tags and reflog are in the other views.";
Result<models::RepoStatus> repo_status(const services::GitService& svc, bool detect_mode_changes);

template <class T>
ipc::Outcome read_on_pool(ipc::Call& c, const std::string& repo_id,
                          std::function<Result<T>(services::GitService&)> op,
                          std::string error_lead) {
  auto& db = c.state<db::Database>("db");
  auto row = lookup_repository(db, repo_id);
  if (!row) return ipc::fail(row.error());
  auto body = c.blocking([path = row->path, op = std::move(op),
                          error_lead = std::move(error_lead)]() -> Result<std::string> {
    auto opened = services::GitService::open(path);
    if (!opened) return err("Error opening repository: " + opened.error());
    auto r = op(*opened);
    if (!r) return err(error_lead + r.error());
    return json::to_json(*r);
  });
  if (!body) return ipc::fail(body.error());
  return ipc::ok_raw_json(std::move(body).value());
}

namespace detail {
template <class Open, class Work>
ipc::Outcome with_logged_repo(ipc::Call& c, const std::string& repo_id, std::string label,
                              std::vector<std::string> args, Open&& open, Work&& work) {
  auto& db = c.state<db::Database>("db");
  auto row = lookup_repository(db, repo_id);
  if (!row) return ipc::fail(row.error());
  Logged entry{c, command_log::log_command(&c.app(), std::move(label), std::move(args))};
  auto opened = open(db, *row);
  if (!opened) return entry.fail("Error opening repository: " + opened.error());
  return work(entry, *opened, *row);
}
}  // namespace detail

template <class Work>
ipc::Outcome with_logged_repo(ipc::Call& c, const std::string& repo_id, std::string label,
                              std::vector<std::string> args, Work&& work) {
  return detail::with_logged_repo(c, repo_id, std::move(label), std::move(args), open_as_profile,
                                  std::forward<Work>(work));
}

template <class Work>
ipc::Outcome with_logged_repo_as_is(ipc::Call& c, const std::string& repo_id, std::string label,
                                    std::vector<std::string> args, Work&& work) {
  return detail::with_logged_repo(
      c, repo_id, std::move(label), std::move(args),
      [](db::Database&, const models::Repository& row) {
        return services::GitService::open(row.path);
      },
      std::forward<Work>(work));
}

}  // namespace sarovel::commands
