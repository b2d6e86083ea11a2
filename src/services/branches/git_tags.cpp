#include "services/branches/git_tags.h"

#include <git2.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "services/branches/git_ops_internal.h"
#include "services/remotes/git_remote_ops.h"
#include "services/repository/git_service.h"

namespace sarovel::services {

namespace {
using Signature = Owned<git_signature, git_signature_free>;
using Remote = Owned<git_remote, git_remote_free>;
using RefIter = Owned<git_reference_iterator, git_reference_iterator_free>;

std::optional<std::string> opt_utf8(const char* s) {
  if (!s) return std::nullopt;
  return path_to_string(s);
}

// Fills the fields a target gives: a tag object's (peeled to what it finally names) or a
// commit's.
void describe_target(git_repository* repo, const git_oid* target, models::TagInfo& t) {
  git_object* obj = nullptr;
  t.commit_oid = oid_hex(target);
  if (git_object_lookup(&obj, repo, target, GIT_OBJECT_ANY) == 0) {
    ops::Object owned(obj);
    if (git_object_type(obj) == GIT_OBJECT_TAG) {
      auto* tag = reinterpret_cast<git_tag*>(obj);
      t.is_annotated = true;
      t.commit_oid = oid_hex(git_tag_target_id(tag));
      t.message = opt_utf8(git_tag_message(tag));
      if (!t.message) t.message = "";
      if (const git_signature* s = git_tag_tagger(tag)) {
        t.author = opt_utf8(s->name);
        t.email = opt_utf8(s->email);
        t.timestamp = s->when.time;
      }
    } else if (git_object_type(obj) == GIT_OBJECT_COMMIT) {
      t.timestamp = git_commit_time(reinterpret_cast<git_commit*>(obj));
    }
  }
  t.short_oid = t.commit_oid.substr(0, 7);
}

// The tag name a remote-tracking reference carries: between the first "/tags/" and the next.
std::optional<std::string> remote_tag_name(std::string_view ref) {
  auto a = ref.find("/tags/");
  if (a == std::string_view::npos) return std::nullopt;
  std::string_view rest = ref.substr(a + 6);
  auto b = rest.find("/tags/");
  return std::string(b == std::string_view::npos ? rest : rest.substr(0, b));
}

Status push_spec(git_repository* repo, const std::string& remote_name, std::string spec,
                 const RemoteAuth& auth, std::string_view operation) {
  git_remote* r = nullptr;
  int rc = git_remote_lookup(&r, repo, remote_name.c_str());
  if (rc < 0) return GitServiceError{GitServiceError::Kind::Git, git_error_text(rc)};
  Remote owned(r);
  char* specs[] = {spec.data()};
  git_strarray refspecs{specs, 1};
  RemoteCallbacks cb(auth);
  git_push_options opts = GIT_PUSH_OPTIONS_INIT;
  cb.install(opts.callbacks);
  opts.follow_redirects = static_cast<git_remote_redirect_t>(cb.follow_redirects());
  rc = git_remote_push(r, &refspecs, &opts);
  if (rc < 0) return cb.failure(rc, operation);
  auto rejected = cb.push_rejected();
  if (!rejected.empty()) return ops::sentence(rejected);
  return {};
}
}  // namespace

bool is_valid_tag_name(const std::string& name) {
  if (name.empty() || name[0] == '-') return false;
  int valid = 0;
  if (git_tag_name_is_valid(&valid, name.c_str()) < 0) return false;
  return valid != 0;
}

Result<models::TagList> list_tags(git_repository* repo) {
  git_reference_iterator* it = nullptr;
  int rc = git_reference_iterator_new(&it, repo);
  if (rc < 0) return ops::local_error(rc, "list tags");
  RefIter owned(it);
  models::TagList out;
  git_reference* ref = nullptr;
  while ((rc = git_reference_next(&ref, it)) == 0) {
    ops::Reference r(ref);
    const char* name = git_reference_name(ref);
    std::string_view n(name);
    std::vector<models::TagInfo>* list = nullptr;
    models::TagInfo t;
    if (n.rfind("refs/tags/", 0) == 0) {
      list = &out.local;
      t.name = path_to_string(n.substr(10));
    } else if (n.rfind("refs/remotes/", 0) == 0) {
      auto tn = remote_tag_name(n);
      if (!tn) continue;
      list = &out.remote;
      t.name = path_to_string(*tn);
    } else {
      continue;
    }
    // Resolving every reference costs a look-up each; only symbolic ones need it.
    const git_oid* target = git_reference_target(ref);
    ops::Reference resolved;
    if (!target) {
      git_reference* res = nullptr;
      int rr = git_reference_resolve(&res, ref);
      if (rr < 0) return ops::local_error(rr, "list tags");
      resolved.reset(res);
      target = git_reference_target(res);
      if (!target) continue;
    }
    describe_target(repo, target, t);
    list->push_back(std::move(t));
  }
  if (rc != GIT_ITEROVER) return ops::local_error(rc, "list tags");
  auto newest_first = [](const models::TagInfo& a, const models::TagInfo& b) {
    return a.timestamp > b.timestamp;
  };
  std::stable_sort(out.local.begin(), out.local.end(), newest_first);
  std::stable_sort(out.remote.begin(), out.remote.end(), newest_first);
  return out;
}

Result<models::TagInfo> create_tag(git_repository* repo, const std::string& name,
                                   const std::optional<std::string>& commit_oid,
                                   const std::optional<std::string>& message,
                                   const std::optional<GitIdentity>& identity) {
  if (!is_valid_tag_name(name)) return ops::sentence("Invalid tag name: " + name);
  ops::Commit target;
  if (commit_oid) {
    git_oid oid;
    if (commit_oid->size() != GIT_OID_SHA1_HEXSIZE ||
        git_oid_fromstrn(&oid, commit_oid->data(), commit_oid->size()) < 0)
      return ops::sentence("Invalid commit id: " + *commit_oid);
    git_commit* c = nullptr;
    int rc = git_commit_lookup(&c, repo, &oid);
    if (rc < 0) return ops::local_error(rc, "create tag");
    target.reset(c);
  } else {
    auto head = ops::head_commit(repo, "create tag");
    if (!head) return head.take_error();
    target = std::move(*head);
  }
  models::TagInfo t;
  t.name = name;
  t.commit_oid = oid_hex(git_commit_id(target.get()));
  t.short_oid = t.commit_oid.substr(0, 7);
  git_oid out;
  if (message) {
    git_signature* sig = nullptr;
    int rc = identity ? git_signature_now(&sig, identity->name.c_str(), identity->email.c_str())
                      : git_signature_default(&sig, repo);
    if (rc < 0) return ops::local_error(rc, "create tag");
    Signature owned(sig);
    rc = git_tag_create(&out, repo, name.c_str(), reinterpret_cast<git_object*>(target.get()), sig,
                        message->c_str(), 0);
    if (rc < 0) return ops::local_error(rc, "create tag");
    t.is_annotated = true;
    t.message = *message;
    t.author = path_to_string(sig->name);
    t.email = path_to_string(sig->email);
    t.timestamp = sig->when.time;
  } else {
    int rc = git_tag_create_lightweight(&out, repo, name.c_str(),
                                        reinterpret_cast<git_object*>(target.get()), 0);
    if (rc < 0) return ops::local_error(rc, "create tag");
    t.timestamp = git_commit_time(target.get());
  }
  return t;
}

Status delete_tag(git_repository* repo, const std::string& name) {
  git_reference* ref = nullptr;
  const std::string full = "refs/tags/" + name;
  int rc = git_reference_lookup(&ref, repo, full.c_str());
  if (rc < 0) return ops::local_error(rc, "delete tag");
  ops::Reference owned(ref);
  rc = git_reference_delete(ref);
  if (rc < 0) return ops::local_error(rc, "delete tag");
  return {};
}

bool remote_configured(git_repository* repo, const std::string& name) {
  git_remote* r = nullptr;
  if (name.empty() || name[0] == '-' || git_remote_lookup(&r, repo, name.c_str()) < 0) return false;
  git_remote_free(r);
  return true;
}

Status push_tag_in_process(git_repository* repo, const std::string& remote, const std::string& name,
                           const RemoteAuth& auth) {
  return push_spec(repo, remote, "refs/tags/" + name + ":refs/tags/" + name, auth, "push tag");
}

Status delete_remote_tag_in_process(git_repository* repo, const std::string& remote,
                                    const std::string& name, const RemoteAuth& auth) {
  return push_spec(repo, remote, ":refs/tags/" + name, auth, "delete remote tag");
}

}  // namespace sarovel::services
