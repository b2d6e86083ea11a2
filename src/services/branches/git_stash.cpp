#include "services/branches/git_stash.h"

#include <git2.h>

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

Status apply_stash(git_repository* repo, uint64_t index) {
  auto i = checked_index(index);
  if (!i) return i.take_error();
  if (auto s = require_entry(repo, index); !s) return s;
  git_stash_apply_options opts;
  git_stash_apply_options_init(&opts, GIT_STASH_APPLY_OPTIONS_VERSION);
  int rc = git_stash_apply(repo, *i, &opts);
  if (rc < 0) return mapped(rc, "apply stash");
  return {};
}

Status pop_stash(git_repository* repo, uint64_t index) {
  auto i = checked_index(index);
  if (!i) return i.take_error();
  if (auto s = require_entry(repo, index); !s) return s;
  git_stash_apply_options opts;
  git_stash_apply_options_init(&opts, GIT_STASH_APPLY_OPTIONS_VERSION);
  int rc = git_stash_apply(repo, *i, &opts);
  if (rc < 0) return mapped(rc, "pop stash");
  git_index* idx = nullptr;
  rc = git_repository_index(&idx, repo);
  if (rc < 0) return mapped(rc, "pop stash");
  ops::Index owned(idx);
  // Conflicts mean the stash now survives only as markers in the files: dropping it would lose
  // the side the user has not resolved yet.
  git_index_read(idx, 0);
  if (git_index_has_conflicts(idx)) return ops::sentence(std::string(kPopConflictText));
  rc = git_stash_drop(repo, *i);
  if (rc < 0) return mapped(rc, "pop stash");
  return {};
}

Status drop_stash(git_repository* repo, uint64_t index) {
  auto i = checked_index(index);
  if (!i) return i.take_error();
  if (auto s = require_entry(repo, index); !s) return s;
  int rc = git_stash_drop(repo, *i);
  if (rc < 0) return mapped(rc, "drop stash");
  return {};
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
