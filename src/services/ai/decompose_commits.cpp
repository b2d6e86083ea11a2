#include "services/ai/decompose_commits.h"

#include <git2.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <unordered_set>

#include "services/ai/ai_diff.h"
#include "services/ai/ai_prompts.h"
#include "services/repository/git_identity.h"
#include "services/repository/index_file.h"

namespace sarovel::ai {

namespace {

std::string last_error() {
  const git_error* e = git_error_last();
  return e && e->message ? e->message : "unknown error";
}

template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using IndexPtr = std::unique_ptr<git_index, Free<git_index, git_index_free>>;
using TreePtr = std::unique_ptr<git_tree, Free<git_tree, git_tree_free>>;
using CommitPtr = std::unique_ptr<git_commit, Free<git_commit, git_commit_free>>;
using RefPtr = std::unique_ptr<git_reference, Free<git_reference, git_reference_free>>;

std::string hex(const git_oid& id) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &id);
  return buf;
}

// The group's paths put into `index` as the work tree holds them (through the repository's
// filters); a path gone from the work tree leaves the index.
Status stage_into(git_repository* repo, git_index* index, const std::string& workdir,
                  const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    std::string full = workdir + path;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) {
      if (git_index_remove_bypath(index, path.c_str()) < 0)
        return err("Error staging files: " + path + ": " + last_error());
      continue;
    }
    git_index_entry entry{};
    entry.path = path.c_str();
    if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
      ssize_t n = readlink(full.c_str(), target.data(), target.size());
      if (n < 0) return err("Error staging files: " + path + ": cannot read the link");
      if (git_blob_create_from_buffer(&entry.id, repo, target.data(), static_cast<std::size_t>(n)) <
          0)
        return err("Error staging files: " + path + ": " + last_error());
      entry.mode = GIT_FILEMODE_LINK;
    } else if (S_ISREG(st.st_mode)) {
      if (git_blob_create_from_workdir(&entry.id, repo, path.c_str()) < 0)
        return err("Error staging files: " + path + ": " + last_error());
      entry.mode = (st.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    } else {
      // A folder here is a nested repository or a submodule's work tree: its changes are its own.
      return err("Error staging files: " + path + " is not a file (a nested repository?)");
    }
    if (git_index_add(index, &entry) < 0)
      return err("Error staging files: " + path + ": " + last_error());
  }
  return {};
}

}  // namespace

std::string group_message(const models::DecomposeGroupInput& group) {
  std::string message = group.message;
  if (group.description && !trim_text(*group.description).empty())
    message += "\n\n" + *group.description;
  return message;
}

Result<DecomposedCommits> execute_decomposed_commits(
    services::GitService& svc, const std::vector<models::DecomposeGroupInput>& groups,
    const std::optional<std::string>& key_id, const services::CommitSigner& signer,
    const GroupJudge& judge) {
  git_repository* repo = svc.raw();
  auto workdir = svc.workdir();
  if (!workdir) return err("Cannot make commits in a bare repository");

  // Everything is checked before anything changes.
  bool any = false;
  for (const auto& g : groups) any = any || !g.files.empty();
  if (!any) return err("The plan has no files to commit.");
  auto changes = working_tree_diff_text(repo, 0);
  if (!changes) return changes.take_error();
  std::unordered_set<std::string> changed(changes->files.begin(), changes->files.end());
  std::set<std::string> planned;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (!groups[i].files.empty() && trim_text(groups[i].message).empty())
      return err("Group " + std::to_string(i + 1) + " has no commit message.");
    for (const auto& f : groups[i].files) {
      if (!changed.count(f))
        return err("'" + f + "' is not a change in the working tree; refresh and try again.");
      if (!planned.insert(f).second) return err("'" + f + "' is in more than one group.");
    }
  }

  auto sig = services::commit_signature(repo);
  if (!sig) return sig.take_error();

  DecomposedCommits out;
  CommitPtr parent;
  TreePtr tree;
  std::string branch_ref = "HEAD";
  {
    git_reference* head = nullptr;
    if (git_reference_lookup(&head, repo, "HEAD") == 0) {
      RefPtr h(head);
      if (git_reference_type(head) == GIT_REFERENCE_SYMBOLIC && git_reference_symbolic_target(head))
        branch_ref = git_reference_symbolic_target(head);
    }
    git_object* obj = nullptr;
    if (git_revparse_single(&obj, repo, "HEAD^{commit}") == 0) {
      parent.reset(reinterpret_cast<git_commit*>(obj));
      out.previous_head = hex(*git_commit_id(parent.get()));
      git_tree* t = nullptr;
      if (git_commit_tree(&t, parent.get()) < 0) return err("Error getting HEAD: " + last_error());
      tree.reset(t);
    }
  }

  git_index* scratch_raw = nullptr;
  if (git_index_new(&scratch_raw) < 0) return err("Error creating index: " + last_error());
  IndexPtr scratch(scratch_raw);
  if (tree && git_index_read_tree(scratch.get(), tree.get()) < 0)
    return err("Error reading HEAD: " + last_error());

  TreePtr head_tree;
  if (tree) {
    git_tree* t = nullptr;
    if (git_tree_lookup(&t, repo, git_tree_id(tree.get())) < 0)
      return err("Error reading HEAD: " + last_error());
    head_tree.reset(t);
  }

  std::optional<git_oid> tip;
  std::size_t made = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const auto& g = groups[i];
    if (g.files.empty()) continue;
    auto fail = [&](const std::string& why) {
      return err("Error creating commit for group " + std::to_string(i + 1) + " (" + g.message +
                 "): " + why + ". Nothing was changed.");
    };
    if (auto s = stage_into(repo, scratch.get(), *workdir, g.files); !s) return fail(s.error());
    git_oid tree_id;
    if (git_index_write_tree_to(&tree_id, scratch.get(), repo) < 0) return fail(last_error());
    git_tree* t = nullptr;
    if (git_tree_lookup(&t, repo, &tree_id) < 0) return fail(last_error());
    TreePtr next(t);
    std::vector<const git_commit*> parents;
    if (parent) parents.push_back(parent.get());
    std::string message = group_message(g);
    if (judge) {
      git_index* raw = nullptr;
      if (git_index_new(&raw) < 0) return fail(last_error());
      IndexPtr staged(raw);
      if (head_tree && git_index_read_tree(raw, head_tree.get()) < 0) return fail(last_error());
      if (auto s = stage_into(repo, raw, *workdir, g.files); !s) return fail(s.error());
      auto judged = judge(message, raw);
      if (!judged) return fail(judged.error());
      message = std::move(judged).value();
    }
    git_oid id;
    if (!key_id) {
      if (git_commit_create(&id, repo, nullptr, sig->get(), sig->get(), nullptr, message.c_str(),
                            next.get(), parents.size(),
                            parents.empty() ? nullptr : parents.data()) < 0)
        return fail(last_error());
    } else {
      git_buf buf = GIT_BUF_INIT;
      if (git_commit_create_buffer(&buf, repo, sig->get(), sig->get(), nullptr, message.c_str(),
                                   next.get(), parents.size(),
                                   parents.empty() ? nullptr : parents.data()) < 0)
        return fail(last_error());
      std::string text(buf.ptr, buf.size);
      git_buf_dispose(&buf);
      if (!signer) return fail("GPG is not available: no signing service");
      auto signature = signer(text, *key_id);
      if (!signature) return fail(signature.error());
      if (git_commit_create_with_signature(&id, repo, text.c_str(), signature->c_str(), "gpgsig") <
          0)
        return fail(last_error());
    }
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, &id) < 0) return fail(last_error());
    parent.reset(c);
    tree = std::move(next);
    tip = id;
    out.ids.push_back(hex(id));
    ++made;
  }

  // Only now, with every commit built, is the index locked: for the branch move and the write of
  // the committed paths' entries.
  auto taken = services::IndexLock::take(repo);
  if (!taken) return err(taken.error() + ". Nothing was changed.");
  std::optional<services::IndexLock> lock(std::move(taken).value());

  // The branch moves once, and only from where it stood when the work began.
  git_reference* moved = nullptr;
  int rc;
  if (out.previous_head) {
    git_oid old;
    git_oid_fromstr(&old, out.previous_head->c_str());
    rc = git_reference_create_matching(&moved, repo, branch_ref.c_str(), &*tip, 1, &old,
                                       ("decompose: " + std::to_string(made) + " commits").c_str());
  } else {
    rc = git_reference_create(&moved, repo, branch_ref.c_str(), &*tip, 0,
                              ("decompose: " + std::to_string(made) + " commits").c_str());
  }
  if (rc < 0) return err("Error moving the branch: " + last_error() + ". Nothing was changed.");
  git_reference_free(moved);

  // The committed paths now match HEAD in the index; every other entry stays as it was. libgit2
  // takes the index lock itself for this write.
  lock.reset();
  git_index* idx = nullptr;
  if (git_repository_index(&idx, repo) == 0) {
    IndexPtr index(idx);
    git_index_read(idx, 1);
    for (const auto& path : planned) {
      const git_index_entry* e = git_index_get_bypath(scratch.get(), path.c_str(), 0);
      if (e)
        git_index_add(idx, e);
      else
        git_index_remove_bypath(idx, path.c_str());
    }
    git_index_write(idx);
  }
  return out;
}

}  // namespace sarovel::ai
