#include "services/ai/decompose_commits.h"

#include <git2.h>
#include <git2/sys/errors.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>

#include "platform/atomic_file.h"
#include "platform/bounded_file.h"
#include "platform/kill_point.h"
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

// The split's last step, the new index and the branch move, is written down first in
// `<git folder>/sarovel-split`: "<ref>\n<commit before or empty>\n<new tip>\n". The index is
// written before the branch moves, so a process killed between the two leaves the committed
// paths staged with their committed content (a later commit loses nothing), and the note lets
// the next start move the branch the rest of the way.
std::string split_note_path(git_repository* repo) {
  return std::string(git_repository_path(repo)) + "sarovel-split";
}

struct SplitNote {
  std::string ref;
  std::optional<git_oid> from;
  git_oid to{};
};

std::optional<SplitNote> read_split_note(git_repository* repo) {
  auto text = platform::read_bounded_file(split_note_path(repo), {platform::kSmallFileBound, {}});
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text->size()) {
    std::size_t nl = text->find('\n', at);
    if (nl == std::string::npos) return std::nullopt;  // cut short: never a note we finished
    lines.push_back(text->substr(at, nl - at));
    at = nl + 1;
  }
  if (lines.size() != 3) return std::nullopt;
  SplitNote n;
  n.ref = lines[0];
  if (n.ref != "HEAD" && n.ref.rfind("refs/heads/", 0) != 0) return std::nullopt;
  if (!lines[1].empty()) {
    git_oid id;
    if (lines[1].size() != GIT_OID_HEXSZ || git_oid_fromstr(&id, lines[1].c_str()) < 0)
      return std::nullopt;
    n.from = id;
  }
  if (lines[2].size() != GIT_OID_HEXSZ || git_oid_fromstr(&n.to, lines[2].c_str()) < 0)
    return std::nullopt;
  return n;
}

void remove_split_note(git_repository* repo) { ::unlink(split_note_path(repo).c_str()); }

// A split's last step and the finishing of a note never overlap in this process: the status
// read, a commit or the page's checkout question may come while a split is between its index
// and its branch, and must not take its live note for a killed one's.
std::mutex& split_step_mutex() {
  static std::mutex m;
  return m;
}

// The commit `ref` names now; none when it names none.
std::optional<git_oid> ref_target(git_repository* repo, const std::string& ref) {
  git_oid id;
  if (git_reference_name_to_id(&id, repo, ref.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return id;
}

Status move_branch(git_repository* repo, const std::string& ref, const std::optional<git_oid>& from,
                   const git_oid& to, const std::string& why) {
  git_reference* moved = nullptr;
  int rc =
      from ? git_reference_create_matching(&moved, repo, ref.c_str(), &to, 1, &*from, why.c_str())
           : git_reference_create(&moved, repo, ref.c_str(), &to, 0, why.c_str());
  if (rc < 0) return err("Error moving the branch: " + last_error());
  git_reference_free(moved);
  return {};
}

// One index entry as it was, to put back.
struct SavedEntry {
  std::string path;
  std::optional<git_index_entry> entry;  // its `path` is re-pointed at `path` when used
};

Status put_entries(git_index* idx, const std::vector<SavedEntry>& saved) {
  for (const auto& s : saved) {
    if (s.entry) {
      git_index_entry e = *s.entry;
      e.path = s.path.c_str();
      if (git_index_add(idx, &e) < 0) return err("Error updating the index: " + last_error());
    } else if (git_index_remove_bypath(idx, s.path.c_str()) < 0) {
      return err("Error updating the index: " + last_error());
    }
  }
  return {};
}

// Every path the split's commits changed, with its entry in `finished` (none: removed).
std::vector<SavedEntry> committed_entries(git_repository* repo, git_tree* before, git_tree* after,
                                          git_index* finished,
                                          const std::set<std::string>& planned) {
  std::set<std::string> paths = planned;
  git_diff* d = nullptr;
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  if (git_diff_tree_to_tree(&d, repo, before, after, &opts) == 0) {
    for (std::size_t i = 0; i < git_diff_num_deltas(d); ++i) {
      const git_diff_delta* delta = git_diff_get_delta(d, i);
      if (delta->old_file.path) paths.insert(delta->old_file.path);
      if (delta->new_file.path) paths.insert(delta->new_file.path);
    }
    git_diff_free(d);
  } else {
    git_error_clear();
  }
  std::vector<SavedEntry> out;
  for (const auto& p : paths) {
    SavedEntry s{p, std::nullopt};
    if (const git_index_entry* e = git_index_get_bypath(finished, p.c_str(), 0)) s.entry = *e;
    out.push_back(std::move(s));
  }
  return out;
}

// The committed paths' index entries as the index holds them now, conflicts aside.
std::vector<SavedEntry> current_entries(git_index* idx, const std::vector<SavedEntry>& like) {
  std::vector<SavedEntry> out;
  for (const auto& s : like) {
    SavedEntry now{s.path, std::nullopt};
    if (const git_index_entry* e = git_index_get_bypath(idx, s.path.c_str(), 0)) now.entry = *e;
    out.push_back(std::move(now));
  }
  return out;
}

bool same_entry(const std::optional<git_index_entry>& a, const std::optional<git_index_entry>& b) {
  if (!a || !b) return !a && !b;
  return a->mode == b->mode && git_oid_equal(&a->id, &b->id);
}

// The entries that differ between the trees `from` and `to` (the index the hooks were shown and
// the one they left, `hooked`) put into `into` as `hooked` holds them.
Status take_in_changes(git_repository* repo, const git_oid* from, const git_oid* to,
                       git_index* hooked, git_index* into) {
  git_tree *a = nullptr, *b = nullptr;
  if (git_tree_lookup(&a, repo, from) < 0) return err(last_error());
  TreePtr before(a);
  if (git_tree_lookup(&b, repo, to) < 0) return err(last_error());
  TreePtr after(b);
  git_diff* d = nullptr;
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  if (git_diff_tree_to_tree(&d, repo, a, b, &opts) < 0) return err(last_error());
  std::unique_ptr<git_diff, Free<git_diff, git_diff_free>> diff(d);
  for (std::size_t i = 0; i < git_diff_num_deltas(d); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(d, i);
    for (const char* path : {delta->old_file.path, delta->new_file.path}) {
      if (!path) continue;
      if (const git_index_entry* e = git_index_get_bypath(hooked, path, 0)) {
        if (git_index_add(into, e) < 0) return err(last_error());
      } else if (git_index_remove_bypath(into, path) < 0) {
        return err(last_error());
      }
    }
  }
  return {};
}

Status record_and_move(git_repository* repo, const std::string& branch_ref,
                       const std::optional<std::string>& previous, const git_oid& tip,
                       std::size_t made, git_tree* before, git_tree* after, git_index* finished,
                       const std::set<std::string>& planned) {
  std::lock_guard<std::mutex> step(split_step_mutex());
  const std::string nothing = ". Nothing was changed.";
  if (auto s = services::refuse_while_index_locked(repo); !s) return err(s.error() + nothing);
  std::optional<git_oid> from;
  if (previous) {
    git_oid old;
    git_oid_fromstr(&old, previous->c_str());
    from = old;
  }
  git_index* idx = nullptr;
  if (git_repository_index(&idx, repo) < 0)
    return err("Error reading the index: " + last_error() + nothing);
  IndexPtr index(idx);
  if (git_index_read(idx, 1) < 0) return err("Error reading the index: " + last_error() + nothing);
  auto wanted = committed_entries(repo, before, after, finished, planned);
  auto kept = current_entries(idx, wanted);
  if (auto s = put_entries(idx, wanted); !s) return err(s.error() + nothing);

  const std::string note = branch_ref + "\n" + (previous ? *previous : "") + "\n" + hex(tip) + "\n";
  if (int e = platform::write_file_whole(split_note_path(repo), note); e != 0)
    return err("Could not write " + split_note_path(repo) + ": " + std::strerror(e) + nothing);
  // libgit2 writes the index beside it under git's lock and renames it into place.
  if (git_index_write(idx) < 0) {
    std::string why = last_error();
    remove_split_note(repo);
    return err("Error writing the index: " + why + nothing);
  }
  if (platform::kill_point_armed("split")) platform::kill_point_reached();
  if (auto s = move_branch(repo, branch_ref, from, tip,
                           "decompose: " + std::to_string(made) + " commits");
      !s) {
    // The index goes back to what it was, so that the files read as uncommitted changes again.
    Status back = put_entries(idx, kept);
    if (back && git_index_write(idx) < 0) back = err(last_error());
    remove_split_note(repo);
    if (!back) return err(s.error() + "; the index could not be put back: " + back.error());
    return err(s.error() + nothing);
  }
  remove_split_note(repo);
  return {};
}

}  // namespace

Result<bool> finish_interrupted_split(git_repository* repo) {
  std::lock_guard<std::mutex> step(split_step_mutex());
  auto note = read_split_note(repo);
  if (!note) {
    // A note we cannot read is not one of ours that was finished: leave nothing behind.
    if (::access(split_note_path(repo).c_str(), F_OK) == 0) remove_split_note(repo);
    return false;
  }
  auto now = ref_target(repo, note->ref);
  const bool at_start = note->from ? now && git_oid_equal(&*now, &*note->from) : !now;
  if (!at_start) {
    // The branch got there, or has moved since by other hands: nothing is left to finish.
    remove_split_note(repo);
    return false;
  }
  // Finished only when the index holds the split's result for every path it committed; a kill
  // before the index was written left the work as it was.
  git_commit* tip = nullptr;
  if (git_commit_lookup(&tip, repo, &note->to) < 0) {
    git_error_clear();
    remove_split_note(repo);
    return false;
  }
  CommitPtr tip_commit(tip);
  TreePtr before;
  if (note->from) {
    git_commit* c = nullptr;
    git_tree* t = nullptr;
    if (git_commit_lookup(&c, repo, &*note->from) < 0)
      return err("Error reading HEAD: " + last_error());
    CommitPtr from_commit(c);
    if (git_commit_tree(&t, c) < 0) return err("Error reading HEAD: " + last_error());
    before.reset(t);
  }
  git_tree* t = nullptr;
  if (git_commit_tree(&t, tip) < 0) return err("Error reading the split: " + last_error());
  TreePtr after(t);
  git_index* expected_raw = nullptr;
  if (git_index_new(&expected_raw) < 0) return err("Error creating index: " + last_error());
  IndexPtr expected(expected_raw);
  if (git_index_read_tree(expected_raw, after.get()) < 0)
    return err("Error reading the split: " + last_error());
  auto wanted = committed_entries(repo, before.get(), after.get(), expected_raw, {});
  git_index* idx = nullptr;
  if (git_repository_index(&idx, repo) < 0) return err("Error reading the index: " + last_error());
  IndexPtr index(idx);
  if (git_index_read(idx, 1) < 0) return err("Error reading the index: " + last_error());
  auto have = current_entries(idx, wanted);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!same_entry(wanted[i].entry, have[i].entry)) {
      remove_split_note(repo);
      return false;
    }
  }
  if (auto s = move_branch(repo, note->ref, note->from, note->to,
                           "decompose: finishing an interrupted split");
      !s)
    return s.take_error();
  remove_split_note(repo);
  return true;
}

Status settle_interrupted_split(git_repository* repo) {
  if (auto done = finish_interrupted_split(repo); !done)
    return err("Error finishing the interrupted commit split: " + done.error());
  return {};
}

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

  // A split that a killed process left between its index and its branch is finished first.
  if (auto resumed = finish_interrupted_split(repo); !resumed) return resumed.take_error();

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
      git_oid offered;
      if (git_index_write_tree_to(&offered, raw, repo) < 0) return fail(last_error());
      auto judged = judge(message, raw);
      if (!judged) return fail(judged.error());
      message = std::move(judged).value();
      // What the hooks staged besides (a formatter's `git add`) is committed, as git's commit
      // takes it, and stays in the commits after it.
      git_oid returned;
      if (git_index_write_tree_to(&returned, raw, repo) < 0) return fail(last_error());
      if (!git_oid_equal(&offered, &returned)) {
        if (auto s = take_in_changes(repo, &offered, &returned, raw, scratch.get()); !s)
          return fail(s.error());
        if (git_index_write_tree_to(&tree_id, scratch.get(), repo) < 0) return fail(last_error());
        if (git_tree_lookup(&t, repo, &tree_id) < 0) return fail(last_error());
        next.reset(t);
      }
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

  if (auto s = record_and_move(repo, branch_ref, out.previous_head, *tip, made, head_tree.get(),
                               tree.get(), scratch.get(), planned);
      !s)
    return s.take_error();
  return out;
}

}  // namespace sarovel::ai
