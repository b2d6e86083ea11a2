// The history view's command: the commit graph of a repository, answered from the repository
// cache while no reference has moved; requests that miss together wait for one build.
#include <memory>
#include <string>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "db/database.h"
#include "ipc/dispatcher.h"
#include "ipc/json.h"
#include "services/history/graph_builder.h"
#include "services/history/graph_cache.h"
#include "services/repository/git_service.h"

namespace {

using sarovel::Result;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::RepoCache;

constexpr uint32_t kDefaultMaxCommits = 500;

void register_graph_commands(sarovel::ipc::Registry& r) {
  r.async("get_commit_graph", [](Call& c) -> Outcome {
    auto& db = c.state<sarovel::db::Database>("db");
    auto cache = c.state_ptr<RepoCache>("cache");
    auto repo_id = c.arg<std::string>("repoId");
    uint32_t max_commits = c.opt<uint32_t>("maxCommits").value_or(kDefaultMaxCommits);
    auto row = sarovel::commands::lookup_repository(db, repo_id);
    if (!row) return sarovel::ipc::fail(row.error());
    auto path = row->path;
    auto body = c.blocking([path, repo_id, cache, max_commits]() -> Result<RepoCache::GraphPtr> {
      auto svc = sarovel::services::GitService::open(path);
      if (!svc) return sarovel::err("Error opening repository: " + svc.error());
      uint64_t fingerprint = sarovel::services::compute_refs_fingerprint(svc->raw());
      auto graph = cache->graph(
          repo_id, max_commits, fingerprint, [&svc, max_commits]() -> Result<std::string> {
            return sarovel::services::build_commit_graph_json(svc->raw(), max_commits);
          });
      if (!graph) return sarovel::err("Error building graph: " + graph.error());
      return std::move(graph).value();
    });
    if (!body) return sarovel::ipc::fail(body.error());
    // The text the cache keeps is the reply: sent from there, never copied.
    return sarovel::ipc::ok_shared_json(std::move(body).value());
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_graph_commands)
