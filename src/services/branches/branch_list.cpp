/*
 * Builds the branch list in two phases. One pass over the references collects remote-tracking
 * names at once and sets the local references aside; a second loop then resolves each local
 * branch's upstream and counts how far the two have diverged. Upstreams come from a resolver that
 * lives for one call and keeps a configuration snapshot and the remotes already looked up, and
 * counts are shared between branches with the same pair of tips. Errors in the first pass fail the
 * listing, while those in the second only leave values empty or 0.
 */
#include "services/branches/branch_list.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "ipc/errors.h"
#include "services/repository/git_service.h"

namespace sarovel::services {

namespace {

struct OidPairLess {
  bool operator()(const std::pair<git_oid, git_oid>& a, const std::pair<git_oid, git_oid>& b) const {
    int c = git_oid_cmp(&a.first, &b.first);
    return c != 0 ? c < 0 : git_oid_cmp(&a.second, &b.second) < 0;
  }
};

struct RemoteFree {
  void operator()(git_remote* r) const { git_remote_free(r); }
};

// Upstream names as libgit2's upstream lookup derives them (branch.<name>.remote and .merge,
// then the remote's first fetch refspec whose source matches), but with one configuration
// snapshot and one lookup per remote for the whole listing: the library takes a snapshot and
// parses the remote's configuration again for every branch, which costs milliseconds each
// once the configuration holds a thousand branch sections.
class UpstreamResolver {
 public:
  // Without a snapshot `config_` stays null, and upstream_of then reports no upstream for any
  // branch instead of failing the listing.
  explicit UpstreamResolver(git_repository* repo) : repo_(repo) {
    if (git_repository_config_snapshot(&config_, repo) < 0) {
      config_ = nullptr;
      git_error_clear();
    }
  }
  ~UpstreamResolver() { git_config_free(config_); }
  // The destructor frees `config_`, so a copy would free the same snapshot twice.
  UpstreamResolver(const UpstreamResolver&) = delete;
  UpstreamResolver& operator=(const UpstreamResolver&) = delete;

  // The upstream reference of the local branch `ref`, or null when it has none.
  git_reference* upstream_of(git_reference* ref) {
    std::string_view ref_name = git_reference_name(ref);
    if (!config_ || !ref_name.starts_with("refs/heads/")) return nullptr;
    // "refs/heads/" is 11 characters long, so refs/heads/topic/a becomes topic/a and the key read
    // next is branch.topic/a.remote.
    std::string short_name(ref_name.substr(11));
    std::string remote = get("branch." + short_name + ".remote");
    std::string merge = get("branch." + short_name + ".merge");
    if (remote.empty() || merge.empty()) return nullptr;
    // A remote of "." means the upstream lives in this same repository, so the merge value is
    // already the name of the reference to look up.
    if (remote == ".") return lookup(merge);
    // Holding a reference into the cache is fine here: std::map does not move its entries when
    // others are added.
    const Remote& r = remote_named(remote);
    if (!r.remote) return nullptr;
    if (!r.plain) {
      // Refspecs the library rewrites before matching: let it do the whole lookup.
      git_reference* up = nullptr;
      if (git_branch_upstream(&up, ref) == 0) return up;
      git_error_clear();
      return nullptr;
    }
    return lookup(mapped(r.remote.get(), merge));
  }

 private:
  struct Remote {
    std::unique_ptr<git_remote, RemoteFree> remote;
    bool plain = true;  // every fetch refspec is positive with a full source name
  };

  // The caller owns the returned reference. An empty name, which is how mapped() reports no match,
  // gives null like a missing reference does.
  git_reference* lookup(const std::string& name) {
    git_reference* up = nullptr;
    if (!name.empty() && git_reference_lookup(&up, repo_, name.c_str()) == 0) return up;
    git_error_clear();
    return nullptr;
  }

  // The first fetch refspec whose source matches decides the result. If its transform fails the
  // name is empty, and later refspecs are not tried.
  static std::string mapped(git_remote* r, const std::string& merge) {
    size_t n = git_remote_refspec_count(r);
    for (size_t i = 0; i < n; ++i) {
      const git_refspec* spec = git_remote_get_refspec(r, i);
      if (!spec || git_refspec_direction(spec) != GIT_DIRECTION_FETCH) continue;
      if (!git_refspec_src_matches(spec, merge.c_str())) continue;
      git_buf out = GIT_BUF_INIT;
      std::string name;
      if (git_refspec_transform(&out, spec, merge.c_str()) == 0 && out.ptr) name.assign(out.ptr, out.size);
      else git_error_clear();
      git_buf_dispose(&out);
      return name;
    }
    return {};
  }

  // A missing key and an empty value look the same to the caller. `config_` must not be null,
  // which upstream_of checks before calling.
  std::string get(const std::string& key) {
    git_buf out = GIT_BUF_INIT;
    std::string value;
    if (git_config_get_string_buf(&out, config_, key.c_str()) == 0 && out.ptr) value.assign(out.ptr, out.size);
    else git_error_clear();
    git_buf_dispose(&out);
    return value;
  }

  // Failed lookups are cached too, as an entry with a null `remote`, so a hundred branches naming
  // a missing remote cost one lookup.
  const Remote& remote_named(const std::string& name) {
    auto it = remotes_.find(name);
    if (it != remotes_.end()) return it->second;
    Remote entry;
    git_remote* r = nullptr;
    if (git_remote_lookup(&r, repo_, name.c_str()) == 0) {
      entry.remote.reset(r);
      size_t n = git_remote_refspec_count(r);
      for (size_t i = 0; i < n; ++i) {
        const git_refspec* spec = git_remote_get_refspec(r, i);
        if (!spec || git_refspec_direction(spec) != GIT_DIRECTION_FETCH) continue;
        const char* text = git_refspec_string(spec);
        const char* src = git_refspec_src(spec);
        // One negative refspec (^refs/heads/tmp) or short source (main:refs/remotes/origin/main)
        // marks the whole remote as not plain, and its branches then take the slower
        // git_branch_upstream path.
        if (!text || text[0] == '^' || !src || std::strncmp(src, "refs/", 5) != 0) entry.plain = false;
      }
    } else {
      git_error_clear();
    }
    return remotes_.emplace(name, std::move(entry)).first->second;
  }

  git_repository* repo_;
  git_config* config_ = nullptr;
  std::map<std::string, Remote> remotes_;
};

struct RefFree {
  void operator()(git_reference* r) const { git_reference_free(r); }
};
using RefPtr = std::unique_ptr<git_reference, RefFree>;

}  // namespace

Result<models::BranchList> list_branches(git_repository* repo) {
  models::BranchList list;
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) == 0) {
    const char* s = git_reference_shorthand(head);
    if (s && is_valid_utf8(s)) list.current = s;
    git_reference_free(head);
  } else {
    git_error_clear();
  }

  // One pass over the references gives both kinds in the branch iterator's order (it is the
  // reference listing filtered by prefix).
  std::vector<RefPtr> locals;
  git_reference_iterator* it = nullptr;
  int rc = git_reference_iterator_new(&it, repo);
  if (rc < 0) return Err{git_error_text(rc)};
  for (;;) {
    git_reference* raw_ref = nullptr;
    rc = git_reference_next(&raw_ref, it);
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) {
      git_reference_iterator_free(it);
      return Err{git_error_text(rc)};
    }
    // From here the reference frees itself on each `continue` and return; the iterator is still
    // raw and must be freed before the error returns.
    RefPtr ref(raw_ref);
    std::string_view full = git_reference_name(ref.get());
    bool local = full.starts_with("refs/heads/");
    // Tags, notes and other references are passed over, since the iterator walks the whole
    // reference store.
    if (!local && !full.starts_with("refs/remotes/")) continue;
    const char* raw_name = nullptr;
    rc = git_branch_name(&raw_name, ref.get());
    if (rc < 0) {
      git_reference_iterator_free(it);
      return Err{git_error_text(rc)};
    }
    if (local) {
      locals.push_back(std::move(ref));
      continue;
    }
    models::BranchInfo b;
    b.name = utf8_or_empty(raw_name);
    // Leaves out names such as origin/HEAD, which point at a remote's default branch.
    if (b.name.size() > 4 && b.name.ends_with("/HEAD")) continue;
    b.is_remote = true;
    list.remote.push_back(std::move(b));
  }
  git_reference_iterator_free(it);

  // Many branches often share one tip and one upstream tip; count each pair once.
  std::map<std::pair<git_oid, git_oid>, std::pair<size_t, size_t>, OidPairLess> counted;
  UpstreamResolver upstreams(repo);
  list.local.reserve(locals.size());
  for (const auto& ref : locals) {
    const char* raw_name = nullptr;
    if (git_branch_name(&raw_name, ref.get()) < 0) {
      git_error_clear();
      raw_name = nullptr;
    }
    models::BranchInfo b;
    b.name = utf8_or_empty(raw_name);
    b.is_head = list.current && *list.current == b.name;
    // `up` owns the upstream reference until the end of this block; a null result skips the block
    // and leaves the upstream and counts unset.
    if (RefPtr up{upstreams.upstream_of(ref.get())}) {
      const char* up_name = nullptr;
      if (git_branch_name(&up_name, up.get()) == 0 && up_name && is_valid_utf8(up_name)) b.upstream = up_name;
      git_error_clear();
      const git_oid* local = git_reference_target(ref.get());
      const git_oid* upstream = git_reference_target(up.get());
      // git_reference_target gives null for a symbolic reference, so a branch of that sort keeps
      // its upstream name but gets no counts.
      if (local && upstream) {
        auto key = std::make_pair(*local, *upstream);
        auto found = counted.find(key);
        if (found == counted.end()) {
          size_t ahead = 0, behind = 0;
          // Unrelated to the upstream name set above: a failure here stores 0 and 0 for the pair,
          // and branches sharing it get the same zeros.
          if (git_graph_ahead_behind(&ahead, &behind, repo, local, upstream) < 0) {
            git_error_clear();
            ahead = behind = 0;
          }
          found = counted.emplace(key, std::make_pair(ahead, behind)).first;
        }
        b.ahead = static_cast<uint32_t>(found->second.first);
        b.behind = static_cast<uint32_t>(found->second.second);
      }
    }
    list.local.push_back(std::move(b));
  }
  return list;
}

}  // namespace sarovel::services
