// Fetch, push and pull with each remote's own credentials, and how a remote authenticates.
//
// With credentials, or over ssh, the system git runs (its progress becomes "network-progress"
// events); otherwise, and without a system git, libgit2 does the work in process. Every
// changing command opens one command-log entry and closes it on every path with the very text
// it answers. Secrets never reach an argument vector, a log entry, an event or an error text.
#include <git2.h>
#include <git2/sys/errors.h>

#include <optional>
#include <string>
#include <vector>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "db/integrations.h"
#include "services/branches/git_branches.h"
#include "services/remotes/git_network.h"
#include "services/remotes/git_remote_ops.h"
#include "services/remotes/remote_auth.h"
#include "services/remotes/remote_url.h"
#include "services/repository/git_service.h"
#include "services/system_git/command_log.h"
#include "services/system_git/commit_hooks.h"
#include "services/system_git/git_executable.h"

namespace {

using sarovel::Err;
using sarovel::Result;
using sarovel::Status;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::GitNetworkRunResult;
using sarovel::services::GitService;
using sarovel::services::RemoteAuth;
namespace ipc = sarovel::ipc;
namespace log = sarovel::command_log;
namespace cmd = sarovel::commands;
namespace svc = sarovel::services;
namespace models = sarovel::models;
using Args = std::vector<std::string>;

struct Logged {
  Call& c;
  uint64_t id;
  Outcome fail(const std::string& message) {
    log::log_command_error(&c.app(), id, message);
    return ipc::fail(message);
  }
  Outcome ok() {
    log::log_command_success(&c.app(), id);
    return ipc::ok();
  }
};

// Names from the page become single arguments after "--"; one that git would read as an
// option, or a refspec in disguise, is refused outright.
std::optional<std::string> bad_name(const std::string& what, const std::string& name, bool branch) {
  if (name.empty() || name.front() == '-' ||
      (branch && (name.find(':') != std::string::npos || name.front() == '+')))
    return "Invalid " + what + " name: '" + name + "'";
  return std::nullopt;
}

struct Urls {
  std::optional<std::string> reported;     // as git uses it (push form for a push)
  std::optional<std::string> config;       // `url = ` of the config file
  std::optional<std::string> config_push;  // `pushurl = ` of the config file
};

Urls read_urls(const std::string& path, const std::string& remote, bool push) {
  return Urls{svc::get_remote_url(path, remote, push),
              svc::read_remote_url_from_config(path, remote),
              push ? svc::read_remote_pushurl_from_config(path, remote) : std::nullopt};
}

bool is_url(const std::string& target, const std::string& remote) { return target != remote; }

Result<GitService> open_repo(const std::string& path) {
  svc::ensure_libgit2();
  return GitService::open(path);
}

// One remote's fetch, as fetch_repo and fetch_all_remotes run it. `progress`: the system git
// run with "--progress" and events. The page's timed fetch is started by the program, and
// libgit2's in-process fetch runs no hooks of its own either.
Status fetch_one(ipc::AppHandle* app, const std::string& repo_id, const std::string& path,
                 const std::string& remote, const Urls& urls, const RemoteAuth& auth, bool progress,
                 svc::StartedBy started_by = svc::StartedBy::User) {
  const bool rewritten = svc::ssh_url_rewritten(urls.reported, urls.config);
  if (svc::runs_in_process(auth, urls.config ? urls.config : urls.reported)) {
    auto repo = open_repo(path);
    if (!repo) return repo.take_error();
    return svc::fetch_remote(repo->raw(), remote, auth, urls.config);
  }
  std::string target = rewritten
                           ? svc::strip_url_credentials(*urls.config)
                           : svc::choose_remote_target(remote, urls.reported, urls.config, auth);
  Args args{"fetch"};
  if (progress) args.push_back("--progress");
  args.push_back("--");
  args.push_back(target);
  if (is_url(target, remote)) {
    // A URL alone would only fill FETCH_HEAD: the remote's refspecs keep its branches moving.
    auto repo = open_repo(path);
    if (!repo) return repo.take_error();
    auto specs = svc::remote_fetch_refspecs(repo->raw(), remote);
    if (!specs) return specs.take_error();
    for (auto& s : *specs) args.push_back(s);
  }
  std::optional<std::string> dest =
      is_url(target, remote) ? std::optional<std::string>(target) : urls.reported;
  GitNetworkRunResult r = progress ? svc::system_git_fetch(args, path, auth, dest, app, repo_id)
                                   : svc::run_git_with_remote_auth(
                                         args, path, auth, dest,
                                         sarovel::network_limits::RunKind::Transfer, started_by);
  if (r.kind == GitNetworkRunResult::Kind::Output) return {};
  if (r.kind == GitNetworkRunResult::Kind::Failed) return Err{r.text};
  auto repo = open_repo(path);
  if (!repo) return repo.take_error();
  return svc::fetch_remote(repo->raw(), remote, auth, rewritten ? urls.config : std::nullopt);
}

std::optional<std::string> profile_of(const std::optional<std::string>& given,
                                      const models::Repository& row) {
  return given ? given : row.profile_id;
}

std::optional<std::string> auth_url(const Urls& u) { return u.config ? u.config : u.reported; }

void register_remote_commands(ipc::Registry& r) {
  r.async("fetch_repo", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto remote_arg = c.opt<std::string>("remoteName");
    auto profile_arg = c.opt<std::string>("profileId");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    Logged entry{c, log::log_command(&c.app(), "git fetch", {remote_arg.value_or("(default)")})};
    if (remote_arg)
      if (auto bad = bad_name("remote", *remote_arg, false))
        return entry.fail("Error fetching: " + *bad);

    // One name for the URL, the credentials and the refs, also when the page gave none.
    struct Found {
      std::string remote;
      Urls urls;
    };
    auto found = c.blocking([&]() -> Result<Found> {
      std::string name;
      if (remote_arg) {
        name = *remote_arg;
      } else {
        auto repo = open_repo(row->path);
        if (!repo) return repo.take_error();
        auto d = svc::default_remote_name(repo->raw());
        if (!d) return d.take_error();
        name = *d;
      }
      return Found{name, read_urls(row->path, name, false)};
    });
    if (!found) return entry.fail("Error fetching: " + found.error());
    RemoteAuth auth = svc::resolve_remote_auth(
        db, repo_id, found->remote, profile_of(profile_arg, *row), auth_url(found->urls));
    auto done = c.blocking([&]() -> Status {
      return fetch_one(&c.app(), repo_id, row->path, found->remote, found->urls, auth, true);
    });
    if (!done) return entry.fail(svc::scrub_secrets("Error fetching: " + done.error(), auth));
    log::log_command_success(&c.app(), entry.id);
    return ipc::ok(true);
  });

  r.async("fetch_all_remotes", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto profile_arg = c.opt<std::string>("profileId");
    // The page's timer says so; the user's own fetch of every remote keeps git's hooks.
    const auto started_by =
        c.opt<bool>("automatic").value_or(false) ? svc::StartedBy::Program : svc::StartedBy::User;
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    Logged entry{c, log::log_command(&c.app(), "git fetch", {"--all"})};
    auto names = c.blocking([&]() -> Result<std::vector<std::string>> {
      std::vector<std::string> none;
      auto repo = open_repo(row->path);
      if (!repo) return sarovel::err("Error opening repository: " + repo.error());
      auto list = svc::list_remote_names(repo->raw());
      if (!list) return none;
      return std::move(list).value();
    });
    if (!names) return entry.fail(names.error());
    std::vector<std::string> fetched, failures;
    for (const auto& name : *names) {
      auto urls = c.blocking([&]() -> Result<Urls> { return read_urls(row->path, name, false); });
      if (!urls) {
        failures.push_back(name + ": " + urls.error());
        continue;
      }
      RemoteAuth auth = svc::resolve_remote_auth(db, repo_id, name, profile_of(profile_arg, *row),
                                                 auth_url(*urls));
      auto done = c.blocking([&]() -> Status {
        return fetch_one(&c.app(), repo_id, row->path, name, *urls, auth, false, started_by);
      });
      if (done)
        fetched.push_back(name);
      else
        failures.push_back(name + ": " + svc::scrub_secrets(done.error(), auth));
    }
    if (fetched.empty() && !failures.empty()) {
      std::string text = "Error fetching: ";
      for (size_t i = 0; i < failures.size(); ++i) text += (i ? "; " : "") + failures[i];
      return entry.fail(text);
    }
    log::log_command_success(&c.app(), entry.id);
    if (!failures.empty()) {
      // Some remotes did fetch; the ones that did not are named in the console.
      std::string text = "Some remotes could not be fetched: ";
      for (size_t i = 0; i < failures.size(); ++i) text += (i ? "; " : "") + failures[i];
      auto note = log::log_command(&c.app(), "git fetch", {"--all"});
      log::log_command_error(&c.app(), note, text);
    }
    return ipc::ok(fetched);
  });

  r.async("push_branch", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto branch = c.arg<std::string>("branchName");
    auto remote = c.arg<std::string>("remoteName");
    auto profile_arg = c.opt<std::string>("profileId");
    auto force = c.arg<bool>("force");
    auto lease = c.arg<bool>("forceWithLease");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    Args log_args{"push"};
    if (lease)
      log_args.push_back("--force-with-lease");
    else if (force)
      log_args.push_back("--force");
    log_args.push_back(remote);
    log_args.push_back(branch);
    Logged entry{c, log::log_command(&c.app(), "git", log_args)};
    if (auto bad = bad_name("remote", remote, false)) return entry.fail("Error pushing: " + *bad);
    if (auto bad = bad_name("branch", branch, true)) return entry.fail("Error pushing: " + *bad);

    auto urls = c.blocking([&]() -> Result<Urls> { return read_urls(row->path, remote, true); });
    if (!urls) return entry.fail("Error pushing: " + urls.error());
    const auto profile = profile_of(profile_arg, *row);
    // Where the push really goes decides the credential: the pushurl when there is one.
    std::optional<std::string> push_auth_url =
        urls->config_push ? urls->config_push : auth_url(*urls);
    RemoteAuth auth = svc::resolve_remote_auth(db, repo_id, remote, profile, push_auth_url);

    auto pushed = c.blocking([&]() -> Status {
      // A pre-push hook is git's to run: with one, the push goes through the system git.
      bool hooked = false;
      if (auto repo = open_repo(row->path);
          repo && sarovel::git_executable::cached_system_git_path())
        hooked = sarovel::commit_hooks::has_hook(*repo, "pre-push");
      if (!hooked && svc::runs_in_process(auth, push_auth_url ? push_auth_url : urls->reported)) {
        auto repo = open_repo(row->path);
        if (!repo) return repo.take_error();
        return svc::push_branch(repo->raw(), branch, remote, auth, force, lease, std::nullopt);
      }
      std::string target = svc::choose_remote_target(
          remote, urls->reported, urls->config_push ? urls->config_push : urls->config, auth);
      const std::string ref = "refs/heads/" + branch;
      Args args{"push", "--progress"};
      if (lease) {
        if (is_url(target, remote)) {
          // Against a URL git has no remote-tracking branch to lease from: name it.
          auto repo = open_repo(row->path);
          if (!repo) return repo.take_error();
          auto expect = svc::tracking_oid(repo->raw(), remote, branch);
          args.push_back("--force-with-lease=" + ref + ":" + expect.value_or(""));
        } else {
          args.push_back("--force-with-lease");
        }
      } else if (force) {
        args.push_back("--force");
      }
      args.push_back("--");
      args.push_back(target);
      args.push_back(ref + ":" + ref);
      std::optional<std::string> dest =
          is_url(target, remote) ? std::optional<std::string>(target) : urls->reported;
      auto run = svc::system_git_push(args, row->path, auth, dest, &c.app(), repo_id);
      if (run.kind == GitNetworkRunResult::Kind::Output) return {};
      if (run.kind == GitNetworkRunResult::Kind::Failed) return Err{run.text};
      auto repo = open_repo(row->path);
      if (!repo) return repo.take_error();
      return svc::push_branch(
          repo->raw(), branch, remote, auth, force, lease,
          is_url(target, remote) ? std::optional<std::string>(target) : std::nullopt);
    });
    if (!pushed) return entry.fail(svc::scrub_secrets("Error pushing: " + pushed.error(), auth));
    log::log_command_success(&c.app(), entry.id);

    // Bring the remote-tracking branches up to date; its outcome does not change the answer.
    auto fetch_urls =
        c.blocking([&]() -> Result<Urls> { return read_urls(row->path, remote, false); });
    if (fetch_urls) {
      RemoteAuth again =
          svc::resolve_remote_auth(db, repo_id, remote, profile, auth_url(*fetch_urls));
      (void)c.blocking([&]() -> Status {
        auto run = svc::run_git_with_remote_auth({"fetch", "--", remote}, row->path, again,
                                                 fetch_urls->reported);
        if (run.kind != GitNetworkRunResult::Kind::NoSystemGit) return {};
        auto repo = open_repo(row->path);
        if (!repo) return repo.take_error();
        return svc::fetch_remote(repo->raw(), remote, again, fetch_urls->config);
      });
    }
    // The first push of a branch without an upstream makes that remote its upstream, as
    // `git push -u` does, so its ahead and behind are counted from then on. A branch that has
    // one keeps it.
    (void)c.blocking([&]() -> Status {
      auto repo = open_repo(row->path);
      if (!repo) return repo.take_error();
      git_reference* local = nullptr;
      if (git_branch_lookup(&local, repo->raw(), branch.c_str(), GIT_BRANCH_LOCAL) < 0) {
        git_error_clear();
        return {};
      }
      git_buf configured = GIT_BUF_INIT;
      int rc = git_branch_upstream_remote(&configured, repo->raw(), git_reference_name(local));
      git_buf_dispose(&configured);
      git_reference_free(local);
      git_error_clear();
      if (rc == 0) return {};
      return svc::set_branch_upstream(repo->raw(), branch, remote);
    });
    return ipc::ok();
  });

  r.async("pull_branch", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto branch = c.arg<std::string>("branchName");
    auto remote = c.arg<std::string>("remoteName");
    auto profile_arg = c.opt<std::string>("profileId");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    Logged entry{c, log::log_command(&c.app(), "git", {"pull", remote, branch})};
    if (auto bad = bad_name("remote", remote, false)) return entry.fail("Error pulling: " + *bad);
    if (auto bad = bad_name("branch", branch, true)) return entry.fail("Error pulling: " + *bad);

    // Both ways work on the checked-out branch only, so they agree on what a pull changes.
    auto urls = c.blocking([&]() -> Result<Urls> {
      auto repo = open_repo(row->path);
      if (!repo) return repo.take_error();
      if (auto mismatch = svc::pull_branch_mismatch(repo->raw(), branch)) return Err{*mismatch};
      return read_urls(row->path, remote, false);
    });
    if (!urls) return entry.fail("Error pulling: " + urls.error());
    RemoteAuth auth = svc::resolve_remote_auth(db, repo_id, remote, profile_of(profile_arg, *row),
                                               auth_url(*urls));
    const bool rewritten = svc::ssh_url_rewritten(urls->reported, urls->config);
    // A pull that merges commits as the profile, whichever way it runs.
    const auto identity = cmd::profile_identity(db, profile_of(profile_arg, *row));

    auto pulled = c.blocking([&]() -> Status {
      if (svc::runs_in_process(auth, auth_url(*urls))) {
        auto repo = open_repo(row->path);
        if (!repo) return repo.take_error();
        svc::adopt_identity(repo->raw(), identity);
        return svc::pull_branch(repo->raw(), remote, branch, auth, urls->config);
      }
      std::string target =
          rewritten ? svc::strip_url_credentials(*urls->config)
                    : svc::choose_remote_target(remote, urls->reported, urls->config, auth);
      Args args{"pull", "--progress", "--", target};
      if (identity && svc::is_complete(*identity))
        args.insert(args.begin(),
                    {"-c", "user.name=" + identity->name, "-c", "user.email=" + identity->email});
      // Against a URL the remote-tracking branch is named, so it moves as with the remote.
      if (is_url(target, remote))
        args.push_back("refs/heads/" + branch + ":refs/remotes/" + remote + "/" + branch);
      else
        args.push_back(branch);
      std::optional<std::string> dest =
          is_url(target, remote) ? std::optional<std::string>(target) : urls->reported;
      auto run = svc::system_git_pull(args, row->path, auth, dest, &c.app(), repo_id);
      if (run.kind == GitNetworkRunResult::Kind::Output) return {};
      if (run.kind == GitNetworkRunResult::Kind::Failed) return Err{run.text};
      auto repo = open_repo(row->path);
      if (!repo) return repo.take_error();
      svc::adopt_identity(repo->raw(), identity);
      return svc::pull_branch(repo->raw(), remote, branch, auth,
                              rewritten ? urls->config : std::nullopt);
    });
    if (!pulled) return entry.fail(svc::scrub_secrets("Error pulling: " + pulled.error(), auth));
    return entry.ok();
  });

  r.async("get_remote_auth_info", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto remote = c.arg<std::string>("remoteName");
    auto profile_arg = c.opt<std::string>("profileId");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    auto url = sarovel::ipc::run_blocking(c.runtime(), [&]() -> Result<std::optional<std::string>> {
      return svc::read_remote_url_from_config(row->path, remote);
    });
    if (!url) {
      std::string e = url.error();
      const std::string task = "Task error: ";
      if (e.rfind(task, 0) == 0) e = e.substr(task.size());
      return ipc::fail("Error: " + e);
    }
    if (!url->has_value()) return ipc::fail("Remote '" + remote + "' not found");
    const std::string& u = **url;

    models::RemoteAuthInfo info;
    info.url_type = svc::is_ssh_url(u) ? "ssh" : "https";
    const auto service = svc::detect_hosting_service(u);
    info.service_detected = std::string(svc::hosting_service_name(service));
    info.profile_id_used = profile_of(profile_arg, *row);

    auto mapped = sarovel::db::get_remote_integration_id(db, repo_id, remote);
    if (mapped && mapped->has_value()) {
      info.integration_id = **mapped;
      auto it = sarovel::db::get_integration(db, **mapped);
      if (it && it->has_value()) info.integration_type = (*it)->integration_type;
    } else if (info.profile_id_used) {
      std::vector<std::string> types;
      if (service == svc::HostingService::Unknown)
        types = {"github", "azure", "gitlab", "bitbucket"};
      else
        types = {info.service_detected};
      for (const auto& t : types) {
        auto it = sarovel::db::get_profile_integration(db, *info.profile_id_used, t);
        if (it && it->has_value()) {
          info.integration_id = (*it)->id;
          info.integration_type = (*it)->integration_type;
          break;
        }
      }
    }

    RemoteAuth auth = svc::resolve_remote_auth(db, repo_id, remote, info.profile_id_used, u);
    info.auth_type = std::string(auth.kind_text());
    if (const auto* t = auth.token()) {
      info.username = t->username;
      info.has_token = !t->token.empty();
    }
    if (const auto* k = std::get_if<RemoteAuth::SshKey>(&auth.value))
      info.ssh_key_path = k->key_path;
    return ipc::ok(info);
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_remote_commands)
