// Time-travel snapshots of a repository's work tree: taken, listed, restored and deleted.
#include <chrono>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "db/ids.h"
#include "db/snapshots.h"
#include "services/desktop/snapshots.h"
#include "services/system_git/git_config_file.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace db = sarovel::db;
namespace sn = sarovel::snapshots;

constexpr int64_t kWeek = 604800;
constexpr int64_t kDay = 86400;
constexpr uint32_t kDefaultLimit = 200;

struct Place {
  std::string folder;
  std::string git;
  sarovel::services::GitService repo;
};

sarovel::Result<Place> place_of(Call& c, const std::string& repo_id) {
  auto row = sarovel::commands::lookup_repository(c.state<db::Database>("db"), repo_id);
  if (!row) return sarovel::err(row.error());
  auto git = sarovel::git_config::effective_git_path(sarovel::git_config::get_git_config());
  if (!git) return sarovel::err("Git not found");
  auto repo = sarovel::services::GitService::open(row->path);
  if (!repo) return sarovel::err("Error opening repository: " + repo.error());
  return Place{row->path, *git, std::move(repo).value()};
}

void register_snapshots(sarovel::ipc::Registry& r) {
  r.sync("create_snapshot", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto place = place_of(c, repo_id);
    if (!place) return sarovel::ipc::fail(place.error());
    auto taken = sn::take_snapshot(place->git, place->repo, place->folder);
    if (!taken) return sarovel::ipc::fail(taken.error());
    if (!*taken) return sarovel::ipc::ok();
    sarovel::models::TimeTravelSnapshot s;
    s.id = db::new_uuid();
    s.repo_id = repo_id;
    s.stash_oid = (*taken)->stash_oid;
    s.branch_name = (*taken)->branch_name;
    s.files = (*taken)->files;
    s.file_count = static_cast<uint32_t>(s.files.size());
    s.description = sn::describe(s.files.size(), s.branch_name);
    s.timestamp = db::now_seconds();
    auto& store = c.state<db::Database>("db");
    if (auto w = db::insert_snapshot(store, s); !w) return sarovel::ipc::fail(w.error());
    // Age out, then keep one an hour of those between a day and a week old.
    int64_t now = db::now_seconds();
    (void)db::delete_snapshots_before(store, repo_id, now - kWeek);
    (void)db::thin_snapshots(store, repo_id, db::SnapshotWindow{now - kWeek, now - kDay});
    return sarovel::ipc::ok(s);
  });

  r.sync("get_snapshots", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto limit = c.opt<uint32_t>("limit").value_or(kDefaultLimit);
    return sarovel::ipc::reply(db::get_snapshots(c.state<db::Database>("db"), repo_id, limit));
  });

  r.sync("delete_snapshot", [](Call& c) -> Outcome {
    auto id = c.arg<std::string>("snapshotId");
    return sarovel::ipc::reply(db::delete_snapshot(c.state<db::Database>("db"), id));
  });

  r.sync("delete_all_snapshots", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    return sarovel::ipc::reply(
        db::delete_snapshots_before(c.state<db::Database>("db"), repo_id, INT64_MAX));
  });

  r.sync("restore_snapshot_all", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto oid = c.arg<std::string>("stashOid");
    auto place = place_of(c, repo_id);
    if (!place) return sarovel::ipc::fail(place.error());
    auto done = sn::restore_all(place->git, place->repo, place->folder, oid);
    if (!done) return sarovel::ipc::fail(done.error());
    return sarovel::ipc::ok(std::string("Snapshot restored successfully"));
  });

  r.sync("restore_snapshot_file", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto oid = c.arg<std::string>("stashOid");
    auto path = c.arg<std::string>("filePath");
    auto place = place_of(c, repo_id);
    if (!place) return sarovel::ipc::fail(place.error());
    return sarovel::ipc::reply(sn::restore_file(place->git, place->repo, place->folder, oid, path));
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_snapshots)
