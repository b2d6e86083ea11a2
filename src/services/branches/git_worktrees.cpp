#include "services/branches/git_worktrees.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <filesystem>

#include "services/branches/git_ops_internal.h"
#include "services/repository/git_service.h"

namespace sarovel::services {

namespace {
using Worktree = Owned<git_worktree, git_worktree_free>;
using Repo = Owned<git_repository, git_repository_free>;
using StatusList = Owned<git_status_list, git_status_list_free>;

struct StrArray {
  git_strarray a{nullptr, 0};
  ~StrArray() { git_strarray_dispose(&a); }
};

// Some worktree calls fail without a message of their own (a worktree that does not exist, one
// already locked): the error state is cleared before each call, so that no earlier call's text
// stands in, and such a failure is named by `cause`, as git names it.
Err lib(int rc, const std::string& cause = {}) {
  const git_error* e = git_error_last();
  bool said = e && e->klass != GIT_ERROR_NONE && e->message && e->message[0];
  if (!said && !cause.empty())
    return GitServiceError{GitServiceError::Kind::Git,
                           git_error_text(cause, GIT_ERROR_WORKTREE, rc)};
  return GitServiceError{GitServiceError::Kind::Git, git_error_text(rc)};
}

std::string head_of(git_repository* repo) { return ops::head_display_name(repo); }

Result<Worktree> lookup(git_repository* repo, const std::string& name) {
  git_worktree* wt = nullptr;
  git_error_clear();
  int rc = git_worktree_lookup(&wt, repo, name.c_str());
  if (rc < 0) return lib(rc, "'" + name + "' is not a working tree");
  return Worktree(wt);
}

// Tracked changes or untracked files in the worktree's folder (ignored files do not count).
Result<bool> has_changes(const std::string& path) {
  git_repository* r = nullptr;
  int rc = git_repository_open_ext(&r, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc < 0) return false;  // a folder already gone holds nothing to lose
  Repo owned(r);
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  git_status_list* list = nullptr;
  rc = git_status_list_new(&list, r, &opts);
  if (rc < 0) return lib(rc);
  StatusList l(list);
  return git_status_list_entrycount(list) > 0;
}
}  // namespace

Result<std::vector<models::WorktreeInfo>> list_worktrees(git_repository* repo) {
  // From a linked worktree, libgit2 lists the same worktrees but reports this one as the
  // working directory: the main entry comes from the common folder's repository.
  Repo common_owned;
  git_repository* main_repo = repo;
  if (git_repository_is_worktree(repo)) {
    git_repository* c = nullptr;
    if (git_repository_open_ext(&c, git_repository_commondir(repo), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                nullptr) == 0) {
      common_owned.reset(c);
      main_repo = c;
    }
  }
  StrArray names;
  int rc = git_worktree_list(&names.a, main_repo);
  if (rc < 0) return lib(rc);
  std::vector<models::WorktreeInfo> out;
  models::WorktreeInfo main;
  main.name = "main";
  const char* wd = git_repository_workdir(main_repo);
  if (wd) {
    std::string p = path_to_string(wd);
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    main.path = p;
  }
  main.head = head_of(main_repo);
  main.is_main = true;
  out.push_back(std::move(main));
  for (size_t i = 0; i < names.a.count; ++i) {
    const char* name = names.a.strings[i];
    if (!is_valid_utf8(name)) continue;
    auto wt = lookup(main_repo, name);
    if (!wt) continue;
    models::WorktreeInfo w;
    w.name = name;
    std::string p = path_to_string(git_worktree_path(wt->get()));
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    w.path = p;
    w.locked = git_worktree_is_locked(nullptr, wt->get()) > 0;
    w.head = "HEAD";
    git_repository* r = nullptr;
    if (git_repository_open_from_worktree(&r, wt->get()) == 0) {
      Repo owned(r);
      w.head = head_of(r);
    }
    out.push_back(std::move(w));
  }
  return out;
}

std::string worktree_name_for(const std::string& path) {
  std::string p = path;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  auto cut = p.find_last_of("/\\");
  std::string last = cut == std::string::npos ? p : p.substr(cut + 1);
  return last.empty() ? "worktree" : last;
}

Result<models::WorktreeInfo> add_worktree(git_repository* repo, const std::string& path,
                                          const std::string& branch, bool create_branch) {
  // libgit2 places a relative path under this program's own working folder, not the
  // repository's; and adding over an existing folder is refused only after the branch exists.
  if (path.empty() || path[0] != '/')
    return ops::sentence("The worktree path must be absolute: " + path);
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found)
    return ops::sentence("The worktree folder already exists: " + path);
  if (branch.empty() || branch[0] == '-') return ops::sentence("Invalid branch name: " + branch);
  const std::string name = worktree_name_for(path);
  git_reference* ref = nullptr;
  if (create_branch) {
    auto head = ops::head_commit(repo, "add worktree");
    if (!head) return head.take_error();
    int rc = git_branch_create(&ref, repo, branch.c_str(), head->get(), 0);
    if (rc < 0) return lib(rc);
  } else {
    int rc = git_branch_lookup(&ref, repo, branch.c_str(), GIT_BRANCH_LOCAL);
    if (rc < 0) return lib(rc);
  }
  ops::Reference owned(ref);
  git_worktree_add_options opts;
  git_worktree_add_options_init(&opts, GIT_WORKTREE_ADD_OPTIONS_VERSION);
  opts.ref = ref;
  git_worktree* wt = nullptr;
  int rc = git_worktree_add(&wt, repo, name.c_str(), path.c_str(), &opts);
  if (rc < 0) return lib(rc);
  git_worktree_free(wt);
  models::WorktreeInfo w;
  w.name = name;
  w.path = path;
  w.head = branch;
  return w;
}

Status remove_worktree(git_repository* repo, const std::string& name, bool force) {
  auto wt = lookup(repo, name);
  if (!wt) return wt.take_error();
  bool locked = git_worktree_is_locked(nullptr, wt->get()) > 0;
  if (locked && !force) return ops::sentence(std::string(kWorktreeLockedText));
  if (!force) {
    // The prune deletes the folder with whatever it holds.
    auto dirty = has_changes(git_worktree_path(wt->get()));
    if (!dirty) return dirty.take_error();
    if (*dirty) return ops::sentence(std::string(kWorktreeDirtyText));
  }
  if (locked) {
    git_error_clear();
    int rc = git_worktree_unlock(wt->get());
    if (rc < 0) return lib(rc);
  }
  git_worktree_prune_options opts;
  git_worktree_prune_options_init(&opts, GIT_WORKTREE_PRUNE_OPTIONS_VERSION);
  opts.flags = GIT_WORKTREE_PRUNE_VALID | GIT_WORKTREE_PRUNE_WORKING_TREE |
               (force ? GIT_WORKTREE_PRUNE_LOCKED : 0);
  git_error_clear();
  int rc = git_worktree_prune(wt->get(), &opts);
  if (rc < 0) return lib(rc);
  return {};
}

Status lock_worktree(git_repository* repo, const std::string& name) {
  auto wt = lookup(repo, name);
  if (!wt) return wt.take_error();
  git_error_clear();
  int rc = git_worktree_lock(wt->get(), nullptr);
  if (rc < 0) return lib(rc, rc == GIT_ELOCKED ? "'" + name + "' is already locked" : "");
  return {};
}

Status unlock_worktree(git_repository* repo, const std::string& name) {
  auto wt = lookup(repo, name);
  if (!wt) return wt.take_error();
  git_error_clear();
  int rc = git_worktree_unlock(wt->get());
  if (rc < 0) return lib(rc);
  return {};
}

}  // namespace sarovel::services
