#include "services/branches/git_ops_internal.h"

#include <git2/sys/errors.h>

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <utility>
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

// Whether the folder holds anything at all.
bool folder_has_entries(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return false;
  bool any = false;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      any = true;
      break;
    }
  }
  ::closedir(d);
  return any;
}

// The change from `from` to `to`, split into the submodules whose folder the checkout leaves as
// it is, and every other path that changes. A submodule that `to` no longer has keeps its folder
// when it holds anything: git leaves it ("unable to rmdir"), with the submodule's files and its
// .git, where libgit2 would delete it with everything in it. A submodule that `to` has again,
// whose folder is still there with its .git, is taken as it is (git enters it in the index and
// leaves the folder alone), where libgit2 would refuse the folder as in the way.
struct SubmoduleFolders {
  std::vector<std::string> kept;
  std::vector<std::pair<std::string, git_oid>> adopted;
  std::vector<std::string> others;
  bool any() const { return !kept.empty() || !adopted.empty(); }
};

SubmoduleFolders submodule_folders_to_keep(git_repository* repo, const git_tree* from,
                                           const git_tree* to) {
  SubmoduleFolders out;
  const char* wd = git_repository_workdir(repo);
  if (!wd || !from || !to) return out;
  git_diff* d = nullptr;
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  if (git_diff_tree_to_tree(&d, repo, const_cast<git_tree*>(from), const_cast<git_tree*>(to),
                            &opts) != 0) {
    git_error_clear();
    return out;
  }
  for (std::size_t i = 0; i < git_diff_num_deltas(d); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(d, i);
    if (delta->status == GIT_DELTA_DELETED && delta->old_file.mode == GIT_FILEMODE_COMMIT &&
        folder_has_entries(std::string(wd) + delta->old_file.path)) {
      out.kept.emplace_back(delta->old_file.path);
      continue;
    }
    struct stat st {};
    if (delta->status == GIT_DELTA_ADDED && delta->new_file.mode == GIT_FILEMODE_COMMIT &&
        ::lstat((std::string(wd) + delta->new_file.path).c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode) &&
        ::lstat((std::string(wd) + delta->new_file.path + "/.git").c_str(), &st) == 0) {
      out.adopted.emplace_back(delta->new_file.path, delta->new_file.id);
      continue;
    }
    if (delta->old_file.path) out.others.emplace_back(delta->old_file.path);
    if (delta->new_file.path && (!delta->old_file.path ||
                                 std::strcmp(delta->old_file.path, delta->new_file.path) != 0))
      out.others.emplace_back(delta->new_file.path);
  }
  git_diff_free(d);
  if (!out.any()) out.others.clear();
  return out;
}

// The submodules' entries as the target has them (gone, or the commit it names), as git's
// checkout writes them while it leaves their folders.
int enter_submodules(git_repository* repo, const SubmoduleFolders& folders) {
  git_index* raw = nullptr;
  if (int rc = git_repository_index(&raw, repo); rc < 0) return rc;
  Owned<git_index, git_index_free> index(raw);
  if (int rc = git_index_read(raw, 0); rc < 0) return rc;
  for (const auto& p : folders.kept)
    if (git_index_remove(raw, p.c_str(), 0) < 0) git_error_clear();
  for (const auto& [path, id] : folders.adopted) {
    git_index_entry e{};
    e.path = path.c_str();
    e.mode = GIT_FILEMODE_COMMIT;
    e.id = id;
    if (int rc = git_index_add(raw, &e); rc < 0) return rc;
  }
  return git_index_write(raw);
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
  // The tree the work tree is taken from (HEAD's unless a baseline is given), and the target's.
  git_object* from_obj = nullptr;
  git_object* to_obj = nullptr;
  SubmoduleFolders folders;
  if (git_object_peel(&to_obj, tree, GIT_OBJECT_TREE) == 0 &&
      (baseline || git_revparse_single(&from_obj, repo, "HEAD^{tree}") == 0)) {
    const git_tree* from = baseline ? baseline : reinterpret_cast<git_tree*>(from_obj);
    folders = submodule_folders_to_keep(repo, from, reinterpret_cast<git_tree*>(to_obj));
  }
  git_error_clear();
  git_object_free(from_obj);
  git_object_free(to_obj);
  if (!folders.any()) return git_checkout_tree(repo, tree, &opts);

  // Every path but the submodules'; none at all when the submodules were all that changed.
  int rc = 0;
  if (!folders.others.empty()) {
    std::vector<char*> specs;
    for (auto& p : folders.others) specs.push_back(p.data());
    opts.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    opts.paths.strings = specs.data();
    opts.paths.count = specs.size();
    rc = git_checkout_tree(repo, tree, &opts);
  }
  if (rc < 0) return rc;
  return enter_submodules(repo, folders);
}

}  // namespace sarovel::services::ops
