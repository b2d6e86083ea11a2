// Cloning a remote repository into a new folder and listing it as a repository.
#include <filesystem>

#include "app/command_families.h"
#include "db/database.h"
#include "db/ids.h"
#include "services/remotes/git_clone.h"
#include "services/remotes/git_network.h"
#include "services/remotes/remote_auth.h"
#include "services/remotes/remote_url.h"
#include "services/repository/path_guard.h"
#include "services/system_git/command_log.h"

namespace {

using sarovel::Result;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::models::Repository;
using sarovel::services::GitService;
using sarovel::services::RemoteAuth;
namespace ipc = sarovel::ipc;
namespace log = sarovel::command_log;
namespace svc = sarovel::services;

void register_clone(ipc::Registry& r) {
  r.async("clone_repo", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto url = c.arg<std::string>("url");
    auto path = c.arg<std::string>("path");
    auto profile_id = c.opt<std::string>("profileId");
    auto depth = c.opt<uint32_t>("shallowDepth");
    bool blobless = c.opt<bool>("blobless").value_or(false);
    bool single_branch = c.opt<bool>("singleBranch").value_or(false);

    if (auto target = svc::guard_target_folder(path); !target) return ipc::fail(target.error());
    if (!svc::clone_target_is_free(path)) return ipc::fail(svc::kCloneTargetNotEmpty);

    // A URL may carry a user name and password; neither goes to the console or the store.
    std::string shown_url = svc::strip_url_credentials(url);
    auto entry = log::log_command(&c.app(), "git clone", {shown_url, path});

    RemoteAuth auth = svc::resolve_remote_auth(db, std::nullopt, std::nullopt, profile_id, url);
    bool use_cli =
        blobless || single_branch || depth.has_value() || !svc::runs_in_process(auth, url);

    ipc::AppHandle* app = &c.app();
    svc::CloneRequest req{url, path, depth, blobless, single_branch};
    // The job's own failure and a failed hand-over both arrive as an error; the job marks its
    // own so the two can be told apart.
    struct Cloned {
      std::optional<GitService> repo;
      std::string error;
    };
    auto job = c.blocking([&]() -> Result<Cloned> {
      auto done = use_cli ? svc::clone_with_cli(req, auth, app)
                          : svc::clone_repository(url, path, auth, app);
      if (!done) return Cloned{std::nullopt, done.error()};
      return Cloned{std::move(done).value(), {}};
    });
    if (!job) return ipc::fail(job.error());
    if (!job->repo) {
      std::string message = "Error cloning: " + svc::scrub_secrets(job->error, auth);
      log::log_command_error(app, entry, message);
      return ipc::fail(std::move(message));
    }
    log::log_command_success(app, entry);

    GitService& repo = *job->repo;
    Repository row;
    row.name = repo.repository_name();
    if (auto origin = repo.origin_url()) row.remote_url = svc::strip_url_credentials(*origin);
    auto workdir = repo.workdir();
    if (!workdir) return ipc::fail("Could not get repository path");
    row.id = sarovel::db::new_uuid();
    row.path = sarovel::db::normalize_repo_path(*workdir);
    row.profile_id = profile_id;
    row.last_opened = sarovel::db::now_seconds();
    row.is_open = true;
    row.tab_order = 0;
    auto stored = db.upsert_repository(row);
    if (!stored) return ipc::fail("Error saving repository: " + stored.error());
    return ipc::ok(*stored);
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_clone)
