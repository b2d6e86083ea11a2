#pragma once
// Making a new local repository from a remote: through the system git (the only way to a
// shallow, blob-less or single-branch clone, and the way whenever credentials are used) or in
// process through libgit2. Both report "clone-progress" events: "starting" first, "downloading"
// while objects arrive, "complete" last on success.
//
// A failed clone leaves the destination as it found it: a folder that was not there is
// removed again (with any parent folders the clone made), an empty folder that was there
// stays, emptied. A destination that holds anything is refused before git runs, so nothing
// of the user's is ever removed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ipc/result.h"
#include "ipc/state.h"
#include "models/remote.h"
#include "services/remotes/remote_auth.h"
#include "services/repository/git_service.h"

namespace sarovel::services {

inline constexpr const char* kCloneProgressEvent = "clone-progress";
inline constexpr const char* kCloneTargetNotEmpty =
    "The target folder already contains files. Choose an empty folder or a new path to avoid losing existing "
    "data.";
inline constexpr const char* kNoSystemGitForClone =
    "System git is not available. Shallow/partial clone requires the git CLI.";

// Nothing at `path`, or an empty folder (a link to one counts as the folder).
bool clone_target_is_free(const std::filesystem::path& path);

// Sends "clone-progress" events at a rate the page can follow: the first event of each stage at
// once, then at most one per `interval`; the newest report held back in between is sent before
// the next stage's first event and before the final one, so the page always sees where each
// stage ended. Events of a failed or finished clone are never sent late.
class CloneProgressSink {
 public:
  using Clock = std::chrono::steady_clock;
  explicit CloneProgressSink(ipc::AppHandle* app, std::chrono::milliseconds interval = std::chrono::milliseconds(50),
                             std::function<Clock::time_point()> now = Clock::now);

  void report(const models::CloneProgress& p);
  // Sends what is held back, then `last`.
  void finish(const models::CloneProgress& last);
  // Sends what is held back (a failed run: its last real progress).
  void flush();

 private:
  void send(const models::CloneProgress& p);

  ipc::AppHandle* app_;
  std::chrono::milliseconds interval_;
  std::function<Clock::time_point()> now_;
  std::optional<std::string> stage_;
  Clock::time_point last_sent_{};
  std::optional<models::CloneProgress> pending_;
};

struct CloneRequest {
  std::string url;
  std::string path;
  std::optional<uint32_t> depth;
  bool blobless = false;
  bool single_branch = false;
};

// "clone", "--progress", ["--depth", N], ["--filter=blob:none"], ["--single-branch"], "--",
// url, path.
std::vector<std::string> clone_cli_args(const CloneRequest& req);

// Through the system git. Errors (GitServiceError texts): "System git is not available. ...",
// "Could not create parent directory: {}", "Clone failed: {}" (the run's text, secrets
// scrubbed), "Clone succeeded but could not open repository: {}", the refusals of the URL and
// of a destination that is not empty.
Result<GitService> clone_with_cli(const CloneRequest& req, const RemoteAuth& auth, ipc::AppHandle* app);

// In process, libgit2's default clone (full history, default branch checked out). Errors:
// libgit2's text.
Result<GitService> clone_repository(const std::string& url, const std::string& path, const RemoteAuth& auth,
                                    ipc::AppHandle* app);

}  // namespace sarovel::services
