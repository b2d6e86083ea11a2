// The branch side bar's listing, answered from the repository cache while no reference has
// moved.
#include <memory>
#include <string>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "db/database.h"
#include "ipc/dispatcher.h"
#include "ipc/json.h"
#include "services/branches/branch_list.h"
#include "services/history/graph_cache.h"
#include "services/repository/git_service.h"

namespace {

using sarovel::Result;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::RepoCache;

Result<std::string> get_branches_blocking(const std::string& path, const std::string& repo_id,
                                          const std::shared_ptr<RepoCache>& cache) {
  auto svc = sarovel::services::GitService::open(path);
  if (!svc) return sarovel::err("Error opening repository: " + svc.error());
  uint64_t fingerprint = sarovel::services::compute_refs_fingerprint(svc->raw());
  if (auto hit = cache->lookup_branches(repo_id, fingerprint)) return sarovel::json::to_json(*hit);
  auto list = sarovel::services::list_branches(svc->raw());
  if (!list) return sarovel::err("Error getting branches: " + list.error());
  auto shared = std::make_shared<const sarovel::models::BranchList>(std::move(list).value());
  cache->store_branches(repo_id, fingerprint, shared);
  return sarovel::json::to_json(*shared);
}

void register_branch_list_commands(sarovel::ipc::Registry& r) {
  r.async("get_branches", [](Call& c) -> Outcome {
    auto& db = c.state<sarovel::db::Database>("db");
    auto cache = c.state_ptr<RepoCache>("cache");
    auto repo_id = c.arg<std::string>("repoId");
    auto row = sarovel::commands::lookup_repository(db, repo_id);
    if (!row) return sarovel::ipc::fail(row.error());
    auto path = row->path;
    auto body = c.blocking([path, repo_id, cache]() { return get_branches_blocking(path, repo_id, cache); });
    if (!body) return sarovel::ipc::fail(body.error());
    return sarovel::ipc::ok_raw_json(std::move(body).value());
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_branch_list_commands)
