/*
 * Carries out staging, discarding, commits and resets on one opened repository, mostly through
 * libgit2, and turns its failures into sentences for the user. A `GitService` owns the repository
 * handle; the index object it yields is shared by the operations on it, so a failed change has to
 * be undone in memory too. Operations that rewrite the index first have it put in a form libgit2
 * can read. Commits then take the index lock, settle the signature, write the tree and move the
 * branch last, so that an early refusal leaves history as it was.
 */
#include "services/repository/git_service.h"

#include <git2.h>
#include <git2/sys/errors.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "services/repository/git_identity.h"
#include "ipc/json_writer.h"
#include "services/repository/git_service_internal.h"
#include "services/repository/index_file.h"
#include "services/repository/path_guard.h"

namespace sarovel::services {

// Must run before any other libgit2 call. `call_once` makes threads that arrive together wait
// until the library is ready, and the library then stays initialised.
void ensure_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

namespace {

bool contains(const std::string& hay, std::string_view needle) {
  return hay.find(needle) != std::string::npos;
}

template <class... S>
bool any_of(const std::string& hay, S... needles) {
  return (contains(hay, needles) || ...);
}

}  // namespace

// Matches on lower-cased text, and the first group that fits wins, so the order matters.
// "Permission denied (publickey)" contains "publickey" and gets the SSH advice; tested in the
// other order, it would be reported as missing access to the repository. Text that fits no group
// keeps its class and code in a `Git` error.
GitServiceError map_git_error(std::string_view message, int klass, int code,
                              std::string_view operation) {
  std::string m(message);
  for (auto& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto other = [](std::string s) { return GitServiceError::other(std::move(s)); };
  if (any_of(m, "failed to connect", "connection refused"))
    return other(
        "Could not connect to the remote server. Check your internet connection and that the "
        "remote URL is correct.");
  if (any_of(m, "ssh", "publickey", "agent", "unsupported format") ||
      (contains(m, "key") && contains(m, "failed")))
    return other(
        "SSH authentication failed. Verify that: (1) your SSH key is added to the remote server "
        "(GitHub, Azure DevOps, "
        "etc.), (2) the key is in a supported format (PEM for RSA), (3) the remote URL uses SSH "
        "protocol (git@...).");
  if (any_of(m, "authentication", "401", "403", "invalid credentials", "not authorized"))
    return other(
        "Authentication failed. Verify your credentials (token or SSH key) and that they have the "
        "required permissions.");
  if (any_of(m, "permission denied", "access denied"))
    return other("Permission denied. You do not have access to " + std::string(operation) +
                 " in this repository.");
  if (any_of(m, "non-fast-forward", "fetch first", "rejected"))
    return other(
        "Push was rejected. The remote has changes you don't have locally. Pull first or use force "
        "push.");
  if (any_of(m, "reference not found", "refspec"))
    return other("The branch does not exist on the remote. Check the branch name.");
  if (any_of(m, "repository not found", "404"))
    return other("Repository not found. Verify that the URL is correct and you have access.");
  if (any_of(m, "resolve", "dns", "name or service not known"))
    return other("Could not resolve the server. Check your internet connection.");
  if (any_of(m, "timeout", "timed out"))
    return other("The operation timed out. Check your internet connection and try again.");
  if (any_of(m, "ssl", "certificate"))
    return other(
        "SSL certificate error. The remote server has a problem with its security certificate.");
  return GitServiceError{GitServiceError::Kind::Git, git_error_text(message, klass, code)};
}

// A return of 0 covers two cases: a log was read, or there is none and `*out` is null. The caller
// must test the pointer as well as the code, and frees the log it gets.
int read_kept_reflog(git_reflog** out, git_repository* repo, const char* name) {
  *out = nullptr;
  git_reference* ref = nullptr;
  int rc = git_reference_lookup(&ref, repo, name);
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return 0;
  }
  if (rc < 0) return rc;
  git_reference_free(ref);
  rc = git_reference_has_log(repo, name);
  // 0 means that the reference has no log and a negative value is an error; both go back as they
  // are, with `*out` still null.
  if (rc <= 0) return rc;
  return git_reflog_read(out, repo, name);
}

namespace detail {

Err git_err(int code) { return GitServiceError::git(code); }

// Reads libgit2's last error, so it must be called before any other libgit2 call can replace that
// message. `operation` completes the sentence about missing access, as in "stage files".
Err mapped_err(int code, std::string_view operation) {
  const git_error* e = git_error_last();
  std::string message =
      (e && e->message && e->message[0]) ? e->message : "an unknown git error occurred";
  int klass = e ? e->klass : 0;
  return map_git_error(message, klass, code, operation);
}

}  // namespace detail

// Strict check: besides broken sequences it refuses overlong forms, surrogates and values above
// 0x10FFFF. An empty string is valid.
bool is_valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    // Eight ASCII bytes at a time: most text is all ASCII.
    if (n - i >= 8) {
      uint64_t word;
      // Copied with `memcpy` because the text need not be aligned for a 64-bit read. The mask
      // tests the top bit of all eight bytes at once, which works in either byte order.
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0)
      len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
      len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
      len = 4, cp = c & 0x07;
    else
      return false;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Each length has a smallest value. The bytes C0 AF decode to 0x2F, which fits in one byte, so
    // the two-byte form is refused.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// Null and invalid text both give an empty string, so the caller can't tell them from text that is
// really empty.
std::string utf8_or_empty(const char* s) {
  return s && is_valid_utf8(s) ? std::string(s) : std::string();
}

std::string path_to_string(std::string_view s) { return json::repair_utf8(s); }

using namespace detail;

// The path must itself be the repository: parent folders are not searched, unlike in
// `locate_folder`, which finds the root first.
Result<GitService> GitService::open(const std::string& path) {
  ensure_libgit2();
  if (path.find('\0') != std::string::npos) {
    // libgit2 has not seen the path yet, so the reason is stored by hand; otherwise the last error
    // could be that of an earlier call.
    git_error_set_str(GIT_ERROR_INVALID, "path contains a NUL character");
    return git_err(GIT_ERROR);
  }
  git_repository* repo = nullptr;
  int rc = git_repository_open_ext(&repo, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc < 0) return git_err(rc);
  return GitService(repo);
}

// The handle has one owner. The old one is freed before the new one is taken, and `other` is
// emptied so that its destructor does not free the same repository again. The self test keeps a
// handle from being freed and then kept.
GitService& GitService::operator=(GitService&& other) noexcept {
  if (this != &other) {
    if (repo_) git_repository_free(repo_);
    repo_ = other.repo_;
    other.repo_ = nullptr;
  }
  return *this;
}

GitService::~GitService() {
  if (repo_) git_repository_free(repo_);
}

std::optional<std::string> GitService::workdir() const {
  const char* wd = git_repository_workdir(repo_);
  if (!wd) return std::nullopt;
  return std::string(wd);
}

// The last folder name of the work tree: "/srv/app/" gives "app". A bare repository, a work tree
// at "/" and a name that is not UTF-8 give "unknown".
std::string GitService::repository_name() const {
  const char* wd = git_repository_workdir(repo_);
  if (!wd) return "unknown";
  std::string p(wd);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "/" || !is_valid_utf8(last)) return "unknown";
  return last;
}

std::optional<std::string> GitService::origin_url() const {
  git_remote* remote = nullptr;
  if (git_remote_lookup(&remote, repo_, "origin") < 0) return std::nullopt;
  Owned<git_remote, git_remote_free> guard(remote);
  const char* url = git_remote_url(remote);
  if (!url || !is_valid_utf8(url)) return std::nullopt;
  // The URL belongs to the remote, which `guard` frees on return, so a copy is handed out.
  return std::string(url);
}

// The id of HEAD's commit, or none when HEAD can't be resolved, as on a branch without commits.
std::optional<std::string> GitService::read_previous_head() const {
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo_) < 0) return std::nullopt;
  Owned<git_reference, git_reference_free> h(head);
  git_object* obj = nullptr;
  if (git_reference_peel(&obj, head, GIT_OBJECT_COMMIT) < 0) return std::nullopt;
  Owned<git_object, git_object_free> o(obj);
  return oid_hex(git_object_id(obj));
}

// ---------------------------------------------------------------------------------------------
// Staging

namespace {

// An empty `op` returns libgit2's own error; a named one goes through the mapping to a user
// sentence. A branch without commits is a failure here, so callers that allow one must look up
// HEAD themselves.
Result<Owned<git_commit, git_commit_free>> head_commit(git_repository* repo, std::string_view op) {
  auto fail = [&](int rc) -> Err { return op.empty() ? git_err(rc) : mapped_err(rc, op); };
  git_reference* head = nullptr;
  int rc = git_repository_head(&head, repo);
  if (rc < 0) return fail(rc);
  Owned<git_reference, git_reference_free> h(head);
  git_object* obj = nullptr;
  rc = git_reference_peel(&obj, head, GIT_OBJECT_COMMIT);
  if (rc < 0) return fail(rc);
  // The peel asked for a commit, which is what makes this cast valid.
  return Owned<git_commit, git_commit_free>(reinterpret_cast<git_commit*>(obj));
}

}  // namespace

// All or nothing on disk: the paths are changed in the index in memory, and the file is written
// once after the last one succeeds.
Status GitService::stage_files(const std::vector<std::string>& paths) {
  constexpr std::string_view op = "stage files";
  if (auto s = plain_index_for_write(repo_); !s) return s;
  git_index* idx = nullptr;
  int rc = git_repository_index(&idx, repo_);
  if (rc < 0) return mapped_err(rc, op);
  Owned<git_index, git_index_free> index(idx);
  // The forced read throws away what earlier paths changed in memory. Without it, those changes
  // would stay in the shared index object and could be written by a later operation.
  auto restore = [&] { git_index_read(idx, 1); };
  for (const auto& path : paths) {
    auto judged = guard_repo_path(repo_, path, PathReach::Entry);
    if (!judged) {
      restore();
      return other_err(judged.error());
    }
    const char* name = judged->name.c_str();
    // lstat, not stat: a symlink whose target is gone is still a symlink to stage.
    struct stat st;
    // A path with nothing on disk is staged as a deletion, by taking its entry out of the index.
    rc = ::lstat(judged->file.c_str(), &st) == 0 ? git_index_add_bypath(idx, name)
                                                 : git_index_remove_bypath(idx, name);
    if (rc < 0) {
      // The error is built before the restore, because reading the index may replace libgit2's
      // last message.
      Err e = mapped_err(rc, op);
      restore();
      return e;
    }
  }
  rc = git_index_write(idx);
  if (rc < 0) return mapped_err(rc, op);
  return {};
}

// Puts HEAD's version of each path back into the index and leaves the work tree alone. Needs a
// commit at HEAD, and like `stage_files` writes the index file once at the end.
Status GitService::unstage_files(const std::vector<std::string>& paths) {
  if (auto s = plain_index_for_write(repo_); !s) return s;
  auto commit = head_commit(repo_, {});
  if (!commit) return commit.take_error();
  git_tree* t = nullptr;
  int rc = git_commit_tree(&t, commit->get());
  if (rc < 0) return git_err(rc);
  Owned<git_tree, git_tree_free> tree(t);
  git_index* idx = nullptr;
  rc = git_repository_index(&idx, repo_);
  if (rc < 0) return git_err(rc);
  Owned<git_index, git_index_free> index(idx);
  for (const auto& path : paths) {
    git_tree_entry* te = nullptr;
    // A path that HEAD does not have was newly added, so unstaging it means dropping its entry.
    // The result is ignored, since the path may have no entry either.
    if (git_tree_entry_bypath(&te, t, path.c_str()) < 0) {
      (void)git_index_remove_bypath(idx, path.c_str());
      continue;
    }
    Owned<git_tree_entry, git_tree_entry_free> entry(te);
    git_blob* b = nullptr;
    rc = git_blob_lookup(&b, repo_, git_tree_entry_id(te));
    if (rc < 0) {
      Err e = git_err(rc);
      git_index_read(idx, 1);
      return e;
    }
    Owned<git_blob, git_blob_free> blob(b);
    git_index_entry ie;
    // The zeroed fields leave out file times and the like, because the entry describes HEAD's blob
    // and not the file on disk. The mode comes from the tree, so an executable bit that was
    // changed and staged is undone as well.
    std::memset(&ie, 0, sizeof ie);
    ie.mode = git_tree_entry_filemode(te);
    git_oid_cpy(&ie.id, git_tree_entry_id(te));
    ie.file_size = static_cast<uint32_t>(git_blob_rawsize(b));
    ie.path = path.c_str();
    rc = git_index_add_from_buffer(idx, &ie, git_blob_rawcontent(b),
                                   static_cast<size_t>(git_blob_rawsize(b)));
    if (rc < 0) {
      Err e = git_err(rc);
      git_index_read(idx, 1);
      return e;
    }
  }
  rc = git_index_write(idx);
  if (rc < 0) return git_err(rc);
  return {};
}

Status GitService::unstage_all(const UserGit& git) {
  // Looked up before the choice of route, so a repository without commits is refused the same way
  // by both.
  auto commit = head_commit(repo_, {});
  if (!commit) return commit.take_error();
  // The user's git needs a work tree and a runner; failing either, libgit2 does the reset itself.
  if (git && workdir()) return run_user_git(git, {"reset", "-q"});
  if (auto s = plain_index_for_write(repo_); !s) return s;
  // A mixed reset to the commit HEAD is already on moves no branch: it only makes the index match
  // that commit, and the files stay.
  int rc = git_reset(repo_, reinterpret_cast<git_object*>(commit->get()), GIT_RESET_MIXED, nullptr);
  if (rc < 0) return git_err(rc);
  return {};
}

Status GitService::discard_changes(const std::vector<std::string>& paths) {
  // An empty path filter means "everything" to libgit2; an empty list must touch nothing.
  if (paths.empty()) return {};
  std::vector<char*> cpaths;
  cpaths.reserve(paths.size());
  // `git_strarray` takes `char*`, though the checkout only reads the names. The pointers lead into
  // `paths`, which must stay unchanged until the call returns.
  for (const auto& p : paths) cpaths.push_back(const_cast<char*>(p.c_str()));
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  // Literal paths: "[id].tsx" must never match "i.tsx" or "d.tsx".
  opts.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  opts.paths.strings = cpaths.data();
  opts.paths.count = cpaths.size();
  if (auto s = plain_index_for_write(repo_); !s) return s;
  // Takes the content from HEAD and not from the index, so for files that HEAD has, staged changes
  // are lost along with unstaged ones.
  int rc = git_checkout_head(repo_, &opts);
  if (rc < 0) return mapped_err(rc, "discard changes");
  return {};
}

// Resets tracked files and the index to HEAD; untracked files stay.
Status GitService::discard_all_changes() {
  constexpr std::string_view op = "discard all changes";
  if (auto s = plain_index_for_write(repo_); !s) return s;
  auto commit = head_commit(repo_, op);
  if (!commit) return commit.take_error();
  int rc = git_reset(repo_, reinterpret_cast<git_object*>(commit->get()), GIT_RESET_HARD, nullptr);
  if (rc < 0) return mapped_err(rc, op);
  // Ends a merge, cherry-pick or revert in progress by removing its state files, so that the
  // repository no longer counts as being in the middle of one.
  rc = git_repository_state_cleanup(repo_);
  if (rc < 0) return mapped_err(rc, op);
  return {};
}

Status GitService::stage_all(const UserGit& git) {
  // With no path after "--", `git add -A` covers the whole work tree: new, changed and deleted
  // files.
  if (git && workdir()) return run_user_git(git, {"add", "-A", "--"});
  if (auto s = plain_index_for_write(repo_); !s) return s;
  git_index* idx = nullptr;
  int rc = git_repository_index(&idx, repo_);
  if (rc < 0) return git_err(rc);
  Owned<git_index, git_index_free> index(idx);
  // No pathspec rather than "*": the same files, without matching a pattern against each.
  rc = git_index_add_all(idx, nullptr, GIT_INDEX_ADD_DEFAULT, nullptr, nullptr);
  if (rc < 0) return git_err(rc);
  // Goes through the entries already tracked, refreshing them and dropping those whose files are
  // gone.
  rc = git_index_update_all(idx, nullptr, nullptr, nullptr);
  if (rc < 0) return git_err(rc);
  rc = git_index_write(idx);
  if (rc < 0) return git_err(rc);
  return {};
}

// Needs a repository with a work tree: `*workdir()` is read without a test here, and `stage_all`
// and `unstage_all` check it before they call.
Status GitService::run_user_git(const UserGit& git, const std::vector<std::string>& args) {
  // The repository this service opened, named outright: git would otherwise find one by
  // searching from the folder (wrong for a `core.worktree` elsewhere) or take one that our own
  // environment names.
  std::string work_tree = *workdir();
  std::vector<std::pair<std::string, std::string>> env{{"GIT_DIR", git_repository_path(repo_)},
                                                       {"GIT_WORK_TREE", work_tree}};
  auto run = git(args, work_tree, env);
  if (!run) return other_err(run.error());
  return {};
}

// ---------------------------------------------------------------------------------------------
// Commits

namespace {

// The identity the caller names for this commit (a profile's), else git's own.
Result<Signature> make_signature(git_repository* repo, const std::optional<std::string>& name,
                                 const std::optional<std::string>& email) {
  // A name without an e-mail, or the reverse, leaves `given` empty, so the two are never mixed
  // with git's own.
  std::optional<GitIdentity> given;
  if (name && email) given = GitIdentity{*name, *email};
  // Called even with nothing given: that clears an identity left on this opening by an earlier
  // commit.
  adopt_identity(repo, given);
  return commit_signature(repo);
}

// The tree of the index as it stands on disk; the caller holds the index lock, so nothing
// changes it between this read and the commit.
Result<Owned<git_tree, git_tree_free>> index_tree(git_repository* repo, std::string_view op) {
  if (auto s = check_index_file(repo); !s) return s.take_error();
  git_index* idx = nullptr;
  int rc = git_repository_index(&idx, repo);
  if (rc < 0) return mapped_err(rc, op);
  Owned<git_index, git_index_free> index(idx);
  // Not forced: the file is read again only if it changed since the index object was loaded, for
  // example by a git command.
  rc = git_index_read(idx, 0);
  if (rc < 0) return mapped_err(rc, op);
  git_oid tree_id;
  // Writes the tree objects and gives the id of the root. An index with unresolved conflicts can't
  // become a tree, so a commit in that state fails here.
  rc = git_index_write_tree(&tree_id, idx);
  if (rc < 0) return mapped_err(rc, op);
  git_tree* tree = nullptr;
  rc = git_tree_lookup(&tree, repo, &tree_id);
  if (rc < 0) return mapped_err(rc, op);
  return Owned<git_tree, git_tree_free>(tree);
}

// Writes a signed commit object; references are moved by the caller.
Result<git_oid> write_signed_commit(git_repository* repo, const git_signature* sig,
                                    const std::string& message, const git_tree* tree,
                                    std::vector<const git_commit*>& parents,
                                    const std::string& key_id, const CommitSigner& signer,
                                    std::string_view op) {
  git_buf buf = GIT_BUF_INIT;
  // Only composes the text of the commit; nothing is stored yet. Author and committer are the same
  // signature.
  int rc = git_commit_create_buffer(&buf, repo, sig, sig, nullptr, message.c_str(), tree,
                                    parents.size(), parents.empty() ? nullptr : parents.data());
  if (rc < 0) return mapped_err(rc, op);
  std::string text(buf.ptr, buf.size);
  git_buf_dispose(&buf);
  // Any repair has to come before signing: the signature covers exact bytes, and the same `text`
  // goes to the signer and into the stored commit. A change between the two would make the
  // signature fail to verify.
  text = path_to_string(text);
  if (!signer) return other_err("GPG is not available: no signing service");
  auto signature = signer(text, key_id);
  if (!signature) return other_err(signature.error());
  git_oid oid;
  // Stores the object with the signature in its "gpgsig" header, where git looks for it. If the
  // caller then fails to move its reference, the object remains with no branch leading to it.
  rc = git_commit_create_with_signature(&oid, repo, text.c_str(), signature->c_str(), "gpgsig");
  if (rc < 0) return mapped_err(rc, op);
  return oid;
}

}  // namespace

Result<std::string> GitService::create_commit(const std::string& message,
                                              const std::optional<std::string>& key_id,
                                              const std::optional<std::string>& author_name,
                                              const std::optional<std::string>& author_email,
                                              const CommitSigner& signer) {
  constexpr std::string_view op = "create commit";
  // git writes the index when it commits; one libgit2 cannot read is written plain by git
  // first, before this commit takes the index lock.
  if (auto s = plain_index_for_write(repo_); !s) return s.take_error();
  // Held until the method returns, so the index that the tree is made from can't be replaced by
  // another git process before the branch has moved.
  auto lock = IndexLock::take(repo_);
  if (!lock) return lock.take_error();
  // Settled before the tree is written, so a missing identity stops the commit with nothing
  // stored.
  auto sig = make_signature(repo_, author_name, author_email);
  if (!sig) return sig.take_error();
  auto tree = index_tree(repo_, op);
  if (!tree) return tree.take_error();

  Owned<git_commit, git_commit_free> parent;
  {
    git_reference* head = nullptr;
    // On a branch without commits this lookup fails and `parent` stays null, which makes the new
    // commit a root commit.
    if (git_repository_head(&head, repo_) == 0) {
      Owned<git_reference, git_reference_free> h(head);
      git_object* obj = nullptr;
      int rc = git_reference_peel(&obj, head, GIT_OBJECT_COMMIT);
      if (rc < 0) return mapped_err(rc, op);
      parent.reset(reinterpret_cast<git_commit*>(obj));
    }
  }
  std::vector<const git_commit*> parents;
  if (parent) parents.push_back(parent.get());

  // As git commit: a commit must change something. An amend and a merge commit are made
  // elsewhere and may keep the tree as it is.
  bool unchanged = parent
                       ? git_oid_equal(git_commit_tree_id(parent.get()), git_tree_id(tree->get()))
                       : git_tree_entrycount(tree->get()) == 0;
  // Tree ids are hashes of content, so equal ids mean equal content: a change that was staged and
  // then staged back to its old form counts as nothing. A first commit has no tree to compare with
  // and needs at least one entry.
  if (unchanged)
    return other_err(
        parent ? "nothing to commit: no changes are staged (stage the changes to commit first)"
               : "nothing to commit: nothing is staged for the first commit (stage files first)");

  if (!key_id) {
    git_oid oid;
    int rc =
        git_commit_create(&oid, repo_, "HEAD", sig->get(), sig->get(), nullptr, message.c_str(),
                          tree->get(), parents.size(), parents.empty() ? nullptr : parents.data());
    if (rc < 0) return mapped_err(rc, op);
    return oid_hex(&oid);
  }

  auto oid =
      write_signed_commit(repo_, sig->get(), message, tree->get(), parents, *key_id, signer, op);
  if (!oid) return oid.take_error();
  if (parent) {
    git_reference* head = nullptr;
    int rc = git_repository_head(&head, repo_);
    if (rc < 0) return mapped_err(rc, op);
    Owned<git_reference, git_reference_free> h(head);
    git_reference* moved = nullptr;
    // `git_repository_head` gives the branch itself and not the symbolic HEAD, so the branch moves
    // and HEAD stays attached to it. The moved reference is a new object with its own free.
    rc = git_reference_set_target(&moved, head, &*oid, "commit");
    if (rc < 0) return mapped_err(rc, op);
    git_reference_free(moved);
  } else {
    // A first commit goes on the branch that HEAD names, as an unsigned one would; only a HEAD
    // that names no branch is written directly.
    std::string target = "HEAD";
    git_reference* head = nullptr;
    // This lookup does not follow HEAD, so it works while the branch doesn't exist yet. A HEAD
    // that points to "refs/heads/main" gives that name, and the reference is created there.
    if (git_reference_lookup(&head, repo_, "HEAD") == 0) {
      if (git_reference_type(head) == GIT_REFERENCE_SYMBOLIC && git_reference_symbolic_target(head))
        target = git_reference_symbolic_target(head);
      git_reference_free(head);
    }
    git_reference* created = nullptr;
    // The 1 is the force flag: an existing reference of that name is overwritten.
    int rc = git_reference_create(&created, repo_, target.c_str(), &*oid, 1, "initial commit");
    if (rc < 0) return mapped_err(rc, op);
    git_reference_free(created);
  }
  return oid_hex(&*oid);
}

// Replaces HEAD's commit with one that has the index's tree, the new message and the old parents.
// Author and committer both become the new signature with the present time.
Result<std::string> GitService::amend_commit(const std::string& message,
                                             const std::optional<std::string>& key_id,
                                             const std::optional<std::string>& author_name,
                                             const std::optional<std::string>& author_email,
                                             const CommitSigner& signer) {
  constexpr std::string_view op = "amend commit";
  // git writes the index when it commits; one libgit2 cannot read is written plain by git
  // first, before this commit takes the index lock.
  if (auto s = plain_index_for_write(repo_); !s) return s.take_error();
  auto lock = IndexLock::take(repo_);
  if (!lock) return lock.take_error();
  auto sig = make_signature(repo_, author_name, author_email);
  if (!sig) return sig.take_error();
  auto tree = index_tree(repo_, op);
  if (!tree) return tree.take_error();
  auto head = head_commit(repo_, op);
  if (!head) return head.take_error();

  if (!key_id) {
    git_oid oid;
    // Needs the amended commit to be the tip of the branch that HEAD names, and moves that branch
    // itself.
    int rc = git_commit_amend(&oid, head->get(), "HEAD", sig->get(), sig->get(), nullptr,
                              message.c_str(), tree->get());
    if (rc < 0) return mapped_err(rc, op);
    return oid_hex(&oid);
  }

  // `parents` holds bare pointers, so `owned` keeps the commits alive until the signed commit is
  // written. All parents are taken over, so an amended merge stays a merge.
  std::vector<Owned<git_commit, git_commit_free>> owned;
  std::vector<const git_commit*> parents;
  unsigned n = git_commit_parentcount(head->get());
  for (unsigned i = 0; i < n; ++i) {
    git_commit* p = nullptr;
    int rc = git_commit_parent(&p, head->get(), i);
    if (rc < 0) return mapped_err(rc, op);
    owned.emplace_back(p);
    parents.push_back(p);
  }
  auto oid =
      write_signed_commit(repo_, sig->get(), message, tree->get(), parents, *key_id, signer, op);
  if (!oid) return oid.take_error();
  git_reference* ref = nullptr;
  int rc = git_repository_head(&ref, repo_);
  if (rc < 0) return mapped_err(rc, op);
  Owned<git_reference, git_reference_free> r(ref);
  git_reference* moved = nullptr;
  // The branch is moved directly because the new commit stands beside the old tip and does not
  // descend from it.
  rc = git_reference_set_target(&moved, ref, &*oid, "amend (signed)");
  if (rc < 0) return mapped_err(rc, op);
  git_reference_free(moved);
  return oid_hex(&*oid);
}

Result<std::string> GitService::edit_commit_message(const std::string& message) {
  constexpr std::string_view op = "edit commit message";
  auto head = head_commit(repo_, op);
  if (!head) return head.take_error();
  git_oid oid;
  // The nulls keep the author, committer, encoding and tree of the old commit. The index plays no
  // part, so no lock is taken and staged changes stay staged; the commit still gets a new id.
  int rc = git_commit_amend(&oid, head->get(), "HEAD", nullptr, nullptr, nullptr, message.c_str(),
                            nullptr);
  if (rc < 0) return mapped_err(rc, op);
  return oid_hex(&oid);
}

// Moves the branch back to the first parent and keeps the files, so what the commit changed shows
// up as unstaged work. For a merge, that parent is the side that was merged into.
Status GitService::delete_head_commit() {
  constexpr std::string_view op = "delete commit";
  if (auto s = refuse_while_index_locked(repo_); !s) return s;
  if (auto s = plain_index_for_write(repo_); !s) return s;
  auto head = head_commit(repo_, op);
  if (!head) return head.take_error();
  git_commit* p = nullptr;
  // A root commit has no parent 0, so deleting the first commit fails here with nothing changed.
  int rc = git_commit_parent(&p, head->get(), 0);
  if (rc < 0) return mapped_err(rc, op);
  Owned<git_commit, git_commit_free> parent(p);
  rc = git_reset(repo_, reinterpret_cast<git_object*>(p), GIT_RESET_MIXED, nullptr);
  if (rc < 0) return mapped_err(rc, op);
  return {};
}

Status GitService::reset_to_commit(const std::string& commit_oid, const std::string& mode) {
  constexpr std::string_view op = "reset";
  git_oid oid;
  // A shortened id is filled up with zeros ("abc123" becomes abc123000…) and then finds no commit
  // in the lookup, so full ids are needed. A bad id is refused before the index is touched.
  int rc = git_oid_fromstrn(&oid, commit_oid.c_str(), commit_oid.size());
  if (rc < 0) return mapped_err(rc, op);
  git_commit* c = nullptr;
  rc = git_commit_lookup(&c, repo_, &oid);
  if (rc < 0) return mapped_err(rc, op);
  Owned<git_commit, git_commit_free> commit(c);
  // Any mode other than "soft" and "hard" counts as mixed, which leaves the files alone.
  git_reset_t kind = mode == "soft"   ? GIT_RESET_SOFT
                     : mode == "hard" ? GIT_RESET_HARD
                                      : GIT_RESET_MIXED;
  // A soft reset moves only HEAD; the others rewrite the index.
  if (kind != GIT_RESET_SOFT) {
    if (auto s = refuse_while_index_locked(repo_); !s) return s;
    if (auto s = plain_index_for_write(repo_); !s) return s;
  }
  rc = git_reset(repo_, reinterpret_cast<git_object*>(c), kind, nullptr);
  if (rc < 0) return mapped_err(rc, op);
  return {};
}

Result<std::optional<std::string>> GitService::get_commit_parent(
    const std::string& commit_oid) const {
  git_oid oid;
  int rc = git_oid_fromstrn(&oid, commit_oid.c_str(), commit_oid.size());
  if (rc < 0) return git_err(rc);
  git_commit* c = nullptr;
  rc = git_commit_lookup(&c, repo_, &oid);
  if (rc < 0) return git_err(rc);
  Owned<git_commit, git_commit_free> commit(c);
  // No parent is an answer and not an error: a root commit gives an empty optional. For a merge
  // the first parent is returned.
  if (git_commit_parentcount(c) == 0) return std::optional<std::string>{};
  return std::optional<std::string>(oid_hex(git_commit_parent_id(c, 0)));
}

// Splits a message into its first line and the rest. "Fix\n\nBody\n" gives the message "Fix" and
// the description "Body"; "A\nB" gives "A" and "B". An empty message still returns the id, with
// both texts unset.
models::HeadCommitInfo split_commit_message(std::string oid, std::string_view message) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    std::string_view line =
        end == std::string_view::npos ? message.substr(start) : message.substr(start, end - start);
    // Without this, the blank line of a message with CRLF breaks would hold a "\r" and not count
    // as the separator.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  models::HeadCommitInfo info;
  info.oid = std::move(oid);
  info.can_amend = true;
  if (lines.empty()) return info;
  info.message = std::string(lines[0]);
  size_t from = 1;
  // Only a blank separator is dropped; a second line with text belongs to the body.
  if (lines.size() > 1 && lines[1].empty()) from = 2;
  std::string body;
  for (size_t i = from; i < lines.size(); ++i) {
    // Breaks go between lines and not after the last, and CRLF becomes a plain newline.
    if (i > from) body.push_back('\n');
    body.append(lines[i]);
  }
  if (!body.empty()) info.description = std::move(body);
  return info;
}

Result<models::HeadCommitInfo> GitService::get_head_commit() const {
  auto head = head_commit(repo_, {});
  if (!head) return head.take_error();
  const char* msg = git_commit_message(head->get());
  std::string_view text = msg ? msg : "";
  // A message that is not UTF-8 is shown as empty, while the id is still returned.
  if (!is_valid_utf8(text)) text = {};
  return split_commit_message(oid_hex(git_commit_id(head->get())), text);
}

}  // namespace sarovel::services
