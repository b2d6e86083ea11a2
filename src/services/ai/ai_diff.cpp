#include "services/ai/ai_diff.h"

#include <git2.h>

#include <memory>
#include <unordered_set>

#include "services/repository/git_service.h"

namespace sarovel::ai {

namespace {

std::string last_error() {
  const git_error* e = git_error_last();
  return e && e->message ? e->message : "unknown error";
}

struct DiffFree {
  void operator()(git_diff* d) const { git_diff_free(d); }
};
using DiffPtr = std::unique_ptr<git_diff, DiffFree>;
struct TreeFree {
  void operator()(git_tree* t) const { git_tree_free(t); }
};
using TreePtr = std::unique_ptr<git_tree, TreeFree>;
struct CommitFree {
  void operator()(git_commit* c) const { git_commit_free(c); }
};
using CommitPtr = std::unique_ptr<git_commit, CommitFree>;

struct Printer {
  std::string* out;
  std::size_t limit;
  bool stopped = false;
};

// A positive return ends the printer; it is taken as a full stop, not a failure.
constexpr int kStop = 1;

int print_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line,
               void* payload) {
  auto* p = static_cast<Printer*>(payload);
  std::string_view content(line->content, line->content_len);
  if (!services::is_valid_utf8(content)) return 0;
  switch (line->origin) {
    case GIT_DIFF_LINE_ADDITION:
      *p->out += '+';
      break;
    case GIT_DIFF_LINE_DELETION:
      *p->out += '-';
      break;
    case GIT_DIFF_LINE_FILE_HDR:
    case GIT_DIFF_LINE_HUNK_HDR:
    case GIT_DIFF_LINE_BINARY:
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_DEL_EOFNL:
      break;
    default:
      *p->out += ' ';
  }
  *p->out += content;
  if (p->out->size() > p->limit) {
    p->stopped = true;
    return kStop;
  }
  return 0;
}

Status print(git_diff* diff, std::string& out, std::size_t limit,
             git_diff_format_t format = GIT_DIFF_FORMAT_PATCH) {
  if (out.size() > limit) return {};
  Printer p{&out, limit};
  int rc = git_diff_print(diff, format, print_line, &p);
  if (rc < 0 && !p.stopped) return err("Error generating diff text: " + last_error());
  return {};
}

Result<DiffPtr> staged_diff(git_repository* repo, const char* lead) {
  TreePtr head_tree;
  git_object* obj = nullptr;
  if (git_revparse_single(&obj, repo, "HEAD^{commit}") == 0) {
    git_tree* tree = nullptr;
    int rc = git_commit_tree(&tree, reinterpret_cast<git_commit*>(obj));
    git_object_free(obj);
    if (rc < 0) return err("Error getting HEAD: " + last_error());
    head_tree.reset(tree);
  }
  git_diff* diff = nullptr;
  if (git_diff_tree_to_index(&diff, repo, head_tree.get(), nullptr, nullptr) < 0)
    return err(std::string(lead) + last_error());
  return DiffPtr(diff);
}

void add_paths(git_diff* diff, std::vector<std::string>& files,
               std::unordered_set<std::string>& seen) {
  std::size_t n = git_diff_num_deltas(diff);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    const char* path = nullptr;
    if (d->new_file.path && services::is_valid_utf8(d->new_file.path))
      path = d->new_file.path;
    else if (d->old_file.path && services::is_valid_utf8(d->old_file.path))
      path = d->old_file.path;
    if (path && seen.insert(path).second) files.emplace_back(path);
  }
}

Result<DiffPtr> commit_diff(git_repository* repo, const std::string& oid_text) {
  git_oid oid;
  if (git_oid_fromstr(&oid, oid_text.c_str()) < 0)
    return err("Invalid commit OID: " + last_error());
  git_commit* c = nullptr;
  if (git_commit_lookup(&c, repo, &oid) < 0) return err("Commit not found: " + last_error());
  CommitPtr commit(c);
  git_tree* t = nullptr;
  if (git_commit_tree(&t, commit.get()) < 0)
    return err("Error getting commit tree: " + last_error());
  TreePtr tree(t);
  TreePtr parent_tree;
  if (git_commit_parentcount(commit.get()) > 0) {
    git_commit* p = nullptr;
    if (git_commit_parent(&p, commit.get(), 0) < 0)
      return err("Error getting parent commit: " + last_error());
    CommitPtr parent(p);
    git_tree* pt = nullptr;
    if (git_commit_tree(&pt, parent.get()) < 0)
      return err("Error getting parent tree: " + last_error());
    parent_tree.reset(pt);
  }
  git_diff* diff = nullptr;
  if (git_diff_tree_to_tree(&diff, repo, parent_tree.get(), tree.get(), nullptr) < 0)
    return err("Error computing diff: " + last_error());
  return DiffPtr(diff);
}

}  // namespace

Result<std::string> staged_diff_text(git_repository* repo, std::size_t limit) {
  auto diff = staged_diff(repo, "Error getting diff: ");
  if (!diff) return diff.take_error();
  std::string out;
  SAROVEL_TRY(print(diff->get(), out, limit));
  return out;
}

Result<WorkingTreeDiff> working_tree_diff_text(git_repository* repo, std::size_t limit) {
  WorkingTreeDiff out;
  std::unordered_set<std::string> seen;
  auto staged = staged_diff(repo, "Error getting staged diff: ");
  if (!staged) return staged.take_error();
  add_paths(staged->get(), out.files, seen);
  SAROVEL_TRY(print(staged->get(), out.text, limit));
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
  git_diff* d = nullptr;
  if (git_diff_index_to_workdir(&d, repo, nullptr, &opts) < 0)
    return err("Error getting unstaged diff: " + last_error());
  DiffPtr unstaged(d);
  add_paths(unstaged.get(), out.files, seen);
  SAROVEL_TRY(print(unstaged.get(), out.text, limit));
  return out;
}

Result<std::string> commit_diff_text(git_repository* repo, const std::string& oid,
                                     std::size_t limit) {
  auto diff = commit_diff(repo, oid);
  if (!diff) return diff.take_error();
  std::string out;
  SAROVEL_TRY(print(diff->get(), out, limit));
  return out;
}

Result<std::string> commit_diff_headers(git_repository* repo, const std::string& oid) {
  auto diff = commit_diff(repo, oid);
  if (!diff) return diff.take_error();
  std::string out;
  SAROVEL_TRY(print(diff->get(), out, kNoLimit, GIT_DIFF_FORMAT_PATCH_HEADER));
  return out;
}

}  // namespace sarovel::ai
