// Tags: create, delete, list, push one to a remote and delete one there; and the reflog.
#include <git2.h>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/branches/git_reflog.h"
#include "services/branches/git_tags.h"
#include "services/branches/ref_names.h"
#include "services/remotes/git_network.h"
#include "services/remotes/remote_auth.h"
#include "services/remotes/remote_url.h"
#include "services/system_git/command_log.h"

namespace {

using sarovel::Result;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::GitService;
namespace ipc = sarovel::ipc;
namespace log = sarovel::command_log;
namespace cmd = sarovel::commands;
namespace svc = sarovel::services;
namespace models = sarovel::models;
using cmd::Logged;
using cmd::read_on_pool;

enum class RemoteTagOp { Push, Delete };

// A push of refs/tags/<name>, or its deletion, on a configured remote: the system git with the
// remote's stored authentication, else (no authentication, or no git) libgit2.
Outcome remote_tag(Call& c, RemoteTagOp op) {
  auto& db = c.state<Database>("db");
  auto repo_id = c.arg<std::string>("repoId");
  auto tag = c.arg<std::string>("tagName");
  auto remote = c.arg<std::string>("remoteName");
  const bool push = op == RemoteTagOp::Push;
  const std::string lead = push ? "Error pushing tag: " : "Error deleting remote tag: ";
  std::vector<std::string> words = push ? std::vector<std::string>{"push", remote, tag}
                                        : std::vector<std::string>{"push", remote, "--delete", tag};
  return cmd::with_logged_repo_as_is(
      c, repo_id, "git", std::move(words),
      [&](Logged& entry, GitService& opened, const models::Repository& row) {
        // A tag whose name is not UTF-8 comes back in the form the list showed it in.
        auto real = svc::shown_ref_name(opened.raw(), "refs/tags/", tag);
        if (!real) return entry.fail(lead + real.error());
        tag = *real;
        // Both values become words of a git command line: only a tag name git accepts and a remote
        // of the configuration get that far.
        if (!svc::is_valid_tag_name(tag)) return entry.fail(lead + "Invalid tag name: " + tag);
        if (!svc::remote_configured(opened.raw(), remote))
          return entry.fail(lead + "No remote named " + remote + " is configured");
        const auto url = svc::get_remote_url(row.path, remote, true);
        svc::RemoteAuth auth = svc::resolve_remote_auth(db, repo_id, remote, row.profile_id, url);
        if (!auth.is_none()) {
          // The full name: a bare one would also match a remote branch called like the tag.
          const std::string ref = "refs/tags/" + tag;
          sarovel::git_executable::Args args =
              push ? sarovel::git_executable::Args{"push", "--end-of-options", remote, ref}
                   : sarovel::git_executable::Args{"push", "--delete", "--end-of-options", remote,
                                                   ref};
          auto run = svc::run_git_with_remote_auth(args, row.path, auth, url,
                                                   sarovel::network_limits::RunKind::Synchronous);
          if (run.kind == svc::GitNetworkRunResult::Kind::Failed)
            return entry.fail(svc::scrub_secrets(lead + run.text, auth));
          if (run.kind == svc::GitNetworkRunResult::Kind::Output) {
            entry.success();
            return ipc::ok();
          }
        }
        auto s = push ? svc::push_tag_in_process(opened.raw(), remote, tag, auth)
                      : svc::delete_remote_tag_in_process(opened.raw(), remote, tag, auth);
        if (!s) return entry.fail(lead + s.error());
        entry.success();
        return ipc::ok();
      });
}

void register_tag_commands(ipc::Registry& r) {
  r.sync("create_tag", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("tagName");
    auto commit = c.opt<std::string>("commitOid");
    auto message = c.opt<std::string>("message");
    std::vector<std::string> words = {"tag"};
    if (message)
      words = {"tag", "-a", name, "-m", *message};
    else
      words.push_back(name);
    return cmd::with_logged_repo_as_is(
        c, repo_id, "git", std::move(words),
        [&](Logged& entry, GitService& opened, const models::Repository& row) {
          auto identity = cmd::profile_identity(db, row.profile_id);
          auto t = svc::create_tag(opened.raw(), name, commit, message, identity);
          if (!t) return entry.fail("Error creating tag: " + t.error());
          entry.success();
          return ipc::ok(*t);
        });
  });
  r.sync("delete_tag", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("tagName");
    return cmd::with_logged_repo_as_is(
        c, repo_id, "git", {"tag", "-d", name},
        [&](Logged& entry, GitService& opened, const models::Repository&) {
          if (!svc::is_valid_tag_name(name))
            return entry.fail("Error deleting tag: Invalid tag name: " + name);
          auto s = svc::delete_tag(opened.raw(), name);
          if (!s) return entry.fail("Error deleting tag: " + s.error());
          entry.success();
          return ipc::ok();
        });
  });
  r.async("get_tags", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    return read_on_pool<models::TagList>(
        c, repo_id, [](GitService& g) { return svc::list_tags(g.raw()); }, "Error getting tags: ");
  });
  r.sync("push_tag", [](Call& c) -> Outcome { return remote_tag(c, RemoteTagOp::Push); });
  r.sync("delete_remote_tag",
         [](Call& c) -> Outcome { return remote_tag(c, RemoteTagOp::Delete); });

  r.async("get_reflog", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto ref = c.opt<std::string>("refName").value_or("HEAD");
    auto max = c.opt<uint64_t>("maxEntries").value_or(svc::kDefaultReflogEntries);
    return read_on_pool<std::vector<models::ReflogEntry>>(
        c, repo_id, [ref, max](GitService& g) { return svc::get_reflog(g.raw(), ref, max); },
        "Error getting reflog: ");
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_tag_commands)
