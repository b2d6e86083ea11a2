// Who changed a file and when: its blame, its history (whole, or of a range of its lines), the
// commits that changed it across renames, and the authors of the recent history.
#include <optional>
#include <string>
#include <vector>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "db/database.h"
#include "ipc/dispatcher.h"
#include "ipc/json.h"
#include "models/history.h"
#include "services/history/file_blame.h"
#include "services/history/file_history.h"
#include "services/repository/git_service.h"
#include "services/repository/path_guard.h"
#include "services/system_git/git_config_file.h"
#include "services/system_git/git_executable.h"

namespace {

using sarovel::Result;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::GitService;
namespace history = sarovel::services::history;

constexpr uint32_t kFileHistoryLimit = 100;
constexpr uint32_t kCommitsForFileLimit = 500;
constexpr uint32_t kAuthorsLimit = 1000;

// A file's history is read from commits, so its path is judged as a name: it need not be in the
// work tree (a file deleted since still has a history), but no spelling of it may stand for
// another file or reach outside the repository.
std::optional<Outcome> refuse_path(const std::string& path) {
  auto judged =
      sarovel::services::guard_repo_path(nullptr, path, sarovel::services::PathReach::Name);
  if (!judged) return sarovel::ipc::fail(judged.error());
  return std::nullopt;
}

// The row and the opened repository for a command that answers on the command thread.
template <class T, class F>
Outcome read_here(Call& c, const std::string& repo_id, const std::string& error_lead, F op) {
  auto svc = sarovel::commands::open_repository(c.state<sarovel::db::Database>("db"), repo_id);
  if (!svc) return sarovel::ipc::fail(svc.error());
  Result<T> r = op(*svc);
  if (!r) return sarovel::ipc::fail(error_lead + r.error());
  return sarovel::ipc::ok_raw_json(sarovel::json::to_json(*r));
}

void register_blame_commands(sarovel::ipc::Registry& r) {
  r.async("get_file_blame", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto path = c.arg<std::string>("filePath");
    if (auto refused = refuse_path(path)) return std::move(*refused);
    auto commit = c.opt<std::string>("commitOid");
    return sarovel::commands::read_on_pool<sarovel::models::FileBlame>(
        c, repo_id,
        [path, commit](GitService& s) {
          return history::blame_file(s.raw(), path, commit,
                                     sarovel::git_executable::cached_system_git_path());
        },
        "Error getting blame: ");
  });

  r.async("get_file_history", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto path = c.arg<std::string>("filePath");
    if (auto refused = refuse_path(path)) return std::move(*refused);
    uint32_t max = c.opt<uint32_t>("maxCommits").value_or(kFileHistoryLimit);
    return sarovel::commands::read_on_pool<sarovel::models::FileHistory>(
        c, repo_id,
        [path, max](GitService& s) {
          return history::get_file_history(s.raw(), path, max,
                                           sarovel::git_executable::cached_system_git_path());
        },
        "Error getting history: ");
  });

  r.sync("get_file_history_for_range", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto path = c.arg<std::string>("filePath");
    if (auto refused = refuse_path(path)) return std::move(*refused);
    auto start = c.arg<uint32_t>("startLine");
    auto end = c.arg<uint32_t>("endLine");
    auto max = c.opt<uint32_t>("maxCommits");
    return read_here<sarovel::models::LineRangeHistory>(
        c, repo_id, "Error getting range history: ", [&](GitService& s) {
          return history::get_file_history_for_range(
              s.raw(), path, start, end, max, sarovel::git_executable::cached_system_git_path());
        });
  });

  r.sync("get_commits_for_file", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto path = c.arg<std::string>("filePath");
    if (auto refused = refuse_path(path)) return std::move(*refused);
    uint32_t max = c.opt<uint32_t>("maxCommits").value_or(kCommitsForFileLimit);
    auto& db = c.state<sarovel::db::Database>("db");
    auto row = sarovel::commands::lookup_repository(db, repo_id);
    if (!row) return sarovel::ipc::fail(row.error());
    auto git = sarovel::git_config::effective_git_path(sarovel::git_config::get_git_config());
    if (!git) return sarovel::ipc::fail("Git not found");
    return read_here<std::vector<std::string>>(
        c, repo_id, "Error getting commits for file: ", [&](GitService& s) {
          return history::get_commits_for_file(s.raw(), path, max, *git);
        });
  });

  r.async("get_repository_authors", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    return sarovel::commands::read_on_pool<std::vector<sarovel::models::RepoAuthor>>(
        c, repo_id,
        [](GitService& s) {
          return history::get_repository_authors(s.raw(), kAuthorsLimit,
                                                 sarovel::git_executable::cached_system_git_path());
        },
        "Error getting repository authors: ");
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_blame_commands)
