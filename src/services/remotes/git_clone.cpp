#include "services/remotes/git_clone.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <cmath>
#include <system_error>

#include "ipc/errors.h"
#include "services/remotes/git_network.h"
#include "services/remotes/git_progress.h"
#include "services/remotes/git_remote_ops.h"
#include "services/remotes/remote_manage.h"
#include "services/repository/git_service_internal.h"
#include "services/system_git/git_executable.h"

namespace sarovel::services {
namespace {

namespace fs = std::filesystem;
namespace ge = git_executable;

models::CloneProgress stage_only(const char* stage, float percent = 0) {
  return models::CloneProgress{stage, 0, 0, 0, percent};
}

// What the destination was before the clone, so that a failure can put it back.
class Destination {
 public:
  // Refuses a destination that holds anything; remembers which folders are new.
  static Result<Destination> prepare(const std::string& path_text) {
    Destination d;
    std::error_code ec;
    d.path_ = fs::absolute(fs::path(path_text), ec);
    if (ec) return GitServiceError::other("Could not create parent directory: " + ec.message());
    d.path_ = d.path_.lexically_normal();
    if (d.path_.has_filename() == false && d.path_.has_parent_path())
      d.path_ = d.path_.parent_path();
    if (!clone_target_is_free(d.path_)) return GitServiceError::other(kCloneTargetNotEmpty);
    d.existed_ = fs::exists(fs::symlink_status(d.path_, ec));
    for (fs::path p = d.path_.parent_path(); !p.empty(); p = p.parent_path()) {
      if (fs::exists(fs::symlink_status(p, ec))) break;
      d.new_parents_.push_back(p);  // deepest first
      if (p == p.parent_path()) break;
    }
    return d;
  }

  const fs::path& path() const { return path_; }
  fs::path parent() const { return path_.parent_path(); }

  Status make_parent() {
    std::error_code ec;
    fs::create_directories(parent(), ec);
    if (ec) {
      undo();
      return GitServiceError::other("Could not create parent directory: " + ec.message());
    }
    return {};
  }

  // Back to how it was: a new folder goes, an existing (empty) one is emptied, new parents go
  // while they are empty.
  void undo() const {
    std::error_code ec;
    if (existed_) {
      for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
        fs::remove_all(it->path(), ec);
    } else {
      fs::remove_all(path_, ec);
    }
    for (const auto& p : new_parents_) {
      if (!fs::remove(p, ec)) break;  // not empty, or gone: leave the rest
    }
  }

 private:
  fs::path path_;
  bool existed_ = false;
  std::vector<fs::path> new_parents_;
};

void report_transfer(CloneProgressSink& sink, const git_indexer_progress& stats) {
  float percent = stats.total_objects == 0 ? 0.0f
                                           : static_cast<float>(stats.received_objects) /
                                                 static_cast<float>(stats.total_objects) * 100.0f;
  sink.report(models::CloneProgress{"downloading", stats.received_objects, stats.total_objects,
                                    stats.received_bytes, percent});
}

}  // namespace

bool clone_target_is_free(const std::filesystem::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    // Nothing there, or a dangling link (which is something): only true absence is free.
    return !fs::exists(fs::symlink_status(path, ec));
  }
  if (!fs::is_directory(st)) return false;
  fs::directory_iterator it(path, ec);
  if (ec) return false;
  return it == fs::directory_iterator();
}

CloneProgressSink::CloneProgressSink(ipc::AppHandle* app, std::chrono::milliseconds interval,
                                     std::function<Clock::time_point()> now)
    : app_(app), interval_(interval), now_(std::move(now)) {}

void CloneProgressSink::send(const models::CloneProgress& p) {
  if (app_ != nullptr) app_->emit(kCloneProgressEvent, json::to_json(p));
  stage_ = p.stage;
  last_sent_ = now_();
}

void CloneProgressSink::report(const models::CloneProgress& p) {
  if (!stage_ || *stage_ != p.stage) {
    flush();
    send(p);
    return;
  }
  if (now_() - last_sent_ >= interval_) {
    pending_.reset();
    send(p);
    return;
  }
  pending_ = p;
}

void CloneProgressSink::flush() {
  if (!pending_) return;
  auto p = std::move(*pending_);
  pending_.reset();
  send(p);
}

void CloneProgressSink::finish(const models::CloneProgress& last) {
  flush();
  send(last);
}

std::vector<std::string> clone_cli_args(const CloneRequest& req) {
  std::vector<std::string> args{"clone", "--progress"};
  if (req.depth) {
    args.emplace_back("--depth");
    args.push_back(std::to_string(*req.depth));
  }
  if (req.blobless) args.emplace_back("--filter=blob:none");
  if (req.single_branch) args.emplace_back("--single-branch");
  args.emplace_back("--");
  args.push_back(req.url);
  args.push_back(req.path);
  return args;
}

Result<GitService> clone_with_cli(const CloneRequest& req, const RemoteAuth& auth,
                                  ipc::AppHandle* app) {
  auto git = ge::cached_system_git_path();
  if (!git) return GitServiceError::other(kNoSystemGitForClone);
  if (auto why = refuse_remote_url(req.url)) return GitServiceError::other(*why);
  auto dest = Destination::prepare(req.path);
  if (!dest) return dest.take_error();
  SAROVEL_TRY(dest->make_parent());

  CloneProgressSink sink(app);
  sink.report(stage_only("starting"));

  CloneRequest absolute = req;
  absolute.path = dest->path().string();
  NetworkRun run;
  run.args = clone_cli_args(absolute);
  run.repo_path = dest->parent().string();
  run.auth = &auth;
  run.remote_url = req.url;
  run.on_line = [&sink](std::string_view line) {
    if (auto p = parse_clone_progress(line)) sink.report(*p);
  };
  run.kind = network_limits::RunKind::Clone;
  run.in_repository = false;
  auto out = run_git_network_op(*git, run);
  if (!out) {
    sink.flush();
    dest->undo();
    return GitServiceError::other("Clone failed: " + out.error());
  }
  sink.finish(stage_only("complete", 100));
  auto opened = GitService::open(absolute.path);
  if (!opened)
    return GitServiceError::other("Clone succeeded but could not open repository: " +
                                  opened.error());
  return opened;
}

Result<GitService> clone_repository(const std::string& url, const std::string& path,
                                    const RemoteAuth& auth, ipc::AppHandle* app) {
  ensure_libgit2();
  if (auto why = refuse_remote_url(url)) return GitServiceError::other(*why);
  auto dest = Destination::prepare(path);
  if (!dest) return dest.take_error();

  CloneProgressSink sink(app);
  RemoteCallbacks cb(auth, false, network_limits::RunKind::Clone);
  git_clone_options opts = GIT_CLONE_OPTIONS_INIT;
  cb.install(opts.fetch_opts.callbacks);
  cb.on_transfer([&sink](const git_indexer_progress& stats) { report_transfer(sink, stats); });
  opts.fetch_opts.follow_redirects = static_cast<git_remote_redirect_t>(cb.follow_redirects());

  sink.report(stage_only("starting"));
  git_repository* repo = nullptr;
  std::string target = dest->path().string();
  int rc = git_clone(&repo, url.c_str(), target.c_str(), &opts);
  if (rc < 0) {
    std::string text = scrub_secrets(cb.own_failure(rc).value_or(git_error_text(rc)), auth);
    sink.flush();
    dest->undo();
    return GitServiceError{GitServiceError::Kind::Git, std::move(text)};
  }
  git_repository_free(repo);
  sink.finish(stage_only("complete", 100));
  return GitService::open(target);
}

}  // namespace sarovel::services
