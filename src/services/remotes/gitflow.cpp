#include "services/remotes/gitflow.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <vector>

#include "services/branches/checkout_record.h"
#include "services/branches/git_branches.h"
#include "services/branches/git_merge.h"
#include "services/repository/git_identity.h"
#include "services/repository/git_service_internal.h"
#include "services/system_git/git_executable.h"

namespace sarovel::services {

namespace {

using Config = Owned<git_config, git_config_free>;
using Reference = Owned<git_reference, git_reference_free>;
using Object = Owned<git_object, git_object_free>;

// libgit2's text as the error mapping writes it, with its class and code.
std::string lib_error(int rc) { return git_error_text(rc); }

std::optional<std::string> get_string(git_config* cfg, const char* key) {
  git_buf buf = GIT_BUF_INIT;
  if (git_config_get_string_buf(&buf, cfg, key) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::string out(buf.ptr, buf.size);
  git_buf_dispose(&buf);
  return out;
}

bool is_utf8(const std::string& s) { return git_executable::lossy_utf8(s) == s; }

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

std::string text_of(const Status& s) { return s.error(); }

// A finish of a branch that is gone (finished already, or never started) is refused before
// HEAD moves anywhere.
Status refuse_missing_branch(git_repository* repo, const std::string& branch) {
  git_reference* raw = nullptr;
  if (git_branch_lookup(&raw, repo, branch.c_str(), GIT_BRANCH_LOCAL) != 0) {
    git_error_clear();
    return err("Branch '" + branch + "' not found");
  }
  git_reference_free(raw);
  return {};
}

// A tag `name` that an earlier run of the same finish made: on a commit that holds the branch
// and that the master branch holds.
bool tag_from_earlier_run(git_repository* repo, const std::string& name, const std::string& branch,
                          const git_oid* master_tip) {
  git_object* tagged = nullptr;
  if (git_revparse_single(&tagged, repo, ("refs/tags/" + name + "^{commit}").c_str()) != 0) {
    git_error_clear();
    return false;
  }
  Object t(tagged);
  git_reference* b = nullptr;
  if (git_branch_lookup(&b, repo, branch.c_str(), GIT_BRANCH_LOCAL) != 0) {
    git_error_clear();
    return false;
  }
  Reference br(b);
  const git_oid* tip = git_reference_target(b);
  const git_oid* at = git_object_id(tagged);
  auto holds = [&](const git_oid* outer, const git_oid* inner) {
    if (git_oid_equal(outer, inner)) return true;
    int r = git_graph_descendant_of(repo, outer, inner);
    git_error_clear();
    return r == 1;
  };
  return tip && holds(at, tip) && holds(master_tip, at);
}

}  // namespace

Result<models::GitFlowConfig> read_gitflow_config(git_repository* repo) {
  git_config* raw = nullptr;
  if (int rc = git_repository_config(&raw, repo); rc != 0)
    return err("Error accessing git config: " + lib_error(rc));
  Config cfg(raw);
  models::GitFlowConfig out;
  auto master = get_string(cfg.get(), "gitflow.branch.master");
  auto develop = get_string(cfg.get(), "gitflow.branch.develop");
  if (!master || !develop) return models::GitFlowConfig{};
  out.initialized = true;
  out.master_branch = *master;
  out.develop_branch = *develop;
  if (auto v = get_string(cfg.get(), "gitflow.prefix.feature")) out.feature_prefix = *v;
  if (auto v = get_string(cfg.get(), "gitflow.prefix.release")) out.release_prefix = *v;
  if (auto v = get_string(cfg.get(), "gitflow.prefix.hotfix")) out.hotfix_prefix = *v;
  if (auto v = get_string(cfg.get(), "gitflow.prefix.support")) out.support_prefix = *v;
  if (auto v = get_string(cfg.get(), "gitflow.prefix.versiontag")) out.version_tag_prefix = *v;
  return out;
}

std::string gitflow_branch_type(const std::string& name, const models::GitFlowConfig& cfg) {
  if (name == cfg.master_branch) return "master";
  if (name == cfg.develop_branch) return "develop";
  if (starts_with(name, cfg.feature_prefix)) return "feature";
  if (starts_with(name, cfg.release_prefix)) return "release";
  if (starts_with(name, cfg.hotfix_prefix)) return "hotfix";
  if (starts_with(name, cfg.support_prefix)) return "support";
  return "other";
}

Status init_gitflow(git_repository* repo, const models::GitFlowConfig& c) {
  git_config* raw = nullptr;
  if (int rc = git_repository_config(&raw, repo); rc != 0)
    return err("Error accessing git config: " + lib_error(rc));
  Config cfg(raw);
  const std::pair<const char*, const std::string*> keys[] = {
      {"gitflow.branch.master", &c.master_branch},
      {"gitflow.branch.develop", &c.develop_branch},
      {"gitflow.prefix.feature", &c.feature_prefix},
      {"gitflow.prefix.release", &c.release_prefix},
      {"gitflow.prefix.hotfix", &c.hotfix_prefix},
      {"gitflow.prefix.support", &c.support_prefix},
      {"gitflow.prefix.versiontag", &c.version_tag_prefix}};
  for (const auto& [key, value] : keys)
    if (int rc = git_config_set_string(cfg.get(), key, value->c_str()); rc != 0)
      return err("Error writing config: " + lib_error(rc));
  git_reference* dev = nullptr;
  if (git_branch_lookup(&dev, repo, c.develop_branch.c_str(), GIT_BRANCH_LOCAL) == 0) {
    git_reference_free(dev);
    return {};
  }
  git_error_clear();
  git_reference* master_raw = nullptr;
  if (git_branch_lookup(&master_raw, repo, c.master_branch.c_str(), GIT_BRANCH_LOCAL) != 0)
    return err("Master branch '" + c.master_branch +
               "' not found. Make sure it exists before initializing git-flow.");
  Reference master(master_raw);
  git_object* commit_raw = nullptr;
  if (int rc = git_reference_peel(&commit_raw, master.get(), GIT_OBJECT_COMMIT); rc != 0)
    return err("Error reading master branch: " + lib_error(rc));
  Object commit(commit_raw);
  git_reference* created = nullptr;
  if (int rc = git_branch_create(&created, repo, c.develop_branch.c_str(),
                                 reinterpret_cast<git_commit*>(commit.get()), 0);
      rc != 0)
    return err("Error creating develop branch: " + lib_error(rc));
  git_reference_free(created);
  return {};
}

Result<models::GitFlowStatus> gitflow_status(git_repository* repo) {
  auto cfg = read_gitflow_config(repo);
  if (!cfg) return err(cfg.error());
  models::GitFlowStatus st;
  st.config = *cfg;
  if (!cfg->initialized) return st;
  git_reference* head_raw = nullptr;
  if (git_repository_head(&head_raw, repo) == 0) {
    Reference head(head_raw);
    // A detached HEAD resolves to the reference "HEAD" itself.
    const char* shorthand =
        git_repository_head_detached(repo) == 1 ? "HEAD" : git_reference_shorthand(head.get());
    std::string name = shorthand ? shorthand : "";
    if (!name.empty() && is_utf8(name)) {
      st.current_branch = name;
      st.current_type = gitflow_branch_type(name, *cfg);
    }
  }
  git_error_clear();
  git_branch_iterator* it_raw = nullptr;
  if (int rc = git_branch_iterator_new(&it_raw, repo, GIT_BRANCH_LOCAL); rc != 0)
    return err("Error listing branches: " + lib_error(rc));
  Owned<git_branch_iterator, git_branch_iterator_free> it(it_raw);
  git_reference* ref = nullptr;
  git_branch_t type;
  while (true) {
    int rc = git_branch_next(&ref, &type, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) continue;
    Reference owned(ref);
    const char* n = nullptr;
    if (git_branch_name(&n, owned.get()) != 0 || !n) continue;
    std::string name(n);
    if (!is_utf8(name)) continue;
    if (starts_with(name, cfg->feature_prefix))
      st.active_features.push_back(name.substr(cfg->feature_prefix.size()));
    else if (starts_with(name, cfg->release_prefix))
      st.active_releases.push_back(name.substr(cfg->release_prefix.size()));
    else if (starts_with(name, cfg->hotfix_prefix))
      st.active_hotfixes.push_back(name.substr(cfg->hotfix_prefix.size()));
  }
  git_error_clear();
  return st;
}

Status create_gitflow_branch(git_repository* repo, const std::string& name,
                             const std::string& base) {
  git_reference* base_raw = nullptr;
  if (git_branch_lookup(&base_raw, repo, base.c_str(), GIT_BRANCH_LOCAL) != 0)
    return err("Branch '" + base + "' not found");
  Reference base_ref(base_raw);
  git_object* commit_raw = nullptr;
  if (int rc = git_reference_peel(&commit_raw, base_ref.get(), GIT_OBJECT_COMMIT); rc != 0)
    return err("Error reading branch '" + base + "': " + lib_error(rc));
  Object commit(commit_raw);
  git_reference* created = nullptr;
  if (int rc = git_branch_create(&created, repo, name.c_str(),
                                 reinterpret_cast<git_commit*>(commit.get()), 0);
      rc != 0)
    return err("Error creating branch '" + name + "': " + lib_error(rc));
  git_reference_free(created);
  if (auto s = checkout_branch(repo, name); !s)
    return err("Error checking out '" + name + "': " + text_of(s));
  return {};
}

Status refuse_uncommitted_changes(git_repository* repo) {
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, repo, &opts); rc != 0)
    return err("Error reading the working tree: " + lib_error(rc));
  Owned<git_status_list, git_status_list_free> list(raw);
  std::size_t n = git_status_list_entrycount(list.get());
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < n && paths.size() < 5; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    const git_diff_delta* d = e->head_to_index ? e->head_to_index : e->index_to_workdir;
    if (d && d->new_file.path) paths.emplace_back(d->new_file.path);
  }
  if (n == 0) return {};
  std::string names;
  for (const auto& p : paths) names += (names.empty() ? "" : ", ") + p;
  if (n > paths.size()) names += ", …";
  return err("Uncommitted changes to tracked files (" + names +
             "). Commit or stash them before finishing.");
}

Status finish_feature(git_repository* repo, const models::GitFlowConfig& cfg,
                      const std::string& name) {
  const std::string branch = cfg.feature_prefix + name;
  if (auto s = refuse_missing_branch(repo, branch); !s) return s;
  if (auto s = checkout_branch(repo, cfg.develop_branch); !s)
    return err("Error switching to " + cfg.develop_branch + ": " + text_of(s));
  auto merged = merge_branch(repo, branch);
  if (!merged) return err("Error merging feature: " + merged.error());
  if (!*merged)
    return err("Merge conflicts detected while finishing feature '" + name +
               "'. Resolve conflicts and commit, then delete the feature branch manually.");
  if (auto s = delete_local_branch(repo, branch); !s)
    return err("Feature merged but could not delete branch: " + text_of(s));
  return {};
}

Status finish_release_or_hotfix(git_repository* repo, const models::GitFlowConfig& cfg,
                                FlowKind kind, const std::string& version,
                                const std::optional<std::string>& tag_message) {
  const bool release = kind == FlowKind::Release;
  const std::string word = release ? "release" : "hotfix";
  const std::string Word = release ? "Release" : "Hotfix";
  const std::string branch = (release ? cfg.release_prefix : cfg.hotfix_prefix) + version;
  const std::string& master = cfg.master_branch;
  const std::string& develop = cfg.develop_branch;

  if (auto s = refuse_missing_branch(repo, branch); !s) return s;
  if (auto s = checkout_branch(repo, master); !s)
    return err("Error switching to " + master + ": " + text_of(s));
  auto merged = merge_branch(repo, branch);
  if (!merged) return err("Error merging " + word + " into " + master + ": " + merged.error());
  if (!*merged)
    return err("Merge conflicts while merging " + word + " into " + master +
               ". Resolve and complete manually.");

  const std::string tag = cfg.version_tag_prefix + version;
  git_reference* head_raw = nullptr;
  if (int rc = git_repository_head(&head_raw, repo); rc != 0)
    return err("Error reading HEAD: " + lib_error(rc));
  Reference head(head_raw);
  git_object* target_raw = nullptr;
  if (int rc = git_reference_peel(&target_raw, head.get(), GIT_OBJECT_COMMIT); rc != 0)
    return err("Error reading HEAD: " + lib_error(rc));
  Object target(target_raw);
  auto sig = commit_signature(repo);
  if (!sig) return err("Error getting signature: " + sig.error());
  std::string message = tag_message ? *tag_message : Word + " " + version;
  git_oid tag_id;
  // A finish run again after an interruption finds its own tag: that step is done.
  if (int rc =
          git_tag_create(&tag_id, repo, tag.c_str(), target.get(), sig->get(), message.c_str(), 0);
      rc != 0) {
    std::string why = lib_error(rc);
    if (!tag_from_earlier_run(repo, tag, branch, git_object_id(target.get())))
      return err("Error creating tag: " + why);
  }

  if (auto s = checkout_branch(repo, develop); !s)
    return err("Error switching to " + develop + ": " + text_of(s));
  auto again = merge_branch(repo, branch);
  if (!again) return err("Error merging " + word + " into " + develop + ": " + again.error());
  if (!*again)
    return err("Merge conflicts while merging " + word + " into " + develop + ". " + Word +
               " was tagged on " + master + ". Resolve conflicts manually.");
  if (auto s = delete_local_branch(repo, branch); !s)
    return err(Word + " completed but could not delete branch: " + text_of(s));
  return {};
}

}  // namespace sarovel::services
