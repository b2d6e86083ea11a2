#include "services/branches/git_ops_internal.h"

#include <git2/sys/errors.h>

#include <atomic>
#include <cerrno>

#include "platform/kill_point.h"
#include "services/repository/git_service.h"

namespace sarovel::services::ops {

Err local_error(int rc, std::string_view operation) {
  int os_errno = errno;
  const git_error* e = git_error_last();
  int klass = e ? e->klass : GIT_ERROR_NONE;
  if (klass == GIT_ERROR_OS && (os_errno == EACCES || os_errno == EPERM || os_errno == EROFS))
    return GitServiceError::other("Permission denied. You do not have access to " +
                                  std::string(operation) + " in this repository.");
  return GitServiceError{GitServiceError::Kind::Git, git_error_text(rc)};
}

Result<Commit> head_commit(git_repository* repo, std::string_view operation) {
  git_reference* head = nullptr;
  int rc = git_repository_head(&head, repo);
  if (rc < 0) return local_error(rc, operation);
  Reference h(head);
  git_object* obj = nullptr;
  rc = git_reference_peel(&obj, head, GIT_OBJECT_COMMIT);
  if (rc < 0) return local_error(rc, operation);
  return Commit(reinterpret_cast<git_commit*>(obj));
}

models::CommitSummary commit_summary(const git_commit* c) {
  models::CommitSummary s;
  s.oid = oid_hex(git_commit_id(c));
  s.short_oid = s.oid.substr(0, 7);
  s.message = utf8_or_empty(git_commit_summary(const_cast<git_commit*>(c)));
  const git_signature* a = git_commit_author(c);
  s.author = a && a->name && is_valid_utf8(a->name) ? a->name : "Unknown";
  s.email = a ? utf8_or_empty(a->email) : "";
  s.timestamp = git_commit_time(c);
  return s;
}

std::vector<models::CommitSummary> walk_summaries(git_repository* repo, git_revwalk* walk) {
  std::vector<models::CommitSummary> out;
  git_oid id;
  for (;;) {
    int rc = git_revwalk_next(&id, walk);
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) break;
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, &id) < 0) {
      git_error_clear();
      continue;
    }
    Commit commit(c);
    out.push_back(commit_summary(c));
  }
  git_error_clear();
  return out;
}

std::string head_display_name(git_repository* repo) {
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) < 0) {
    git_error_clear();
    return "HEAD";
  }
  Reference h(head);
  const char* s = git_reference_shorthand(head);
  if (!s || !is_valid_utf8(s)) return "HEAD";
  return s;
}

namespace {

int collect_conflicts(git_checkout_notify_t why, const char* path, const git_diff_file*,
                      const git_diff_file*, const git_diff_file*, void* payload) {
  if (why == GIT_CHECKOUT_NOTIFY_CONFLICT && path)
    static_cast<std::vector<std::string>*>(payload)->push_back(path_to_string(path));
  return 0;
}

void halfway_kill_point(const char*, size_t done, size_t total, void*) {
  if (done > 0 && done * 2 >= total) platform::kill_point_reached();
}

}  // namespace

void arm_checkout_kill_point(git_checkout_options& opts, const char* name) {
  static std::atomic<int> checkouts{0};
  if (!platform::kill_point_armed(name, ++checkouts)) return;
  opts.progress_cb = halfway_kill_point;
}

int safe_checkout(git_repository* repo, const git_object* tree, std::vector<std::string>* blocked,
                  const git_tree* baseline) {
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  opts.checkout_strategy = GIT_CHECKOUT_SAFE;
  if (baseline) opts.baseline = const_cast<git_tree*>(baseline);
  arm_checkout_kill_point(opts, "checkout");
  if (blocked) {
    opts.notify_flags = GIT_CHECKOUT_NOTIFY_CONFLICT;
    opts.notify_cb = collect_conflicts;
    opts.notify_payload = blocked;
  }
  return git_checkout_tree(repo, tree, &opts);
}

}  // namespace sarovel::services::ops
