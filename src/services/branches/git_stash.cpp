#include "services/branches/git_stash.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include "services/branches/git_ops_internal.h"
#include "services/repository/git_identity.h"
#include "services/repository/git_service.h"

namespace sarovel::services {

namespace {
using Reflog = Owned<git_reflog, git_reflog_free>;

Err mapped(int rc, std::string_view operation) {
  const git_error* e = git_error_last();
  return map_git_error(e && e->message ? e->message : "", e ? e->klass : 0, rc, operation);
}

// libgit2 takes the index as a size_t; one past what it can address is past the end anyway.
Result<size_t> checked_index(uint64_t index) {
  if (index > static_cast<uint64_t>(SIZE_MAX)) return ops::sentence("Stash not found");
  return static_cast<size_t>(index);
}

// The paths the index holds in conflict, in index order, each once.
std::vector<std::string> conflicted_paths(git_repository* repo) {
  std::vector<std::string> out;
  git_index* idx = nullptr;
  if (git_repository_index(&idx, repo) < 0) return out;
  ops::Index owned(idx);
  git_index_read(idx, 0);
  git_index_conflict_iterator* it = nullptr;
  if (git_index_conflict_iterator_new(&it, idx) < 0) return out;
  const git_index_entry *ancestor, *ours, *theirs;
  while (git_index_conflict_next(&ancestor, &ours, &theirs, it) == 0) {
    const git_index_entry* any = ours ? ours : theirs ? theirs : ancestor;
    if (!any) continue;
    std::string path = path_to_string(any->path);
    if (out.empty() || out.back() != path) out.push_back(std::move(path));
  }
  git_index_conflict_iterator_free(it);
  git_error_clear();
  return out;
}

// libgit2 reports an apply that left conflicts in the index as a success (git's exits 1).
Status refuse_conflicts(git_repository* repo) {
  auto paths = conflicted_paths(repo);
  if (paths.empty()) return {};
  return ops::sentence(stash_conflict_text(paths));
}

// libgit2's drop copies every remaining entry's message and fails on an entry that has none (as
// `git update-ref refs/stash` writes it): such a list is rewritten here, as git rewrites it.
bool has_entry_without_message(git_reflog* log) {
  for (size_t i = 0; i < git_reflog_entrycount(log); ++i) {
    const git_reflog_entry* e = git_reflog_entry_byindex(log, i);
    if (e && git_reflog_entry_message(e) == nullptr) return true;
  }
  return false;
}

Status drop_entry(git_repository* repo, size_t index, std::string_view operation) {
  git_error_clear();
  git_reflog* raw = nullptr;
  int rc = git_reflog_read(&raw, repo, "refs/stash");
  if (rc < 0) return mapped(rc, operation);
  Reflog log(raw);
  size_t count = git_reflog_entrycount(raw);
  if (index >= count) return ops::sentence("Stash not found");
  if (!has_entry_without_message(raw)) {
    rc = git_stash_drop(repo, index);
    if (rc < 0) return mapped(rc, operation);
    return {};
  }
  const git_oid top = *git_reflog_entry_id_new(git_reflog_entry_byindex(raw, 0));
  rc = git_reflog_drop(raw, index, 1);
  if (rc < 0) return mapped(rc, operation);
  if (count == 1) {
    git_reference* ref = nullptr;
    if ((rc = git_reference_lookup(&ref, repo, "refs/stash")) < 0) return mapped(rc, operation);
    ops::Reference owned(ref);
    if ((rc = git_reference_delete(ref)) < 0) return mapped(rc, operation);
    git_reflog_delete(repo, "refs/stash");
    git_error_clear();
    return {};
  }
  if (index == 0) {
    // The ref's own log line is replaced by the rewritten list right after.
    git_reference* moved = nullptr;
    rc = git_reference_create_matching(&moved, repo, "refs/stash",
                                       git_reflog_entry_id_new(git_reflog_entry_byindex(raw, 0)), 1,
                                       &top, nullptr);
    if (rc < 0) return mapped(rc, operation);
    git_reference_free(moved);
  }
  rc = git_reflog_write(raw);
  if (rc < 0) return mapped(rc, operation);
  return {};
}

// Whether the stash list holds an entry at `index`: libgit2's apply of an index past the end
// answers a bare "not found" without naming the stash.
Status require_entry(git_repository* repo, uint64_t index) {
  auto id = stash_commit_id(repo, index);
  if (!id) return id.take_error();
  return {};
}
}  // namespace

std::string stash_ref(uint64_t index) { return "stash@{" + std::to_string(index) + "}"; }

std::optional<std::string> stash_branch_name(std::string_view message) {
  std::string_view head = message.substr(0, message.find(':'));
  if (head.rfind("WIP on ", 0) == 0) return std::string(head.substr(7));
  if (head.rfind("On ", 0) == 0) return std::string(head.substr(3));
  return std::nullopt;
}

Status save_stash(git_repository* repo, const std::optional<std::string>& message) {
  // The profile's identity when the opening adopted one, else git's; refused with how to set one.
  auto sig = commit_signature(repo);
  if (!sig) return sig.take_error();
  git_oid out;
  const std::string text = message ? *message : std::string(kDefaultStashMessage);
  int rc = git_stash_save(&out, repo, sig->get(), text.c_str(), 0);
  if (rc < 0) return mapped(rc, "save stash");
  return {};
}

std::string stash_conflict_text(const std::vector<std::string>& paths) {
  std::string names;
  for (size_t i = 0; i < paths.size(); ++i) names += (i ? ", " : "") + paths[i];
  return "The stash was applied with conflicts in " + names +
         " and is kept in the list: resolve the conflicts, then drop the stash.";
}

Status apply_stash(git_repository* repo, uint64_t index) {
  auto i = checked_index(index);
  if (!i) return i.take_error();
  if (auto s = require_entry(repo, index); !s) return s;
  git_stash_apply_options opts;
  git_stash_apply_options_init(&opts, GIT_STASH_APPLY_OPTIONS_VERSION);
  git_error_clear();
  int rc = git_stash_apply(repo, *i, &opts);
  if (rc < 0) return mapped(rc, "apply stash");
  return refuse_conflicts(repo);
}

Status pop_stash(git_repository* repo, uint64_t index) {
  auto i = checked_index(index);
  if (!i) return i.take_error();
  if (auto s = require_entry(repo, index); !s) return s;
  // Everything the drop needs is read before the work tree changes: a list the drop could not
  // rewrite would leave the entry applied and still listed, and a second pop applies it twice.
  {
    git_reflog* raw = nullptr;
    git_error_clear();
    int rc = git_reflog_read(&raw, repo, "refs/stash");
    if (rc < 0) return mapped(rc, "pop stash");
    Reflog log(raw);
    if (*i >= git_reflog_entrycount(raw)) return ops::sentence("Stash not found");
  }
  git_stash_apply_options opts;
  git_stash_apply_options_init(&opts, GIT_STASH_APPLY_OPTIONS_VERSION);
  git_error_clear();
  int rc = git_stash_apply(repo, *i, &opts);
  if (rc < 0) return mapped(rc, "pop stash");
  // Conflicts mean the stash now survives only as markers in the files: dropping it would lose
  // the side the user has not resolved yet.
  if (auto s = refuse_conflicts(repo); !s) return s;
  return drop_entry(repo, *i, "pop stash");
}

Status drop_stash(git_repository* repo, uint64_t index) {
  auto i = checked_index(index);
  if (!i) return i.take_error();
  if (auto s = require_entry(repo, index); !s) return s;
  return drop_entry(repo, *i, "drop stash");
}

Result<std::vector<models::StashInfo>> list_stashes(git_repository* repo) {
  struct Kept {
    size_t index;
    std::string message;
    git_oid id;
  };
  std::vector<Kept> kept;
  int rc = git_stash_foreach(
      repo,
      [](size_t index, const char* message, const git_oid* id, void* payload) -> int {
        static_cast<std::vector<Kept>*>(payload)->push_back(
            {index, path_to_string(message ? message : ""), *id});
        return 0;
      },
      &kept);
  if (rc < 0 && rc != GIT_ENOTFOUND) return ops::local_error(rc, "list stashes");
  std::vector<models::StashInfo> out;
  out.reserve(kept.size());
  for (auto& k : kept) {
    models::StashInfo s;
    s.index = k.index;
    s.branch_name = stash_branch_name(k.message);
    s.message = std::move(k.message);
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, &k.id) == 0) {
      s.timestamp = git_commit_time(c);
      git_commit_free(c);
    }
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::string> stash_commit_id(git_repository* repo, uint64_t index) {
  git_reflog* log = nullptr;
  int rc = read_kept_reflog(&log, repo, "refs/stash");
  if (rc < 0) return ops::local_error(rc, "read stash");
  if (!log) return ops::sentence("Stash not found");
  Reflog owned(log);
  if (index >= git_reflog_entrycount(log)) return ops::sentence("Stash not found");
  const git_reflog_entry* e = git_reflog_entry_byindex(log, static_cast<size_t>(index));
  if (!e) return ops::sentence("Stash not found");
  return oid_hex(git_reflog_entry_id_new(e));
}

}  // namespace sarovel::services
