#include "services/branches/git_branches.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <string_view>

#include "services/branches/checkout_record.h"
#include "services/branches/git_ops_internal.h"
#include "services/branches/ref_names.h"
#include "services/repository/git_service.h"

namespace sarovel::services {

using namespace ops;
using detail::git_err;

namespace {

constexpr std::string_view kCreate = "create branch";
constexpr std::string_view kRename = "rename branch";
constexpr std::string_view kDelete = "delete branch";
constexpr std::string_view kCheckout = "checkout branch";

Err invalid_branch_name(const std::string& name) {
  return sentence("Invalid branch name: " + name);
}

// A checkout that local changes refuse names the files, as git does: libgit2's own text only
// counts them ("1 conflict prevents checkout").
// `refused` says whether git refused before touching the work tree (local changes in the way).
Status checkout_or_explain(git_repository* repo, const git_object* target, bool* refused) {
  std::vector<std::string> blocked;
  int rc = safe_checkout(repo, target, &blocked);
  if (rc >= 0) return {};
  *refused = rc == GIT_ECONFLICT;
  if (rc != GIT_ECONFLICT || blocked.empty()) return local_error(rc, kCheckout);
  git_error_clear();
  std::string files;
  for (const auto& path : blocked) files += (files.empty() ? "" : ", ") + path;
  return sentence("Your local changes to these files would be overwritten by checkout: " + files +
                  ". Commit or stash them first.");
}

std::string strip_origin(const std::string& s) {
  if (s.size() >= 7 && s.compare(0, 7, "origin/") == 0) return s.substr(7);
  return s;
}

// Peels a found branch or reference; a failure ends the search with the mapped error.
Result<Commit> peel_commit(git_reference* ref, std::string_view op) {
  git_object* obj = nullptr;
  int rc = git_reference_peel(&obj, ref, GIT_OBJECT_COMMIT);
  if (rc < 0) return local_error(rc, op);
  return Commit(reinterpret_cast<git_commit*>(obj));
}


Result<Reference> lookup_local(git_repository* repo, const std::string& shown,
                               std::string_view op) {
  auto name = shown_ref_name(repo, "refs/heads/", shown);
  if (!name) return name.take_error();
  git_reference* ref = nullptr;
  int rc = git_branch_lookup(&ref, repo, name->c_str(), GIT_BRANCH_LOCAL);
  if (rc < 0) return op.empty() ? git_err(rc) : local_error(rc, op);
  return Reference(ref);
}

bool reference_exists(git_repository* repo, const std::string& ref_name) {
  git_reference* ref = nullptr;
  if (git_reference_lookup(&ref, repo, ref_name.c_str()) < 0) {
    git_error_clear();
    return false;
  }
  git_reference_free(ref);
  return true;
}

Status set_head_to(git_repository* repo, const std::string& ref_name) {
  int rc = git_repository_set_head(repo, ref_name.c_str());
  if (rc < 0) return local_error(rc, kCheckout);
  return {};
}

// Switches to the local namesake of a remote-tracking branch, creating it there with that
// upstream when it is missing.
Status checkout_tracking(git_repository* repo, const std::string& remote, const std::string& branch,
                         const git_commit* remote_commit) {
  if (!is_valid_branch_name(branch)) return invalid_branch_name(branch);
  const std::string upstream = remote + "/" + branch;
  const git_oid* target = git_commit_id(remote_commit);
  Reference local;
  bool fast_forward = false;
  // A branch made here goes again when the checkout is refused before the work tree changed,
  // as git creates nothing then. Once the work tree may have moved it stays: the interrupted
  // checkout's note names it.
  bool made_here = false, keep_made = false;
  struct DropMade {
    Reference& local;
    bool& made;
    bool& keep;
    ~DropMade() {
      if (made && !keep && local.get()) {
        if (git_branch_delete(local.get()) < 0) git_error_clear();
      }
    }
  } drop_made{local, made_here, keep_made};
  git_reference* found = nullptr;
  int rc = git_branch_lookup(&found, repo, branch.c_str(), GIT_BRANCH_LOCAL);
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    git_reference* made = nullptr;
    rc = git_branch_create(&made, repo, branch.c_str(), remote_commit, 0);
    if (rc < 0) return local_error(rc, kCheckout);
    local.reset(made);
    made_here = true;
    rc = git_branch_set_upstream(made, upstream.c_str());
    if (rc < 0) return local_error(rc, kCheckout);
  } else if (rc < 0) {
    return local_error(rc, kCheckout);
  } else {
    local.reset(found);
    git_reference* up = nullptr;
    if (git_branch_upstream(&up, found) == 0) {
      git_reference_free(up);
    } else {
      git_error_clear();
      rc = git_branch_set_upstream(found, upstream.c_str());
      if (rc < 0) return local_error(rc, kCheckout);
    }
    // The local branch keeps its own commits: it moves to the remote-tracking commit only when
    // that is a plain fast-forward of it.
    const git_oid* own = git_reference_target(found);
    if (!own) return sentence("The branch " + branch + " has no commit");
    if (!git_oid_equal(own, target) && git_graph_descendant_of(repo, target, own) == 1) {
      fast_forward = true;
    } else {
      git_error_clear();
      target = own;
    }
  }

  git_commit* tc = nullptr;
  rc = git_commit_lookup(&tc, repo, target);
  if (rc < 0) return local_error(rc, kCheckout);
  Commit target_commit(tc);
  auto plan = plan_checkout(repo, target, "refs/heads/" + branch);
  if (plan && fast_forward) plan->ref_before = *git_reference_target(local.get());
  auto record = RecordedCheckout::begin(repo, std::move(plan));
  if (!record) return record.take_error();
  bool refused = false;
  if (auto done = checkout_or_explain(repo, reinterpret_cast<const git_object*>(tc), &refused);
      !done) {
    if (refused) record->done();
    keep_made = !refused;
    return done;
  }
  keep_made = true;
  if (fast_forward) {
    git_reference* moved = nullptr;
    std::string log = "checkout: fast-forward to " + upstream;
    rc = git_reference_set_target(&moved, local.get(), target, log.c_str());
    if (rc < 0) return local_error(rc, kCheckout);
    git_reference_free(moved);
  }
  auto moved = set_head_to(repo, "refs/heads/" + branch);
  if (moved) record->done();
  return moved;
}

bool split_first(const std::string& s, std::string& a, std::string& b) {
  auto slash = s.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 >= s.size()) return false;
  a = s.substr(0, slash);
  b = s.substr(slash + 1);
  return true;
}

// A name that is taken, in git's words rather than libgit2's reference-writing detail.
Status branch_exists(const std::string& name) {
  git_error_clear();
  return sentence("A branch named '" + name + "' already exists");
}

}  // namespace

bool is_valid_branch_name(const std::string& name) {
  if (name.empty() || name.front() == '-' || name.find('\0') != std::string::npos) return false;
  int valid = 0;
  if (git_branch_name_is_valid(&valid, name.c_str()) < 0) {
    git_error_clear();
    return false;
  }
  return valid == 1 && name != "HEAD";
}

bool is_valid_remote_name(const std::string& name) {
  if (name.empty() || name.front() == '-' || name.find('\0') != std::string::npos) return false;
  int valid = 0;
  if (git_remote_name_is_valid(&valid, name.c_str()) < 0) {
    git_error_clear();
    return false;
  }
  return valid == 1;
}

Status create_branch(git_repository* repo, const std::string& name) {
  auto head = head_commit(repo, kCreate);
  if (!head) return head.take_error();
  if (!is_valid_branch_name(name)) return invalid_branch_name(name);
  git_reference* made = nullptr;
  int rc = git_branch_create(&made, repo, name.c_str(), head->get(), 0);
  if (rc == GIT_EEXISTS) return branch_exists(name);
  if (rc < 0) return local_error(rc, kCreate);
  git_reference_free(made);
  return {};
}

Status create_branch_from(git_repository* repo, const std::string& name,
                          const std::string& source) {
  if (!is_valid_branch_name(name)) return invalid_branch_name(name);
  const std::string stripped = strip_origin(source);
  Commit commit;
  // The first lookup that finds something decides; a failure to peel what it found ends the search.
  auto attempt = [&](auto&& lookup) -> std::optional<Status> {
    git_reference* ref = nullptr;
    if (lookup(&ref) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    Reference owned(ref);
    auto c = peel_commit(ref, kCreate);
    if (!c) return Status(c.take_error());
    commit = std::move(*c);
    return Status{};
  };
  const std::string origin_short = "origin/" + stripped;
  const std::string remotes_ref = "refs/remotes/" + source;
  const std::string heads_ref = "refs/heads/" + stripped;
  std::optional<Status> found = attempt([&](git_reference** r) {
    return git_branch_lookup(r, repo, stripped.c_str(), GIT_BRANCH_LOCAL);
  });
  if (!found)
    found = attempt([&](git_reference** r) {
      return git_branch_lookup(r, repo, source.c_str(), GIT_BRANCH_REMOTE);
    });
  if (!found)
    found = attempt([&](git_reference** r) {
      return git_branch_lookup(r, repo, origin_short.c_str(), GIT_BRANCH_REMOTE);
    });
  if (!found)
    found = attempt(
        [&](git_reference** r) { return git_reference_lookup(r, repo, remotes_ref.c_str()); });
  if (!found)
    found = attempt(
        [&](git_reference** r) { return git_reference_lookup(r, repo, heads_ref.c_str()); });
  if (found && !found->ok()) return found->take_error();
  if (!found) {
    // Any revision: a full or abbreviated commit id, a tag, HEAD~2. An expression that starts
    // like an option is not a revision.
    git_object* obj = nullptr;
    if (source.empty() || source.front() == '-' ||
        git_revparse_single(&obj, repo, source.c_str()) < 0) {
      git_error_clear();
      return sentence("Could not find the branch or commit: " + source);
    }
    Object owned(obj);
    git_object* peeled = nullptr;
    int rc = git_object_peel(&peeled, obj, GIT_OBJECT_COMMIT);
    if (rc < 0) return local_error(rc, kCreate);
    commit.reset(reinterpret_cast<git_commit*>(peeled));
  }
  git_reference* made = nullptr;
  int rc = git_branch_create(&made, repo, name.c_str(), commit.get(), 0);
  if (rc == GIT_EEXISTS) return branch_exists(name);
  if (rc < 0) return local_error(rc, kCreate);
  git_reference_free(made);
  return {};
}

Status rename_branch(git_repository* repo, const std::string& old_name,
                     const std::string& new_name) {
  auto ref = lookup_local(repo, old_name, kRename);
  if (!ref) return ref.take_error();
  if (!is_valid_branch_name(new_name)) return invalid_branch_name(new_name);
  git_reference* moved = nullptr;
  int rc = git_branch_move(&moved, ref->get(), new_name.c_str(), 0);
  if (rc == GIT_EEXISTS) return branch_exists(new_name);
  if (rc < 0) return local_error(rc, kRename);
  git_reference_free(moved);
  return {};
}

std::optional<std::string> local_branch_target(git_repository* repo, const std::string& shown) {
  auto name = shown_ref_name(repo, "refs/heads/", shown);
  if (!name) return std::nullopt;
  git_reference* ref = nullptr;
  if (git_branch_lookup(&ref, repo, name->c_str(), GIT_BRANCH_LOCAL) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  Reference owned(ref);
  const git_oid* id = git_reference_target(ref);
  if (!id) return std::nullopt;
  return oid_hex(id);
}

Status delete_local_branch(git_repository* repo, const std::string& name) {
  auto ref = lookup_local(repo, name, kDelete);
  if (!ref) return ref.take_error();
  int rc = git_branch_delete(ref->get());
  if (rc < 0) return local_error(rc, kDelete);
  return {};
}

Result<RemoteBranchRef> find_remote_branch(git_repository* repo, const std::string& name) {
  RemoteBranchRef r;
  std::string first, rest;
  git_remote* remote = nullptr;
  bool split = split_first(name, first, rest);
  bool configured =
      split && is_valid_remote_name(first) && git_remote_lookup(&remote, repo, first.c_str()) == 0;
  git_remote_free(remote);
  git_error_clear();
  if (configured) {
    r.remote = first;
    r.branch = rest;
    r.remote_configured = true;
  } else if (split && reference_exists(repo, "refs/remotes/" + name)) {
    // Left behind by a remote that is no longer configured.
    r.remote = first;
    r.branch = rest;
  } else {
    r.remote = "origin";
    r.branch = strip_origin(name);
    if (git_remote_lookup(&remote, repo, "origin") == 0) {
      git_remote_free(remote);
      r.remote_configured = true;
    } else {
      git_error_clear();
    }
  }
  r.ref_name = "refs/remotes/" + r.remote + "/" + r.branch;
  if (r.branch.empty() || !reference_exists(repo, r.ref_name))
    return sentence("Could not find the remote branch: " + name);
  return r;
}

Status delete_reference(git_repository* repo, const std::string& ref_name) {
  git_reference* ref = nullptr;
  int rc = git_reference_lookup(&ref, repo, ref_name.c_str());
  if (rc < 0) return local_error(rc, kDelete);
  Reference owned(ref);
  rc = git_reference_delete(ref);
  if (rc < 0) return local_error(rc, kDelete);
  return {};
}

Status checkout_branch(git_repository* repo, const std::string& name) {
  if (name.empty() || name.front() == '-') return sentence("Invalid branch name: " + name);
  std::string remote, branch;
  if (name.compare(0, 5, "refs/") != 0 && split_first(name, remote, branch)) {
    git_reference* ref = nullptr;
    std::string tracking = "refs/remotes/" + remote + "/" + branch;
    if (git_reference_lookup(&ref, repo, tracking.c_str()) == 0) {
      Reference owned(ref);
      auto c = peel_commit(ref, kCheckout);
      if (!c) return c.take_error();
      return checkout_tracking(repo, remote, branch, c->get());
    }
    git_error_clear();
  }

  git_object* obj = nullptr;
  git_reference* ref = nullptr;
  int rc = git_revparse_ext(&obj, &ref, repo, name.c_str());
  if (rc < 0) return local_error(rc, kCheckout);
  Object object(obj);
  Reference reference(ref);
  git_object* peeled = nullptr;
  rc = git_object_peel(&peeled, obj, GIT_OBJECT_COMMIT);
  if (rc < 0) return local_error(rc, kCheckout);
  Commit commit(reinterpret_cast<git_commit*>(peeled));

  if (ref) {
    std::string full = git_reference_name(ref);
    constexpr std::string_view prefix = "refs/remotes/";
    if (full.size() > prefix.size() && full.compare(0, prefix.size(), prefix) == 0 &&
        split_first(full.substr(prefix.size()), remote, branch))
      return checkout_tracking(repo, remote, branch, commit.get());
  }

  const char* full = ref ? git_reference_name(ref) : nullptr;
  if (ref && (!full || !is_valid_utf8(full))) return sentence("Reference name is not valid UTF-8");
  const std::string head_ref = full ? full : "";
  // HEAD names only branches; any other reference (a tag) leaves it detached at the commit.
  const bool symbolic = head_ref.rfind("refs/heads/", 0) == 0;
  auto record = RecordedCheckout::begin(
      repo, plan_checkout(repo, git_commit_id(commit.get()), symbolic ? head_ref : ""));
  if (!record) return record.take_error();
  bool refused = false;
  if (auto done = checkout_or_explain(repo, reinterpret_cast<const git_object*>(commit.get()),
                                      &refused);
      !done) {
    if (refused) record->done();
    return done;
  }
  if (ref) {
    auto moved = set_head_to(repo, head_ref);
    if (moved) record->done();
    return moved;
  }
  rc = git_repository_set_head_detached(repo, git_commit_id(commit.get()));
  if (rc < 0) return local_error(rc, kCheckout);
  record->done();
  return {};
}

Status set_branch_upstream(git_repository* repo, const std::string& shown,
                           const std::string& remote_name) {
  auto ref = lookup_local(repo, shown, {});
  if (!ref) return ref.take_error();
  if (!is_valid_remote_name(remote_name)) return sentence("Invalid remote name: " + remote_name);
  // The branch's own name, also when the page named it in its repaired form.
  const std::string name = git_reference_shorthand(ref->get());
  std::string upstream = remote_name + "/" + name;
  if (git_branch_set_upstream(ref->get(), upstream.c_str()) == 0) return {};
  git_error_clear();
  // Not pushed yet: the remote-tracking branch appears with the first push or fetch.
  git_config* cfg = nullptr;
  int rc = git_repository_config(&cfg, repo);
  if (rc < 0) return git_err(rc);
  Owned<git_config, git_config_free> config(cfg);
  rc = git_config_set_string(cfg, ("branch." + name + ".remote").c_str(), remote_name.c_str());
  if (rc < 0) return git_err(rc);
  rc = git_config_set_string(cfg, ("branch." + name + ".merge").c_str(),
                             ("refs/heads/" + name).c_str());
  if (rc < 0) return git_err(rc);
  return {};
}

Result<models::UpstreamInfo> get_branch_upstream(git_repository* repo, const std::string& name) {
  auto ref = lookup_local(repo, name, {});
  if (!ref) return ref.take_error();
  models::UpstreamInfo info;
  info.local_branch = name;
  git_reference* up = nullptr;
  if (git_branch_upstream(&up, ref->get()) < 0) {
    git_error_clear();
    return info;
  }
  Reference upstream(up);
  const char* raw = nullptr;
  int rc = git_branch_name(&raw, up);
  if (rc < 0) return git_err(rc);
  std::string full = utf8_or_empty(raw);
  auto slash = full.find('/');
  if (slash == std::string::npos) {
    info.remote_branch = full;
  } else {
    info.remote_name = full.substr(0, slash);
    info.remote_branch = full.substr(slash + 1);
  }
  return info;
}

// ---------------------------------------------------------------------------------------------
// Comparison

namespace {

Err plain(std::string text) { return GitServiceError{GitServiceError::Kind::Git, std::move(text)}; }

// The commits reachable from `push` and not from `hide`, in libgit2's default order.
Result<std::vector<models::CommitSummary>> walk(git_repository* repo, const git_oid* push,
                                                const git_oid* hide) {
  git_revwalk* w = nullptr;
  if (git_revwalk_new(&w, repo) < 0) return plain("Error creating revwalk");
  Owned<git_revwalk, git_revwalk_free> owned(w);
  if (git_revwalk_push(w, push) < 0) return plain("Error adding commit");
  if (git_revwalk_hide(w, hide) < 0) return plain("Error hiding merge base");
  return walk_summaries(repo, w);
}

std::string delta_path(const git_diff_delta* d) {
  if (d->new_file.path && d->new_file.path[0]) return path_to_string(d->new_file.path);
  if (d->old_file.path) return path_to_string(d->old_file.path);
  return {};
}

std::string status_text(git_delta_t s) {
  switch (s) {
    case GIT_DELTA_ADDED:
      return "added";
    case GIT_DELTA_DELETED:
      return "deleted";
    case GIT_DELTA_RENAMED:
      return "renamed";
    case GIT_DELTA_COPIED:
      return "copied";
    default:
      return "modified";
  }
}

int file_cb(const git_diff_delta* d, float, void* payload) {
  auto* files = static_cast<std::vector<models::CommitFileStat>*>(payload);
  models::CommitFileStat f;
  f.path = delta_path(d);
  auto slash = f.path.rfind('/');
  f.filename =
      slash == std::string::npos || slash + 1 == f.path.size() ? f.path : f.path.substr(slash + 1);
  f.status = status_text(d->status);
  files->push_back(std::move(f));
  return 0;
}

int line_cb(const git_diff_delta* d, const git_diff_hunk*, const git_diff_line* l, void* payload) {
  if (l->origin != GIT_DIFF_LINE_ADDITION && l->origin != GIT_DIFF_LINE_DELETION) return 0;
  auto* files = static_cast<std::vector<models::CommitFileStat>*>(payload);
  std::string path = delta_path(d);
  for (auto& f : *files) {
    if (f.path != path) continue;
    if (l->origin == GIT_DIFF_LINE_ADDITION)
      ++f.additions;
    else
      ++f.deletions;
    break;
  }
  return 0;
}

Result<Commit> resolve_tip(git_repository* repo, const std::string& name, const char* which) {
  git_reference* ref = nullptr;
  if (git_reference_dwim(&ref, repo, name.c_str()) < 0)
    return plain(std::string("Could not resolve the ") + which + " branch '" + name + "'");
  Reference owned(ref);
  git_object* obj = nullptr;
  if (git_reference_peel(&obj, ref, GIT_OBJECT_COMMIT) < 0)
    return plain(std::string("Could not get the ") + which + " branch commit");
  return Commit(reinterpret_cast<git_commit*>(obj));
}

}  // namespace

Result<models::BranchComparison> compare_branches(git_repository* repo,
                                                  const std::string& base_branch,
                                                  const std::string& compare_branch) {
  auto base = resolve_tip(repo, base_branch, "base");
  if (!base) return base.take_error();
  auto cmp = resolve_tip(repo, compare_branch, "compare");
  if (!cmp) return cmp.take_error();
  const git_oid* base_id = git_commit_id(base->get());
  const git_oid* cmp_id = git_commit_id(cmp->get());
  git_oid merge_base;
  if (git_merge_base(&merge_base, repo, base_id, cmp_id) < 0) {
    git_error_clear();
    return plain("Could not find the common ancestor");
  }
  models::BranchComparison out;
  out.base_branch = base_branch;
  out.compare_branch = compare_branch;
  // base..compare and compare..base: hiding the other tip hides every merge base, so a
  // criss-cross history lists only what one side really lacks.
  auto ahead = walk(repo, cmp_id, base_id);
  if (!ahead) return ahead.take_error();
  auto behind = walk(repo, base_id, cmp_id);
  if (!behind) return behind.take_error();
  out.ahead_commits = std::move(*ahead);
  out.behind_commits = std::move(*behind);
  out.ahead_count = static_cast<uint32_t>(out.ahead_commits.size());
  out.behind_count = static_cast<uint32_t>(out.behind_commits.size());

  git_tree* bt = nullptr;
  if (git_commit_tree(&bt, base->get()) < 0) return plain("Error getting base tree");
  Tree base_tree(bt);
  git_tree* ct = nullptr;
  if (git_commit_tree(&ct, cmp->get()) < 0) return plain("Error getting compare tree");
  Tree cmp_tree(ct);
  git_diff* d = nullptr;
  if (git_diff_tree_to_tree(&d, repo, bt, ct, nullptr) < 0) return plain("Error getting diff");
  Owned<git_diff, git_diff_free> diff(d);
  (void)git_diff_foreach(d, file_cb, nullptr, nullptr, nullptr, &out.files_changed);
  git_diff_stats* stats = nullptr;
  if (git_diff_get_stats(&stats, d) == 0) {
    out.total_additions = static_cast<uint32_t>(git_diff_stats_insertions(stats));
    out.total_deletions = static_cast<uint32_t>(git_diff_stats_deletions(stats));
    git_diff_stats_free(stats);
  }
  (void)git_diff_foreach(d, nullptr, nullptr, nullptr, line_cb, &out.files_changed);
  git_error_clear();
  return out;
}

}  // namespace sarovel::services
