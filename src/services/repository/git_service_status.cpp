// Working-tree status: through libgit2, or from the porcelain output of the system git, which
// is several times faster on large work trees. Both build the same record, in the same order.
#include <git2.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/bounded_file.h"
#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"
#include "services/repository/index_file.h"

namespace sarovel::services {

using namespace detail;
using models::FileStatus;
using models::FileStatusEntry;
using models::RepoStatus;

namespace {

std::string filename_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int stop_at_first_hunk(const git_diff_delta*, const git_diff_hunk*, void* payload) {
  *static_cast<bool*>(payload) = true;
  return 1;
}

// One status entry, in libgit2's status bits, whichever source it came from. The path is the
// real name, byte for byte: what the checks below ask libgit2 about. The record shows it
// repaired.
struct RawEntry {
  std::string path;
  unsigned flags = 0;
};

}  // namespace

bool GitService::mode_only_change(const std::string& path, bool staged_side) const {
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  char* spec[] = {const_cast<char*>(path.c_str())};
  opts.pathspec.strings = spec;
  opts.pathspec.count = 1;
  // The path is literal: "[id].tsx" is one file, not a pattern.
  opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  git_diff* d = nullptr;
  int rc;
  if (staged_side) {
    git_tree* tree = nullptr;
    git_object* obj = nullptr;
    if (git_revparse_single(&obj, repo_, "HEAD^{tree}") == 0)
      tree = reinterpret_cast<git_tree*>(obj);
    Owned<git_tree, git_tree_free> t(tree);
    rc = git_diff_tree_to_index(&d, repo_, tree, nullptr, &opts);
  } else {
    rc = git_diff_index_to_workdir(&d, repo_, nullptr, &opts);
  }
  if (rc < 0) return false;
  Owned<git_diff, git_diff_free> diff(d);
  if (git_diff_num_deltas(d) != 1) return false;
  const git_diff_delta* delta = git_diff_get_delta(d, 0);
  if (delta->old_file.mode == delta->new_file.mode) return false;
  bool hunk = false;
  git_diff_foreach(d, nullptr, nullptr, stop_at_first_hunk, nullptr, &hunk);
  return !hunk;
}

namespace {

void classify(const GitService& svc, const RawEntry& e, bool detect, RepoStatus& st,
              std::vector<std::string>& conflicted,
              const std::function<bool(const std::string&, bool)>& mode_only) {
  (void)svc;
  unsigned f = e.flags;
  const std::string shown = path_to_string(e.path);
  const std::string name = filename_of(shown);
  if (f & GIT_STATUS_CONFLICTED) {
    conflicted.push_back(shown);
    st.unstaged_files.push_back({shown, name, FileStatus::Conflicted});
    ++st.unstaged_count;
    return;
  }
  std::optional<FileStatus> staged;
  if (f & GIT_STATUS_INDEX_NEW)
    staged = FileStatus::Added;
  else if (f & (GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_TYPECHANGE))
    staged = (detect && mode_only(e.path, true)) ? FileStatus::Chmod : FileStatus::Modified;
  else if (f & GIT_STATUS_INDEX_DELETED)
    staged = FileStatus::Deleted;
  else if (f & GIT_STATUS_INDEX_RENAMED)
    staged = FileStatus::Renamed;
  if (staged) {
    st.staged_files.push_back({shown, name, *staged});
    ++st.staged_count;
  }
  std::optional<FileStatus> work;
  if (f & (GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_TYPECHANGE))
    work = (detect && mode_only(e.path, false)) ? FileStatus::Chmod : FileStatus::Modified;
  else if (f & GIT_STATUS_WT_DELETED)
    work = FileStatus::Deleted;
  else if (f & GIT_STATUS_WT_RENAMED)
    work = FileStatus::Renamed;
  if (work) {
    st.unstaged_files.push_back({shown, name, *work});
    ++st.unstaged_count;
  } else if (f & GIT_STATUS_WT_NEW) {
    st.unstaged_files.push_back({shown, name, FileStatus::Untracked});
    ++st.untracked_count;
  }
}

RepoStatus build_status(const GitService& svc, const std::vector<RawEntry>& entries, bool detect,
                        std::vector<std::string>& conflicted,
                        const std::function<bool(const std::string&, bool)>& mode_only) {
  RepoStatus st;
  for (const auto& e : entries) classify(svc, e, detect, st, conflicted, mode_only);
  return st;
}

// The operation in progress (merge, rebase, cherry-pick, revert) with its conflicted files.
void attach_operation_state(git_repository* repo, RepoStatus& st,
                            std::vector<std::string> conflicted) {
  models::RepoOperationState op;
  switch (git_repository_state(repo)) {
    case GIT_REPOSITORY_STATE_MERGE:
      op.is_merging = true;
      break;
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE:
      op.is_rebasing = true;
      break;
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
      op.is_cherry_picking = true;
      break;
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE:
      op.is_reverting = true;
      break;
    default:
      return;
  }
  if (op.is_merging) {
    git_reference* ref = nullptr;
    if (git_reference_lookup(&ref, repo, "MERGE_HEAD") == 0) {
      if (const git_oid* target = git_reference_target(ref)) op.merge_head = oid_hex(target);
      git_reference_free(ref);
    }
  }
  // The git folder, not "<work tree>/.git": in a linked worktree or a submodule that is a file.
  std::string path = std::string(git_repository_path(repo)) + "MERGE_MSG";
  if (auto text = platform::read_bounded_file(path); text && is_valid_utf8(*text))
    op.merge_message = std::move(text).value();
  op.conflicted_files = std::move(conflicted);
  st.merge_state = std::move(op);
}

}  // namespace

void GitService::finish_status(RepoStatus& st) const {
  st.has_changes = st.staged_count || st.unstaged_count || st.untracked_count;
}

Result<RepoStatus> GitService::get_status(bool detect_mode_changes) const {
  if (auto s = check_index_file(repo_); !s) return s.take_error();
  git_status_list* l = nullptr;
  int rc = git_status_list_new(&l, repo_, nullptr);
  if (rc < 0) return git_err(rc);
  Owned<git_status_list, git_status_list_free> list(l);
  size_t n = git_status_list_entrycount(l);
  std::vector<RawEntry> entries;
  entries.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(l, i);
    const char* p = e->head_to_index      ? e->head_to_index->old_file.path
                    : e->index_to_workdir ? e->index_to_workdir->old_file.path
                                          : nullptr;
    if (!p) continue;
    entries.push_back({p, static_cast<unsigned>(e->status)});
  }
  std::vector<std::string> conflicted;
  auto mode_only = [this](const std::string& path, bool staged) {
    return mode_only_change(path, staged);
  };
  RepoStatus st = build_status(*this, entries, detect_mode_changes, conflicted, mode_only);
  finish_status(st);

  attach_operation_state(repo_, st, std::move(conflicted));
  return st;
}

Result<RepoStatus> GitService::status_from_porcelain(std::string_view out,
                                                     bool detect_mode_changes) const {
  std::vector<RawEntry> entries;
  size_t pos = 0;
  auto next_field = [&]() -> std::string_view {
    size_t end = out.find('\0', pos);
    if (end == std::string_view::npos) end = out.size();
    std::string_view f = out.substr(pos, end - pos);
    pos = end + 1;
    return f;
  };
  // Skips `n` space-separated fields of a record and returns the rest (the path).
  auto after_fields = [](std::string_view rec, int n) -> std::optional<std::string_view> {
    size_t p = 0;
    for (int i = 0; i < n; ++i) {
      p = rec.find(' ', p);
      if (p == std::string_view::npos) return std::nullopt;
      ++p;
    }
    return rec.substr(p);
  };
  while (pos < out.size()) {
    std::string_view rec = next_field();
    if (rec.empty()) continue;
    char kind = rec[0];
    if (kind == '?') {
      if (rec.size() > 2) entries.push_back({std::string(rec.substr(2)), GIT_STATUS_WT_NEW});
      continue;
    }
    if (kind == '!' || kind == '#') continue;
    if (kind == 'u') {
      auto path = after_fields(rec, 10);
      if (!path) return other_err("Unexpected git status output");
      entries.push_back({std::string(*path), GIT_STATUS_CONFLICTED});
      continue;
    }
    if (kind != '1' && kind != '2') return other_err("Unexpected git status output");
    if (rec.size() < 4) return other_err("Unexpected git status output");
    char x = rec[2], y = rec[3];
    auto path = after_fields(rec, kind == '1' ? 8 : 9);
    if (!path) return other_err("Unexpected git status output");
    if (kind == '2') next_field();  // the original path of a rename
    unsigned f = 0;
    switch (x) {
      case 'A':
        f |= GIT_STATUS_INDEX_NEW;
        break;
      case 'M':
        f |= GIT_STATUS_INDEX_MODIFIED;
        break;
      case 'T':
        f |= GIT_STATUS_INDEX_TYPECHANGE;
        break;
      case 'D':
        f |= GIT_STATUS_INDEX_DELETED;
        break;
      case 'R':
        f |= GIT_STATUS_INDEX_RENAMED;
        break;
      default:
        break;
    }
    switch (y) {
      case 'M':
        f |= GIT_STATUS_WT_MODIFIED;
        break;
      case 'T':
        f |= GIT_STATUS_WT_TYPECHANGE;
        break;
      case 'D':
        f |= GIT_STATUS_WT_DELETED;
        break;
      case 'R':
        f |= GIT_STATUS_WT_RENAMED;
        break;
      default:
        break;
    }
    if (f) entries.push_back({std::string(*path), f});
  }
  // libgit2 walks index and work tree together in the order of the names' bytes; git prints
  // untracked files last.
  std::stable_sort(entries.begin(), entries.end(), [](const RawEntry& a, const RawEntry& b) {
    return std::strcmp(a.path.c_str(), b.path.c_str()) < 0;
  });

  std::vector<std::string> conflicted;
  auto mode_only = [this](const std::string& path, bool staged) {
    return mode_only_change(path, staged);
  };
  RepoStatus st = build_status(*this, entries, detect_mode_changes, conflicted, mode_only);
  finish_status(st);
  attach_operation_state(repo_, st, std::move(conflicted));
  return st;
}

Result<bool> GitService::has_work_a_hard_reset_would_lose(const std::string& commit_oid) const {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* l = nullptr;
  int rc = git_status_list_new(&l, repo_, &opts);
  if (rc < 0) return git_err(rc);
  Owned<git_status_list, git_status_list_free> list(l);

  git_tree* target_tree = nullptr;
  git_oid oid;
  if (git_oid_fromstrn(&oid, commit_oid.c_str(), commit_oid.size()) == 0) {
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo_, &oid) == 0) {
      git_commit_tree(&target_tree, c);
      git_commit_free(c);
    }
  }
  Owned<git_tree, git_tree_free> tree(target_tree);

  size_t n = git_status_list_entrycount(l);
  for (size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(l, i);
    if (e->status == GIT_STATUS_WT_NEW) {
      // An untracked file survives a hard reset unless the target commit has a file there.
      if (!target_tree || !e->index_to_workdir) continue;
      git_tree_entry* te = nullptr;
      if (git_tree_entry_bypath(&te, target_tree, e->index_to_workdir->new_file.path) == 0) {
        git_tree_entry_free(te);
        return true;
      }
      continue;
    }
    if (e->status & ~(unsigned)GIT_STATUS_IGNORED) return true;
  }
  return false;
}

}  // namespace sarovel::services
