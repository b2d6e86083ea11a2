#include "services/remotes/git_remote_ops.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "services/branches/git_merge.h"
#include "services/remotes/low_speed_socket.h"
#include "services/repository/git_identity.h"
#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"

namespace sarovel::services {

struct RemoteCallbacks::State {
  RemoteAuth auth;
  bool once = false;
  std::atomic<uint64_t> attempts{0};
  std::optional<std::string> refusal;  // set by a callback that refused on its own grounds
  std::string push_rejected;  // "refs/heads/x: reason" for each reference the server refused
  network_limits::Limits limits;
  std::chrono::milliseconds overall{0};
  std::chrono::steady_clock::time_point deadline;
  std::function<void(const git_indexer_progress&)> on_transfer;
};

namespace {

using detail::git_err;
using detail::other_err;
namespace nl = network_limits;

// libgit2 reads these when it opens a connection; they change only when the limits do. Its
// http transports go over our own socket, which holds the stall limit as a low-speed limit
// (low_speed_socket.h); ssh in process still waits by these time-outs.
void apply_stall_limits(const nl::Limits& limits) {
  static std::mutex mu;
  static int connect_ms = -1, read_ms = -1;
  auto ms = [](std::chrono::seconds s) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(s).count());
  };
  std::lock_guard lock(mu);
  if (ms(limits.connect) != connect_ms &&
      git_libgit2_opts(GIT_OPT_SET_SERVER_CONNECT_TIMEOUT, ms(limits.connect)) == 0)
    connect_ms = ms(limits.connect);
  if (ms(limits.stall) != read_ms &&
      git_libgit2_opts(GIT_OPT_SET_SERVER_TIMEOUT, ms(limits.stall)) == 0)
    read_ms = ms(limits.stall);
}

// False once the run's overall limit has passed; the operation then ends with our refusal.
bool within_limit(RemoteCallbacks::State* st) {
  if (std::chrono::steady_clock::now() < st->deadline) return true;
  if (!st->refusal) st->refusal = nl::overran_text(st->overall);
  git_error_set_str(GIT_ERROR_NET, st->refusal->c_str());
  return false;
}

int sideband_cb(const char*, int, void* payload) {
  return within_limit(static_cast<RemoteCallbacks::State*>(payload)) ? 0 : GIT_EUSER;
}

int transfer_cb(const git_indexer_progress* stats, void* payload) {
  auto* st = static_cast<RemoteCallbacks::State*>(payload);
  if (!within_limit(st)) return GIT_EUSER;
  if (st->on_transfer && stats != nullptr) st->on_transfer(*stats);
  return 0;
}

int pack_cb(int, uint32_t, uint32_t, void* payload) {
  return within_limit(static_cast<RemoteCallbacks::State*>(payload)) ? 0 : GIT_EUSER;
}

int push_transfer_cb(unsigned int, unsigned int, size_t, void* payload) {
  return within_limit(static_cast<RemoteCallbacks::State*>(payload)) ? 0 : GIT_EUSER;
}

int refuse(const char* text) {
  git_error_set_str(GIT_ERROR_CALLBACK, text);
  return GIT_EAUTH;
}

std::string user_of(const char* username_from_url) {
  return (username_from_url && *username_from_url) ? username_from_url : "git";
}

int credentials_cb(git_credential** out, const char* url, const char* username_from_url,
                   unsigned int allowed, void* payload) {
  auto* st = static_cast<RemoteCallbacks::State*>(payload);
  if (!within_limit(st)) return GIT_EUSER;
  const RemoteAuth& auth = st->auth;
  const bool ssh_kind = !auth.token();
  // ssh asks for the login name first; that costs no attempt.
  if (ssh_kind && (allowed & GIT_CREDENTIAL_USERNAME) && !(allowed & GIT_CREDENTIAL_SSH_KEY))
    return git_credential_username_new(out, user_of(username_from_url).c_str());

  uint64_t before = st->attempts.fetch_add(1);
  if (const auto* t = auth.token()) {
    if (!t->binding || !url || !t->binding->allows(url)) {
      st->refusal = "The stored token is not sent to " + strip_url_credentials(url ? url : "") +
                    ": it is only used over HTTPS with the host it belongs to.";
      return refuse(st->refusal->c_str());
    }
    if (!st->once && before != 0)
      return refuse("Authentication failed: invalid token or insufficient permissions");
    return git_credential_userpass_plaintext_new(out, t->username.c_str(), t->token.c_str());
  }
  if (std::holds_alternative<RemoteAuth::SshAgent>(auth.value)) {
    if (!st->once && before >= 3)
      return refuse("SSH agent authentication failed after multiple attempts");
    if (!st->once && !(allowed & GIT_CREDENTIAL_SSH_KEY))
      return refuse("SSH agent not supported for this URL");
    return git_credential_ssh_key_from_agent(out, user_of(username_from_url).c_str());
  }
  if (const auto* k = std::get_if<RemoteAuth::SshKey>(&auth.value)) {
    if (!st->once && before != 0)
      return refuse(
          "SSH key authentication failed. The key may be in an unsupported format (try PEM) or not "
          "authorized on "
          "the remote.");
    if (!st->once && !(allowed & GIT_CREDENTIAL_SSH_KEY))
      return refuse(
          "SSH key not supported for this URL type. Check that the remote URL uses SSH protocol "
          "(git@...)");
    return git_credential_ssh_key_new(out, user_of(username_from_url).c_str(), nullptr,
                                      k->key_path.c_str(),
                                      k->passphrase ? k->passphrase->c_str() : nullptr);
  }
  return GIT_PASSTHROUGH;
}

int certificate_cb(git_cert* cert, int valid, const char* host, void* payload) {
  auto* st = static_cast<RemoteCallbacks::State*>(payload);
  if (cert->cert_type == GIT_CERT_X509)
    return GIT_PASSTHROUGH;  // libgit2's own TLS verification decides
  if (valid) return 0;
  // libgit2 says only "not valid": the host may be missing from known_hosts or recorded there
  // with another key.
  st->refusal = std::string("The SSH host key of ") + (host ? host : "the server") +
                " is not in known_hosts or does not match the key recorded there. Connect to it "
                "once with ssh, "
                "check its key and accept it, then try again.";
  git_error_set_str(GIT_ERROR_SSH, st->refusal->c_str());
  return GIT_ECERTIFICATE;
}

Result<Owned<git_remote, git_remote_free>> lookup_remote(git_repository* repo,
                                                         const std::string& name) {
  git_remote* raw = nullptr;
  int rc = git_remote_lookup(&raw, repo, name.c_str());
  if (rc < 0) return git_err(rc);
  return Owned<git_remote, git_remote_free>(raw);
}

// The remote-tracking branch that the remote's fetch refspecs give `ref`, if any.
std::optional<std::string> tracking_ref(git_remote* remote, const std::string& ref) {
  size_t n = git_remote_refspec_count(remote);
  for (size_t i = 0; i < n; ++i) {
    const git_refspec* spec = git_remote_get_refspec(remote, i);
    if (git_refspec_direction(spec) != GIT_DIRECTION_FETCH) continue;
    if (!git_refspec_src_matches(spec, ref.c_str())) continue;
    git_buf out = GIT_BUF_INIT;
    if (git_refspec_transform(&out, spec, ref.c_str()) == 0) {
      std::string s(out.ptr, out.size);
      git_buf_dispose(&out);
      return s;
    }
    git_buf_dispose(&out);
  }
  return std::nullopt;
}

// Without it libgit2 reports a push that the server refused as a success.
int push_update_cb(const char* refname, const char* status, void* payload) {
  auto* st = static_cast<RemoteCallbacks::State*>(payload);
  if (status != nullptr) {
    if (!st->push_rejected.empty()) st->push_rejected += "; ";
    st->push_rejected += std::string(refname ? refname : "?") + ": " + status;
  }
  return 0;
}

// libgit2 reads ~/.ssh/known_hosts under the home it found in $HOME when it started. When
// $HOME names another folder now, that is where the user's known_hosts is. Written only on a
// change, which a running program never sees, so operations in flight never read it mid-write.
void follow_home() {
  static std::mutex mu;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return;
  std::lock_guard lock(mu);
  git_buf current = GIT_BUF_INIT;
  bool same = git_libgit2_opts(GIT_OPT_GET_HOMEDIR, &current) == 0 && current.ptr != nullptr &&
              std::string_view(current.ptr, current.size) == home;
  git_buf_dispose(&current);
  if (!same) git_libgit2_opts(GIT_OPT_SET_HOMEDIR, home);
}

}  // namespace

// ---- RemoteCallbacks -------------------------------------------------------------------------

RemoteCallbacks::RemoteCallbacks(const RemoteAuth& auth, bool once, nl::RunKind kind)
    : state_(std::make_unique<State>()) {
  ensure_libgit2();
  use_low_speed_sockets();
  follow_home();
  state_->auth = auth;
  state_->once = once;
  state_->limits = nl::current();
  apply_stall_limits(state_->limits);
  state_->overall = state_->limits.overall(kind);
  state_->deadline = std::chrono::steady_clock::now() + state_->overall;
}
RemoteCallbacks::RemoteCallbacks(RemoteCallbacks&&) noexcept = default;
RemoteCallbacks& RemoteCallbacks::operator=(RemoteCallbacks&&) noexcept = default;
RemoteCallbacks::~RemoteCallbacks() = default;

void RemoteCallbacks::install(git_remote_callbacks& cb) const {
  cb.payload = state_.get();
  cb.certificate_check = certificate_cb;
  cb.push_update_reference = push_update_cb;
  cb.credentials = state_->auth.is_none() ? nullptr : credentials_cb;
  cb.sideband_progress = sideband_cb;
  cb.transfer_progress = transfer_cb;
  cb.pack_progress = pack_cb;
  cb.push_transfer_progress = push_transfer_cb;
}

void RemoteCallbacks::on_transfer(std::function<void(const git_indexer_progress&)> f) {
  state_->on_transfer = std::move(f);
}

int RemoteCallbacks::follow_redirects() const {
  // Without a token libgit2's default stands: the configuration, else the first request only.
  return state_->auth.token() ? GIT_REMOTE_REDIRECT_NONE : 0;
}

uint64_t RemoteCallbacks::attempts() const { return state_->attempts.load(); }
std::optional<std::string> RemoteCallbacks::refusal() const { return state_->refusal; }
std::string RemoteCallbacks::push_rejected() const { return state_->push_rejected; }

std::optional<std::string> RemoteCallbacks::own_failure(int code) const {
  if (state_->refusal) return state_->refusal;
  const git_error* e = git_error_last();
  std::string_view message = (e != nullptr && e->message != nullptr) ? e->message : "";
  if (code == GIT_TIMEOUT || nl::is_stall_message(message)) return nl::stalled_text(state_->limits);
  if (state_->auth.token() && message.find("cannot redirect") != std::string_view::npos)
    return std::string(kTokenRedirectRefused);
  return std::nullopt;
}

Err RemoteCallbacks::failure(int code, std::string_view operation) const {
  if (auto own = own_failure(code)) return other_err(*own);
  const git_error* e = git_error_last();
  std::string message =
      (e && e->message && e->message[0]) ? e->message : "an unknown git error occurred";
  int klass = e ? e->klass : 0;
  if (code == GIT_ENONFASTFORWARD) message = "rejected: non-fast-forward (" + message + ")";
  GitServiceError mapped =
      map_git_error(scrub_secrets(message, state_->auth), klass, code, operation);
  return mapped;
}

// ---- operations -----------------------------------------------------------------------------

Result<std::string> default_remote_name(git_repository* repo) {
  git_strarray names{};
  int rc = git_remote_list(&names, repo);
  if (rc < 0) return git_err(rc);
  std::optional<std::string> first, origin;
  for (size_t i = 0; i < names.count; ++i) {
    std::string n = names.strings[i];
    if (!is_valid_utf8(n)) continue;
    if (!first) first = n;
    if (n == "origin") origin = n;
  }
  git_strarray_dispose(&names);
  if (origin) return *origin;
  if (first) return *first;
  return other_err("No remotes configured");
}

Result<std::vector<std::string>> list_remote_names(git_repository* repo) {
  git_strarray list{};
  int rc = git_remote_list(&list, repo);
  if (rc < 0) return git_err(rc);
  std::vector<std::string> out;
  for (size_t i = 0; i < list.count; ++i)
    if (is_valid_utf8(list.strings[i])) out.emplace_back(list.strings[i]);
  git_strarray_dispose(&list);
  return out;
}

Result<std::vector<std::string>> remote_fetch_refspecs(git_repository* repo,
                                                       const std::string& remote) {
  auto r = lookup_remote(repo, remote);
  if (!r) return r.take_error();
  git_strarray specs{};
  int rc = git_remote_get_fetch_refspecs(&specs, r->get());
  if (rc < 0) return git_err(rc);
  std::vector<std::string> out(specs.strings, specs.strings + specs.count);
  git_strarray_dispose(&specs);
  return out;
}

std::optional<std::string> tracking_oid(git_repository* repo, const std::string& remote,
                                        const std::string& branch) {
  auto r = lookup_remote(repo, remote);
  if (!r) return std::nullopt;
  auto tracking = tracking_ref(r->get(), "refs/heads/" + branch);
  if (!tracking) return std::nullopt;
  git_oid oid;
  if (git_reference_name_to_id(&oid, repo, tracking->c_str()) != 0) return std::nullopt;
  return oid_hex(&oid);
}

Status fetch_remote(git_repository* repo, const std::string& remote, const RemoteAuth& auth,
                    const std::optional<std::string>& url) {
  auto r = lookup_remote(repo, remote);
  if (!r) return r.take_error();
  if (url) {
    // Keeps the remote's name and refspecs, so its remote-tracking branches move.
    int rc = git_remote_set_instance_url(r->get(), url->c_str());
    if (rc < 0) return git_err(rc);
  }
  RemoteCallbacks cb(auth);
  git_fetch_options opts = GIT_FETCH_OPTIONS_INIT;
  cb.install(opts.callbacks);
  opts.follow_redirects = static_cast<git_remote_redirect_t>(cb.follow_redirects());
  int rc = git_remote_fetch(r->get(), nullptr, &opts, nullptr);
  if (rc < 0) return cb.failure(rc, "fetch");
  return {};
}

Status push_branch(git_repository* repo, const std::string& branch, const std::string& remote,
                   const RemoteAuth& auth, bool force, bool lease,
                   const std::optional<std::string>& url) {
  auto r = lookup_remote(repo, remote);
  if (!r) return r.take_error();
  // libgit2's local transport pushes to `url` even when a pushurl is set: this instance only
  // pushes, so both name the push destination.
  std::string dest =
      url ? *url : (git_remote_pushurl(r->get()) ? git_remote_pushurl(r->get()) : "");
  if (!dest.empty()) {
    int rc = git_remote_set_instance_pushurl(r->get(), dest.c_str());
    if (rc == 0) rc = git_remote_set_instance_url(r->get(), dest.c_str());
    if (rc < 0) return git_err(rc);
  }
  const std::string ref = "refs/heads/" + branch;
  std::string spec = ((force || lease) ? "+" : "") + ref + ":" + ref;
  char* specs[] = {spec.data()};
  git_strarray refspecs{specs, 1};

  RemoteCallbacks cb(auth);
  git_push_options opts = GIT_PUSH_OPTIONS_INIT;
  cb.install(opts.callbacks);
  opts.follow_redirects = static_cast<git_remote_redirect_t>(cb.follow_redirects());

  int rc = 0;
  if (!lease) {
    rc = git_remote_push(r->get(), &refspecs, &opts);
  } else {
    // The lease is checked against what the server advertises on the very connection that
    // then pushes, and the server refuses the update unless the branch is still there.
    git_remote_connect_options connect = GIT_REMOTE_CONNECT_OPTIONS_INIT;
    connect.callbacks = opts.callbacks;
    connect.proxy_opts = opts.proxy_opts;
    connect.follow_redirects = opts.follow_redirects;
    connect.custom_headers = opts.custom_headers;
    rc = git_remote_connect_ext(r->get(), GIT_DIRECTION_PUSH, &connect);
    if (rc == 0) {
      const git_remote_head** heads = nullptr;
      size_t n = 0;
      rc = git_remote_ls(&heads, &n, r->get());
      if (rc == 0) {
        std::optional<git_oid> theirs;
        for (size_t i = 0; i < n; ++i)
          if (ref == heads[i]->name) theirs = heads[i]->oid;
        std::optional<git_oid> expected;
        if (auto tracking = tracking_ref(r->get(), ref)) {
          git_oid oid;
          if (git_reference_name_to_id(&oid, repo, tracking->c_str()) == 0) expected = oid;
        }
        bool same = theirs.has_value() == expected.has_value() &&
                    (!theirs || git_oid_equal(&*theirs, &*expected));
        if (!same) {
          git_remote_disconnect(r->get());
          return other_err(
              "Push was rejected: the remote branch '" + branch +
              "' has changed since it was last fetched, so force-with-lease did not overwrite it. "
              "Fetch and look at the remote changes first.");
        }
        rc = git_remote_upload(r->get(), &refspecs, &opts);
        if (rc == 0)
          rc = git_remote_update_tips(r->get(), &opts.callbacks, GIT_REMOTE_UPDATE_FETCHHEAD,
                                      GIT_REMOTE_DOWNLOAD_TAGS_UNSPECIFIED, "push");
      }
    }
    git_remote_disconnect(r->get());
  }
  if (rc < 0) return cb.failure(rc, "push");
  if (auto rejected = cb.push_rejected(); !rejected.empty()) {
    std::string message = "failed to push: rejected " + rejected;
    return map_git_error(scrub_secrets(message, auth), GIT_ERROR_NET, GIT_ERROR, "push");
  }
  return {};
}

std::optional<std::string> pull_branch_mismatch(git_repository* repo, const std::string& branch) {
  git_reference* head = nullptr;
  int rc = git_reference_lookup(&head, repo, "HEAD");
  if (rc < 0) return "Cannot pull '" + branch + "': HEAD cannot be read.";
  Owned<git_reference, git_reference_free> h(head);
  const char* target = git_reference_symbolic_target(head);
  if (target == nullptr || std::string(target) != "refs/heads/" + branch)
    return "Cannot pull '" + branch +
           "': it is not the checked-out branch. Check it out first, then pull.";
  return std::nullopt;
}

Status pull_branch(git_repository* repo, const std::string& remote, const std::string& branch,
                   const RemoteAuth& auth, const std::optional<std::string>& url) {
  if (auto mismatch = pull_branch_mismatch(repo, branch)) return other_err(*mismatch);
  auto r = lookup_remote(repo, remote);
  if (!r) return r.take_error();
  if (url) {
    int rc = git_remote_set_instance_url(r->get(), url->c_str());
    if (rc < 0) return git_err(rc);
  }
  const std::string ref = "refs/heads/" + branch;
  std::string spec = ref + ":refs/remotes/" + remote + "/" + branch;
  char* specs[] = {spec.data()};
  git_strarray refspecs{specs, 1};
  {
    RemoteCallbacks cb(auth);
    git_fetch_options opts = GIT_FETCH_OPTIONS_INIT;
    cb.install(opts.callbacks);
    opts.follow_redirects = static_cast<git_remote_redirect_t>(cb.follow_redirects());
    int rc = git_remote_fetch(r->get(), &refspecs, &opts, "pull");
    if (rc < 0) return cb.failure(rc, "pull");
  }

  struct Fetched {
    bool found = false;
    git_oid oid{};
    std::string url;
  } fetched;
  int rc = git_repository_fetchhead_foreach(
      repo,
      [](const char*, const char* remote_url, const git_oid* oid, unsigned int is_merge,
         void* payload) -> int {
        auto* f = static_cast<Fetched*>(payload);
        if (is_merge && !f->found) {
          f->found = true;
          f->oid = *oid;
          f->url = remote_url ? remote_url : "";
        }
        return 0;
      },
      &fetched);
  if (rc < 0) return git_err(rc);
  if (!fetched.found)
    return other_err("The branch does not exist on the remote. Check the branch name.");

  git_annotated_commit* ac_raw = nullptr;
  rc = git_annotated_commit_from_fetchhead(&ac_raw, repo, branch.c_str(), fetched.url.c_str(),
                                           &fetched.oid);
  if (rc < 0) return git_err(rc);
  Owned<git_annotated_commit, git_annotated_commit_free> ac(ac_raw);
  const git_annotated_commit* heads[] = {ac.get()};

  git_merge_analysis_t analysis;
  git_merge_preference_t pref;
  rc = git_merge_analysis(&analysis, &pref, repo, heads, 1);
  if (rc < 0) return git_err(rc);
  if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) return {};

  git_commit* theirs_raw = nullptr;
  rc = git_commit_lookup(&theirs_raw, repo, &fetched.oid);
  if (rc < 0) return git_err(rc);
  Owned<git_commit, git_commit_free> theirs(theirs_raw);

  if (analysis & (GIT_MERGE_ANALYSIS_FASTFORWARD | GIT_MERGE_ANALYSIS_UNBORN)) {
    // The new tree first, safely: a file with uncommitted edits that the update would change
    // refuses the pull, and nothing has moved yet.
    rc = fast_forward_checkout(repo, reinterpret_cast<git_object*>(theirs.get()));
    if (rc == GIT_ECONFLICT)
      return other_err(
          "Your local changes would be overwritten by the pull. Commit or stash them, then pull "
          "again.");
    if (rc < 0) return git_err(rc);
    git_reference* moved = nullptr;
    rc = git_reference_create(&moved, repo, ref.c_str(), &fetched.oid, 1, "Fast-forward pull");
    if (rc < 0) return git_err(rc);
    git_reference_free(moved);
    return {};
  }

  // The merge commit needs an identity: without one nothing is merged.
  auto sig = commit_signature(repo);
  if (!sig) return sig.take_error();
  git_merge_options mo = GIT_MERGE_OPTIONS_INIT;
  git_checkout_options co = GIT_CHECKOUT_OPTIONS_INIT;
  co.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_ALLOW_CONFLICTS;
  rc = merge_into_head(repo, heads, 1, &mo, &co);
  if (rc == GIT_ECONFLICT)
    return other_err(
        "Your local changes would be overwritten by the pull. Commit or stash them, then pull "
        "again.");
  if (rc < 0) return git_err(rc);

  git_index* idx_raw = nullptr;
  rc = git_repository_index(&idx_raw, repo);
  if (rc < 0) return git_err(rc);
  Owned<git_index, git_index_free> idx(idx_raw);
  if (git_index_has_conflicts(idx.get())) return other_err(std::string(kPullConflictText));

  git_oid tree_oid;
  rc = git_index_write_tree(&tree_oid, idx.get());
  if (rc < 0) return git_err(rc);
  git_tree* tree_raw = nullptr;
  rc = git_tree_lookup(&tree_raw, repo, &tree_oid);
  if (rc < 0) return git_err(rc);
  Owned<git_tree, git_tree_free> tree(tree_raw);
  git_oid head_oid;
  rc = git_reference_name_to_id(&head_oid, repo, "HEAD");
  if (rc < 0) return git_err(rc);
  git_commit* ours_raw = nullptr;
  rc = git_commit_lookup(&ours_raw, repo, &head_oid);
  if (rc < 0) return git_err(rc);
  Owned<git_commit, git_commit_free> ours(ours_raw);
  const git_commit* parents[] = {ours.get(), theirs.get()};
  std::string message = "Merge " + branch + " from " + remote + "/" + branch;
  git_oid commit_oid;
  rc = git_commit_create(&commit_oid, repo, "HEAD", sig->get(), sig->get(), nullptr,
                         message.c_str(), tree.get(), 2, parents);
  if (rc < 0) return git_err(rc);
  rc = git_repository_state_cleanup(repo);
  if (rc < 0) return git_err(rc);
  return {};
}

}  // namespace sarovel::services
