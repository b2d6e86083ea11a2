#include "services/branches/git_tags.h"

#include <git2.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/branches/git_ops_internal.h"
#include "services/branches/ref_names.h"
#include "services/history/ref_listing.h"
#include "services/history/tag_objects.h"
#include "services/remotes/git_remote_ops.h"
#include "services/repository/git_service.h"

namespace sarovel::services {

namespace {
using Signature = Owned<git_signature, git_signature_free>;
using Remote = Owned<git_remote, git_remote_free>;
using RefIter = Owned<git_reference_iterator, git_reference_iterator_free>;

// The number after the last "> " of a signature line ("Name <mail> 1600000000 +0000").
int64_t signature_time(std::string_view line) {
  auto gt = line.rfind("> ");
  if (gt == std::string_view::npos) return 0;
  int64_t t = 0;
  for (size_t i = gt + 2; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
    t = t * 10 + (line[i] - '0');
  return t;
}

// Text as the page receives it: valid UTF-8 as it is (a plain copy for the ASCII of nearly every
// tag), anything else repaired.
std::string text_of(std::string_view raw) {
  for (unsigned char c : raw)
    if (c >= 0x80) return path_to_string(raw);
  return std::string(raw);
}

// Fills what a target gives, from the object's raw text: a tag's target, message and tagger, or
// a commit's time. Reading the raw object skips libgit2's full parse and its object cache, which
// for thousands of tags costs more than the reading itself.
void describe_target(const git_oid* target, int type, std::string_view raw, models::TagInfo& t) {
  t.commit_oid = oid_hex(target);
  auto header_end = raw.find("\n\n");
  std::string_view header = raw.substr(0, header_end);
  auto field = [&](std::string_view key) -> std::optional<std::string_view> {
    size_t pos = 0;
    while (pos < header.size()) {
      auto eol = header.find('\n', pos);
      std::string_view line = header.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
      if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ' ')
        return line.substr(key.size() + 1);
      if (eol == std::string_view::npos) break;
      pos = eol + 1;
    }
    return std::nullopt;
  };
  if (type == GIT_OBJECT_TAG) {
    t.is_annotated = true;
    if (auto o = field("object"); o && o->size() >= GIT_OID_SHA1_HEXSIZE)
      t.commit_oid = std::string(o->substr(0, GIT_OID_SHA1_HEXSIZE));
    t.message = header_end == std::string_view::npos ? std::string() : text_of(raw.substr(header_end + 2));
    if (auto tagger = field("tagger")) {
      auto lt = tagger->find(" <");
      auto gt = tagger->rfind('>');
      if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt) {
        t.author = text_of(tagger->substr(0, lt));
        t.email = text_of(tagger->substr(lt + 2, gt - lt - 2));
      }
      t.timestamp = signature_time(*tagger);
    }
  } else if (type == GIT_OBJECT_COMMIT) {
    if (auto c = field("committer")) t.timestamp = signature_time(*c);
  }
  t.short_oid = t.commit_oid.substr(0, 7);
}

// What a tag's target says never changes for one object id, so each repository keeps what its
// listings read and a later listing reads only the targets it has not met (a new tag). A target
// that could not be read is not kept: a fetch may bring it. The kept texts are bounded; past the
// bound everything is let go and read again.
class TargetMemo {
 public:
  static TargetMemo& shared() {
    static TargetMemo memo;
    return memo;
  }

  // Fills `t` from what was kept for `target`; false when nothing was.
  bool fill(const std::string& repo_key, const git_oid* target, models::TagInfo& t) {
    std::lock_guard lock(mutex_);
    auto repo = repos_.find(repo_key);
    if (repo == repos_.end()) return false;
    auto found = repo->second.find(key(target));
    if (found == repo->second.end()) return false;
    std::string name = std::move(t.name);
    t = found->second;
    t.name = std::move(name);
    return true;
  }

  void keep(const std::string& repo_key, const git_oid* target, const models::TagInfo& t) {
    size_t size = t.commit_oid.size() + t.message.value_or("").size() +
                  t.author.value_or("").size() + t.email.value_or("").size() + 96;
    std::lock_guard lock(mutex_);
    if (bytes_ + size > kBound) {
      repos_.clear();
      bytes_ = 0;
    }
    models::TagInfo kept = t;
    kept.name.clear();
    if (repos_[repo_key].emplace(key(target), std::move(kept)).second) bytes_ += size;
  }

 private:
  static constexpr size_t kBound = 32u << 20;
  static std::string key(const git_oid* id) {
    return std::string(reinterpret_cast<const char*>(id->id), sizeof(id->id));
  }
  std::mutex mutex_;
  std::unordered_map<std::string, std::unordered_map<std::string, models::TagInfo>> repos_;
  size_t bytes_ = 0;
};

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

namespace {
struct Pending {
  bool remote = false;
  git_oid target{};
  models::TagInfo info;
};

// The list a reference name belongs to and the tag's name, or none for other references.
bool classify(std::string_view n, Pending& p) {
  if (n.rfind("refs/tags/", 0) == 0) {
    p.remote = false;
    p.info.name = path_to_string(n.substr(10));
    return true;
  }
  if (n.rfind("refs/remotes/", 0) == 0) {
    auto tn = remote_tag_name(n);
    if (!tn) return false;
    p.remote = true;
    p.info.name = path_to_string(*tn);
    return true;
  }
  return false;
}

// A symbolic reference's final target; false when it leads nowhere.
Result<bool> resolve_symbolic(git_repository* repo, const std::string& name, git_oid& out) {
  int rr = git_reference_name_to_id(&out, repo, name.c_str());
  if (rr == GIT_ENOTFOUND) return false;
  if (rr < 0) return ops::local_error(rr, "list tags");
  return true;
}
}  // namespace

Result<models::TagList> list_tags(git_repository* repo) {
  std::vector<Pending> pending;
  if (auto watched = watched_refs(repo)) {
    // The listing the history view keeps current: no reading of references when none moved.
    for (const auto& r : *watched) {
      Pending p;
      if (!classify(r.name, p)) continue;
      if (r.symbolic) {
        auto found = resolve_symbolic(repo, r.name, p.target);
        if (!found) return found.take_error();
        if (!*found) continue;
      } else {
        std::memcpy(p.target.id, r.target.b.data(), r.target.b.size());
      }
      pending.push_back(std::move(p));
    }
  } else {
    git_reference_iterator* it = nullptr;
    int rc = git_reference_iterator_new(&it, repo);
    if (rc < 0) return ops::local_error(rc, "list tags");
    RefIter owned(it);
    git_reference* ref = nullptr;
    while ((rc = git_reference_next(&ref, it)) == 0) {
      ops::Reference r(ref);
      Pending p;
      if (!classify(git_reference_name(ref), p)) continue;
      // Resolving every reference costs a look-up each; only symbolic ones need it.
      if (const git_oid* target = git_reference_target(ref)) {
        p.target = *target;
      } else {
        auto found = resolve_symbolic(repo, git_reference_name(ref), p.target);
        if (!found) return found.take_error();
        if (!*found) continue;
      }
      pending.push_back(std::move(p));
    }
    if (rc != GIT_ITEROVER) return ops::local_error(rc, "list tags");
  }

  const char* common = git_repository_commondir(repo);
  const std::string repo_key = common ? common : "";
  auto& memo = TargetMemo::shared();
  std::vector<RawOid> unread;
  std::vector<size_t> where;
  for (size_t i = 0; i < pending.size(); ++i) {
    auto& p = pending[i];
    if (memo.fill(repo_key, &p.target, p.info)) continue;
    RawOid id;
    std::memcpy(id.b.data(), p.target.id, id.b.size());
    unread.push_back(id);
    where.push_back(i);
  }
  // The pack files' maps on several threads; each object fills only its own record.
  std::vector<uint8_t> read(unread.size(), 0);
  tag_objects::read_all(repo, unread, [&](size_t k, int type, std::string_view data) {
    auto& p = pending[where[k]];
    describe_target(&p.target, type, data, p.info);
    read[k] = 1;
  });
  for (size_t k = 0; k < unread.size(); ++k) {
    auto& p = pending[where[k]];
    if (read[k]) {
      memo.keep(repo_key, &p.target, p.info);
    } else {
      // Not readable: the id alone, as a fetch may bring the object later.
      p.info.commit_oid = oid_hex(&p.target);
      p.info.short_oid = p.info.commit_oid.substr(0, 7);
    }
  }

  models::TagList out;
  for (auto& p : pending) (p.remote ? out.remote : out.local).push_back(std::move(p.info));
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

Status delete_tag(git_repository* repo, const std::string& shown) {
  auto name = shown_ref_name(repo, "refs/tags/", shown);
  if (!name) return name.take_error();
  git_reference* ref = nullptr;
  const std::string full = "refs/tags/" + *name;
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
