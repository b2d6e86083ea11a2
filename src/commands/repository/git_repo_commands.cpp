// Opening, adding and initialising repositories, and their working-tree status.
#include <git2.h>
#include <git2/sys/errors.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "db/database.h"
#include "db/ids.h"
#include "services/ai/decompose_commits.h"
#include "services/repository/folder_target.h"
#include "services/repository/git_service.h"
#include "services/repository/index_file.h"
#include "services/repository/path_guard.h"
#include "services/system_git/git_config_file.h"

namespace {

using sarovel::Result;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::models::Repository;
using sarovel::services::GitService;
namespace ipc = sarovel::ipc;
namespace json = sarovel::json;
namespace db = sarovel::db;

std::string last_component(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "/") return "repo";
  return sarovel::services::path_to_string(last);
}

// A stored repository whose folder was moved or deleted, or that is no longer a repository,
// is an error; its row stays as it is, for the user to remove.
sarovel::Status still_there(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
    return sarovel::err("Error opening repository: " + sarovel::services::path_to_string(path) +
                        " no longer exists. It may have been moved or deleted.");
  auto svc = GitService::open(path);
  if (!svc) return sarovel::err("Error opening repository: " + svc.error());
  return {};
}

// A row that is already stored is reopened: same id, tab order, collection and issue tracker.
Result<Repository> reopen_known(Database& db, Repository row,
                                const std::optional<std::string>& collection_id,
                                const std::optional<std::string>& profile_id) {
  if (auto s = still_there(row.path); !s) return s.take_error();
  if (auto s = db.touch_repository(row.id); !s) return s.take_error();
  if (collection_id && row.collection_id != collection_id) {
    if (auto s = db.set_repository_collection(row.id, collection_id); !s) return s.take_error();
    row.collection_id = collection_id;
  }
  if (profile_id && row.profile_id != profile_id) {
    if (auto s = db.set_repository_profile(row.id, profile_id); !s) return s.take_error();
    row.profile_id = profile_id;
  }
  row.last_opened = db::now_seconds();
  row.is_open = true;
  return row;
}

// Where a new repository may not go: a folder that does not exist (unless the caller asked for
// it to be made), and the folder of a bare repository or one inside it, where a repository of
// its own would hide the bare one from every later clone of it.
sarovel::Status refuse_init_target(const std::string& path, bool create) {
  const std::string shown = sarovel::services::path_to_string(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT)
      return sarovel::err("Error initializing repository: " + shown +
                          " cannot be read: " + std::strerror(errno) + ".");
    if (!create)
      return sarovel::err("Error initializing repository: there is no folder at " + shown + ".");
    return {};
  }
  if (!S_ISDIR(st.st_mode))
    return sarovel::err("Error initializing repository: " + shown + " is not a folder.");
  sarovel::services::ensure_libgit2();
  git_repository* repo = nullptr;
  if (git_repository_open_ext(&repo, path.c_str(), 0, nullptr) < 0) {
    git_error_clear();
    return {};
  }
  const bool bare = git_repository_is_bare(repo);
  git_repository_free(repo);
  if (bare)
    return sarovel::err("Error initializing repository: " + shown +
                        " is a bare repository (or inside one): a repository is not made there.");
  return {};
}

void register_repo_commands(ipc::Registry& r) {
  r.sync("open_repo", [](Call& c) -> Outcome {
    auto typed = c.arg<std::string>("path");
    auto profile_id = c.opt<std::string>("profileId");
    auto collection_id = c.opt<std::string>("collectionId");
    auto& db = c.state<Database>("db");

    // The path as the user means it; a relative one would be read against the program's own
    // working folder.
    auto expanded = sarovel::services::expand_folder_path(typed);
    if (!expanded) return ipc::fail(expanded.error());
    auto known = db.get_repository_by_path(*expanded);
    if (!known) return ipc::fail(known.error());
    if (known->has_value())
      return ipc::reply(reopen_known(db, std::move(**known), collection_id, profile_id));

    // A folder inside a repository opens that repository, under its root's row.
    auto target = sarovel::services::locate_folder(*expanded);
    if (!target) return ipc::fail(target.error());
    if (!target->repository)
      return ipc::fail(
          "Error opening repository: " + sarovel::services::path_to_string(target->path) +
          " is not in a Git repository.");
    const std::string path = *target->repository;
    if (path != *expanded) {
      known = db.get_repository_by_path(path);
      if (!known) return ipc::fail(known.error());
      if (known->has_value())
        return ipc::reply(reopen_known(db, std::move(**known), collection_id, profile_id));
    }

    auto svc = GitService::open(path);
    if (!svc) return ipc::fail("Error opening repository: " + svc.error());
    // A bare repository opens for its history, branches and tags; having no work-tree folder,
    // it is named by its own folder ("server.git").
    Repository row;
    row.id = db::new_uuid();
    row.name = git_repository_is_bare(svc->raw()) ? last_component(path) : svc->repository_name();
    row.path = db::normalize_repo_path(path);
    row.remote_url = svc->origin_url();
    row.profile_id = profile_id;
    row.collection_id = collection_id;
    row.last_opened = db::now_seconds();
    row.tab_order = 0;
    row.is_open = true;
    auto stored = db.upsert_repository(row);
    if (!stored) return ipc::fail("Error saving repository: " + stored.error());
    return ipc::ok(*stored);
  });

  r.sync("init_repo", [](Call& c) -> Outcome {
    auto path = c.arg<std::string>("path");
    auto profile_id = c.opt<std::string>("profileId");
    auto& db = c.state<Database>("db");
    // Only a request that says so makes the folder (and its missing parents): a dropped or
    // mistyped path that names nothing creates nothing.
    const bool create = c.opt<bool>("createFolder").value_or(false);
    if (auto target = sarovel::services::guard_target_folder(path); !target)
      return ipc::fail(target.error());
    if (auto s = refuse_init_target(path, create); !s) return ipc::fail(s.error());

    sarovel::services::ensure_libgit2();
    git_repository_init_options opts = GIT_REPOSITORY_INIT_OPTIONS_INIT;
    opts.flags = GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH |
                 GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
    git_repository* repo = nullptr;
    int rc = git_repository_init_ext(&repo, path.c_str(), &opts);
    if (rc < 0) return ipc::fail("Error initializing repository: " + sarovel::git_error_text(rc));
    git_repository_free(repo);

    // Re-initialising a folder the store knows keeps its row, and everything tied to it.
    auto known = db.get_repository_by_path(path);
    if (!known) return ipc::fail(known.error());
    Repository row;
    if (known->has_value()) {
      auto reopened = reopen_known(db, std::move(**known), std::nullopt, profile_id);
      if (!reopened) return ipc::fail(reopened.error());
      row = std::move(*reopened);
    } else {
      row.id = db::new_uuid();
      row.name = last_component(path);
      row.path = db::normalize_repo_path(path);
      row.profile_id = profile_id;
      row.last_opened = db::now_seconds();
      row.tab_order = 0;
      row.is_open = true;
      auto stored = db.upsert_repository(row);
      if (!stored) return ipc::fail("Error saving repository: " + stored.error());
      row = std::move(*stored);
    }
    c.app().emit("repo_opened", json::to_json(row));
    return ipc::ok(row);
  });

  r.sync("check_is_git_repo", [](Call& c) -> Outcome {
    auto target = sarovel::services::locate_folder(c.arg<std::string>("path"));
    return ipc::ok(target.ok() && target->repository.has_value());
  });

  // What the open-folder prompt reads from a typed path before it opens or offers to
  // initialise anything: the folder it names, and the repository that holds it.
  r.sync("locate_folder", [](Call& c) -> Outcome {
    return ipc::reply(sarovel::services::locate_folder(c.arg<std::string>("path")));
  });

  // Only after the user has said that no git is running in the repository: removes exactly
  // that repository's `<git folder>/index.lock`, never while it is fresh.
  r.sync("remove_index_lock", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto& db = c.state<Database>("db");
    auto svc = sarovel::commands::open_repository(db, repo_id);
    if (!svc) return ipc::fail(svc.error());
    auto removed = sarovel::services::remove_index_lock(svc->raw());
    if (!removed) return ipc::fail("Error removing the lock file: " + removed.error());
    return ipc::ok(*removed);
  });

  r.async("get_repo_status", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto& db = c.state<Database>("db");
    auto row = sarovel::commands::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    auto path = row->path;
    auto status = c.blocking([path]() -> Result<sarovel::models::RepoStatus> {
      auto svc = GitService::open(path);
      if (!svc) return sarovel::err("Error opening repository: " + svc.error());
      // The status of a commit split a killed process left between its index and its branch
      // would read as every split file staged on the commit before: it is finished first.
      if (auto split = sarovel::ai::settle_interrupted_split(svc->raw()); !split)
        return sarovel::err(split.error());
      bool detect = sarovel::git_config::get_git_config().detect_permission_changes;
      auto st = sarovel::commands::repo_status(*svc, detect);
      if (!st) return sarovel::err("Error getting status: " + st.error());
      return st;
    });
    return ipc::reply(status);
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_repo_commands)
