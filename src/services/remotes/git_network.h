#pragma once
// Network runs of the system git (fetch, push, pull) with a remote's credentials, and the
// progress that git writes on its error stream turned into "network-progress" events.
//
// Credentials reach git only through its environment: a token as an HTTP Basic header in
// `http.<origin>.extraheader` (GIT_CONFIG_COUNT), scoped to the one origin the credential is
// bound to, so redirects elsewhere, submodules and LFS servers on other hosts never see it; a
// key file through GIT_SSH_COMMAND. Nothing secret is ever on the command line, and every text
// that comes back (error tails) has the secrets scrubbed out.
//
// Every run carries the network limits (services/system_git/network_limits.h): git's HTTP
// low-speed settings and ssh's time-outs for the stall limit, and the overall limit of its
// kind. A run that carries a token follows no redirect, since git would send the header on to
// wherever it points.
//
// A run the program starts by itself (the page's timed fetch) takes the options of
// services/system_git/automatic_runs.h: nothing the repository's own files name starts with
// it. What the user starts keeps git's hooks.
//
// Runs block the calling thread (a blocking-pool thread) until git ends; events leave from it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"
#include "ipc/state.h"
#include "models/remote.h"
#include "services/remotes/git_progress.h"
#include "services/remotes/remote_auth.h"
#include "services/system_git/git_executable.h"
#include "services/system_git/network_limits.h"

namespace sarovel::services {

// Whether a run against `url` may go in process through libgit2: only without credentials,
// and not over ssh while there is a system git. libgit2 1.8 starts its ssh handshake again
// after each of libssh2's time-outs, so a server that accepts and never answers would hold the
// run for ever; the system git's ssh gives up at the network limits (and offers the user's own
// keys, where libgit2 without credentials has none to offer).
bool runs_in_process(const RemoteAuth& auth, const std::optional<std::string>& url);

// The environment that carries the credentials for a run against `remote_url` (the URL git
// will connect to). A token is attached only when its binding allows that URL; otherwise the
// run goes without it. Fails for a refused key path or a git too old for configuration in the
// environment.
Result<git_executable::EnvList> network_env(const std::string& git_path, const RemoteAuth& auth,
                                            const std::optional<std::string>& remote_url);

// Who asked for a run.
enum class StartedBy { User, Program };

struct NetworkRun {
  git_executable::Args args;  // complete, beginning with the subcommand
  std::string repo_path;
  const RemoteAuth* auth = nullptr;
  std::optional<std::string> remote_url;  // where git connects (for the token's scope)
  // Each trimmed, non-empty, valid UTF-8 line of the error stream, while git runs.
  std::function<void(std::string_view)> on_line;
  network_limits::RunKind kind = network_limits::RunKind::Transfer;
  StartedBy started_by = StartedBy::User;
  // A clone runs in the folder that will hold the new repository; every other run is pinned
  // to the repository at repo_path.
  bool in_repository = true;
};

// Runs the system git; the standard output, or the error text ("Git command failed: {}" with
// the kept error lines, or the sentence for a stalled or overlong run or a refused redirect).
// With `git_path` absent the system git is used; NoSystemGit is the caller's to handle before.
Result<std::string> run_git_network_op(const std::string& git_path, const NetworkRun& run);

struct GitNetworkRunResult {
  enum class Kind { Output, Failed, NoSystemGit };
  Kind kind = Kind::NoSystemGit;
  std::string text;  // the output, or the error text
};

// "fetch"/"push"/"pull" with progress events for `repo_id`; the argument lists come complete.
GitNetworkRunResult system_git_fetch(const git_executable::Args& args, const std::string& repo_path,
                                     const RemoteAuth& auth,
                                     const std::optional<std::string>& remote_url,
                                     ipc::AppHandle* app, const std::string& repo_id);
GitNetworkRunResult system_git_push(const git_executable::Args& args, const std::string& repo_path,
                                    const RemoteAuth& auth,
                                    const std::optional<std::string>& remote_url,
                                    ipc::AppHandle* app, const std::string& repo_id);
GitNetworkRunResult system_git_pull(const git_executable::Args& args, const std::string& repo_path,
                                    const RemoteAuth& auth,
                                    const std::optional<std::string>& remote_url,
                                    ipc::AppHandle* app, const std::string& repo_id);

// The same run without progress or events (fetch of all remotes, the fetch after a push, the
// deletion of a remote branch, and the plain authenticated runs of connection tests and tag
// listings). A synchronous command runs it as RunKind::Synchronous, so the later synchronous
// commands of its repository, which wait behind it, are never held long.
GitNetworkRunResult run_git_with_remote_auth(
    const git_executable::Args& args, const std::string& repo_path, const RemoteAuth& auth,
    const std::optional<std::string>& remote_url,
    network_limits::RunKind kind = network_limits::RunKind::Transfer,
    StartedBy started_by = StartedBy::User);

}  // namespace sarovel::services
