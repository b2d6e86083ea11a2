// A repository's remotes: list, add, remove, rename, change the URL, tie a remote to an
// integration, list a remote's tags and test its connection.
#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "db/remote_mappings.h"
#include "platform/url_credentials.h"
#include "services/remotes/remote_auth.h"
#include "services/remotes/remote_manage.h"
#include "services/remotes/remote_url.h"
#include "services/system_git/command_log.h"

namespace {

using sarovel::Result;
using sarovel::Status;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::models::RemoteInfo;
using sarovel::services::GitService;
namespace ipc = sarovel::ipc;
namespace log = sarovel::command_log;
namespace cmd = sarovel::commands;
namespace svc = sarovel::services;
namespace dbm = sarovel::db;

using sarovel::commands::Logged;

// The shape of remove, rename and set-url: row, log entry, repository, the change, and then the
// mapping step that keeps the store in line with the configuration.
template <class Change, class Mapping>
Outcome change_remote(Call& c, const std::string& repo_id, std::vector<std::string> log_args,
                      const char* lead, Change change, Mapping mapping) {
  auto& db = c.state<Database>("db");
  auto row = cmd::lookup_repository(db, repo_id);
  if (!row) return ipc::fail(row.error());
  Logged entry{c, log::log_command(&c.app(), "git remote", std::move(log_args))};
  auto repo = GitService::open(row->path);
  if (!repo) return entry.fail("Error opening repository: " + repo.error());
  Status done = change(repo->raw());
  if (!done) return entry.fail(lead + done.error());
  Status mapped = mapping(db);
  if (!mapped) return entry.fail(lead + mapped.error());
  entry.success();
  return ipc::ok();
}

Status no_mapping_change(Database&) { return {}; }

void register_remote_manage(ipc::Registry& r) {
  r.sync("add_remote", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("name");
    auto url = c.arg<std::string>("url");
    auto repo = cmd::open_repository(db, repo_id);
    if (!repo) return ipc::fail(repo.error());
    Logged entry{c, log::log_command(&c.app(), "git remote",
                                     {"add", name, svc::strip_url_credentials(url)})};
    auto done = svc::add_remote(repo->raw(), name, url);
    if (!done) return entry.fail("Error adding remote: " + done.error());
    // A mapping left under this name (by a remote removed outside the program) belongs to
    // another remote: the new one starts without credentials of its own.
    auto cleared = dbm::clear_remote_integration(db, repo_id, name);
    if (!cleared) return entry.fail("Error adding remote: " + cleared.error());
    entry.success();
    return ipc::ok();
  });

  r.sync("remove_remote", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("name");
    return change_remote(
        c, repo_id, {"remove", name}, "Error removing remote: ",
        [&](git_repository* repo) { return svc::remove_remote(repo, name); },
        [&](Database& db) { return dbm::clear_remote_integration(db, repo_id, name); });
  });

  r.sync("rename_remote", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto old_name = c.arg<std::string>("oldName");
    auto new_name = c.arg<std::string>("newName");
    return change_remote(
        c, repo_id, {"rename", old_name, new_name}, "Error renaming remote: ",
        [&](git_repository* repo) { return svc::rename_remote(repo, old_name, new_name); },
        [&](Database& db) {
          return dbm::move_remote_integration(db, repo_id, old_name, new_name);
        });
  });

  r.sync("set_remote_url", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("name");
    auto url = c.arg<std::string>("url");
    return change_remote(
        c, repo_id, {"set-url", name, svc::strip_url_credentials(url)}, "Error updating URL: ",
        [&](git_repository* repo) { return svc::set_remote_url(repo, name, url); },
        no_mapping_change);
  });

  r.async("get_remotes", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    std::string path = row->path;
    auto listed = c.blocking([path]() -> Result<std::vector<RemoteInfo>> {
      auto repo = GitService::open(path);
      if (!repo) return sarovel::Err{"Error opening repository: " + repo.error()};
      auto remotes = svc::list_remotes(repo->raw());
      if (!remotes) return sarovel::Err{"Error getting remotes: " + remotes.error()};
      return remotes;
    });
    if (!listed) return ipc::fail(listed.error());
    auto pairs = dbm::get_remote_integrations(db, repo_id);
    if (!pairs) return ipc::fail(pairs.error());
    for (auto& remote : *listed) {
      // The repository's configuration keeps what it holds; the page sees no password or token.
      remote.url = sarovel::platform::url_without_secrets(remote.url);
      if (remote.fetch_url)
        remote.fetch_url = sarovel::platform::url_without_secrets(*remote.fetch_url);
      if (remote.push_url)
        remote.push_url = sarovel::platform::url_without_secrets(*remote.push_url);
      for (const auto& [name, integration] : *pairs)
        if (name == remote.name) remote.integration_id = integration;
    }
    return ipc::ok(*listed);
  });

  r.sync("set_remote_integration", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto remote = c.arg<std::string>("remoteName");
    auto integration = c.arg<std::string>("integrationId");
    auto done = dbm::set_remote_integration(db, repo_id, remote, integration);
    if (!done) return ipc::fail("Error configuring integration: " + done.error());
    return ipc::ok();
  });

  r.sync("clear_remote_integration", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto remote = c.arg<std::string>("remoteName");
    auto done = dbm::clear_remote_integration(db, repo_id, remote);
    if (!done) return ipc::fail("Error clearing integration: " + done.error());
    return ipc::ok();
  });

  r.async("list_remote_tags", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    const std::string remote = "origin";
    std::string path = row->path;
    auto url = c.blocking([&]() -> Result<std::optional<std::string>> {
      return svc::get_remote_url(path, remote, false);
    });
    if (!url) return ipc::fail("Error: " + url.error());
    auto auth = svc::resolve_remote_auth(db, repo_id, remote, row->profile_id, *url);
    auto tags =
        c.blocking([&]() { return svc::list_remote_tags_blocking(path, remote, auth, *url); });
    if (!tags) return ipc::fail(tags.error());
    return ipc::ok(*tags);
  });

  r.async("test_remote_connection", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto remote = c.arg<std::string>("remoteName");
    auto profile_id = c.opt<std::string>("profileId");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    svc::ConnectionTestInput in;
    in.repo_path = row->path;
    in.remote_name = remote;
    using Urls = std::pair<std::optional<std::string>, std::optional<std::string>>;
    auto urls = c.blocking([&]() -> Result<Urls> {
      if (svc::refuse_remote_name(remote)) return Urls{};
      return Urls{svc::get_remote_url(in.repo_path, remote, false),
                  svc::read_remote_url_from_config(in.repo_path, remote)};
    });
    if (!urls) return ipc::fail("Error: " + urls.error());
    in.reported_url = urls->first;
    in.config_url = urls->second;
    if (!in.reported_url && !in.config_url) return ipc::fail("Remote '" + remote + "' not found");
    in.auth =
        svc::resolve_remote_auth(db, repo_id, remote, profile_id ? profile_id : row->profile_id,
                                 in.config_url ? in.config_url : in.reported_url);
    auto tested = c.blocking([&]() { return svc::test_remote_connection_blocking(in); });
    if (!tested) return ipc::fail(tested.error());
    return ipc::ok(*tested);
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_remote_manage)
