#pragma once
// Fetch, push and pull through libgit2, and the remote callbacks every in-process network
// operation hands libgit2 (also clone, connection tests and tag pushes).
//
//   RemoteCallbacks cb(auth);                 // copies what it needs of the credentials
//   git_fetch_options opts = GIT_FETCH_OPTIONS_INIT;
//   cb.install(opts.callbacks);               // credentials + host-key check
//   int rc = git_remote_fetch(remote, nullptr, &opts, nullptr);
//   if (rc < 0) return cb.failure(rc, "fetch"); // our own refusal, or map_git_error's sentence
//
// The credential callback answers libgit2's username-only request, gives a token only to a
// URL its binding allows (https, or http to loopback, on the bound host), and bounds the
// attempts; the certificate callback refuses SSH hosts whose key is not in known_hosts
// ($HOME/.ssh/known_hosts), with a clear message, and leaves TLS verification to libgit2.
//
// The network limits hold here too: the connections go over a socket of ours that ends one
// carrying less than the stall limit's low speed (low_speed_socket.h; ssh keeps libgit2's
// connect and read time-outs, process-wide options brought up to date whenever an operation
// starts), and every callback that libgit2 makes while data flows checks the overall limit of
// the run's kind. libgit2 calls none while it reads the remote's list of references, so a
// remote that sends that list without end, faster than the low speed, is not stopped by the
// overall limit.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"
#include "services/remotes/remote_auth.h"
#include "services/system_git/network_limits.h"

struct git_repository;
struct git_remote_callbacks;
struct git_indexer_progress;

namespace sarovel::services {

class RemoteCallbacks {
 public:
  // `once`: the connection-test form, which answers every request the same way. The overall
  // limit of `kind` starts now.
  explicit RemoteCallbacks(const RemoteAuth& auth, bool once = false,
                           network_limits::RunKind kind = network_limits::RunKind::Transfer);
  RemoteCallbacks(RemoteCallbacks&&) noexcept;
  RemoteCallbacks& operator=(RemoteCallbacks&&) noexcept;
  ~RemoteCallbacks();

  // Sets the credential (none for RemoteAuth::None), certificate, push-status and progress
  // callbacks with this object as their payload; it must outlive the operation.
  void install(git_remote_callbacks& callbacks) const;
  // Called with each report of received objects (after the limit's check), on the operation's
  // thread; install() has taken transfer_progress for it.
  void on_transfer(std::function<void(const git_indexer_progress&)> f);
  // The redirect setting of the operation's options (a git_remote_redirect_t): a run with a
  // token follows none to another origin, since the token would go along.
  int follow_redirects() const;

  // Requests answered so far (username-only requests not counted).
  uint64_t attempts() const;
  // The callbacks' own refusal (a host key, a token's binding, the overall limit), when one
  // ended the operation.
  std::optional<std::string> refusal() const;
  // What ended a failed call of ours, as the user reads it: the refusal, or the stall limit
  // when libgit2 gave up waiting for the remote; none when the library's own error stands.
  std::optional<std::string> own_failure(int code) const;
  // The references a push's server refused, with its reasons (push_update_reference is set by
  // install() too, so a refused update is never taken for success); empty when none.
  std::string push_rejected() const;
  // The error of a failed libgit2 call of `operation`: own_failure as it stands, else the
  // library's error through map_git_error; secrets scrubbed.
  Err failure(int code, std::string_view operation) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// "origin" when there is such a remote, else the first one listed; "No remotes configured".
Result<std::string> default_remote_name(git_repository* repo);

// The remote names, sorted; names that are not UTF-8 are left out.
Result<std::vector<std::string>> list_remote_names(git_repository* repo);

// The remote's configured fetch refspecs, as text.
Result<std::vector<std::string>> remote_fetch_refspecs(git_repository* repo,
                                                       const std::string& remote);
// The id our remote-tracking branch of remote/branch points at, or none when there is none.
std::optional<std::string> tracking_oid(git_repository* repo, const std::string& remote,
                                        const std::string& branch);

// Fetches the remote's configured refspecs; with `url`, from that URL under the remote's name.
Status fetch_remote(git_repository* repo, const std::string& remote, const RemoteAuth& auth,
                    const std::optional<std::string>& url);

// Pushes refs/heads/<branch> to the same name. `force` adds "+"; `lease` forces only while the
// remote's branch is where our remote-tracking branch says (no tracking branch: the remote must
// not have it), checked on the same connection that then pushes. A push through the named remote
// uses its pushurl and pushInsteadOf; `url` overrides the push URL for this run only.
Status push_branch(git_repository* repo, const std::string& branch, const std::string& remote,
                   const RemoteAuth& auth, bool force, bool lease,
                   const std::optional<std::string>& url);

// Fetches refs/heads/<branch> into refs/remotes/<remote>/<branch> and integrates it into HEAD,
// which must be that branch: a fast-forward checks the new tree out safely (uncommitted edits
// are never discarded; edits the update would overwrite refuse it), otherwise a merge commit
// "Merge {b} from {r}/{b}", or the conflicts left for the user.
Status pull_branch(git_repository* repo, const std::string& remote, const std::string& branch,
                   const RemoteAuth& auth, const std::optional<std::string>& url);

// The refusal of a pull into a branch that is not checked out, or none when HEAD is `branch`.
std::optional<std::string> pull_branch_mismatch(git_repository* repo, const std::string& branch);

inline constexpr std::string_view kPullConflictText =
    "Merge resulted in conflicts. Please resolve them manually.";

}  // namespace sarovel::services
