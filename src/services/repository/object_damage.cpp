#include "services/repository/object_damage.h"

#include <git2/sys/errors.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "services/repository/git_service_internal.h"

namespace sarovel::services {

namespace {

struct OidHash {
  size_t operator()(const git_oid& o) const noexcept {
    size_t h;
    __builtin_memcpy(&h, o.id, sizeof(h));
    return h;
  }
};
struct OidEq {
  bool operator()(const git_oid& a, const git_oid& b) const noexcept {
    return git_oid_equal(&a, &b);
  }
};

struct Search {
  git_repository* repo;
  git_odb* odb;
  bool blobs;
  std::unordered_set<git_oid, OidHash, OidEq> seen;
  std::optional<std::pair<git_oid, std::string>> found;

  void note(const git_oid& id) {
    const git_error* e = git_error_last();
    found.emplace(id, e && e->message ? e->message : "unreadable");
    git_error_clear();
  }

  void tree(const git_tree* t) {
    for (size_t i = 0, n = git_tree_entrycount(t); i < n && !found; ++i) {
      const git_tree_entry* e = git_tree_entry_byindex(t, i);
      const git_oid* id = git_tree_entry_id(e);
      if (!seen.insert(*id).second) continue;
      git_object_t type = git_tree_entry_type(e);
      if (type == GIT_OBJECT_TREE) {
        git_tree* sub = nullptr;
        if (git_tree_lookup(&sub, repo, id) < 0) {
          note(*id);
          return;
        }
        tree(sub);
        git_tree_free(sub);
      } else if (type == GIT_OBJECT_BLOB && blobs) {
        // A blob is read whole to find a corrupt body, not only its header.
        git_odb_object* obj = nullptr;
        if (git_odb_read(&obj, odb, id) < 0) {
          note(*id);
          return;
        }
        git_odb_object_free(obj);
      }
    }
  }
};

// libgit2's own error, put back after the search read other objects.
Err original_error(const std::string& message, int klass, int rc) {
  git_error_set_str(klass, message.c_str());
  return detail::git_err(rc);
}

}  // namespace

Err unreadable_below(git_repository* repo, const git_tree* a, const git_tree* b, bool blobs,
                     int rc) {
  const git_error* last = git_error_last();
  std::string original = last && last->message ? last->message : "";
  int klass = last ? last->klass : 0;
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) == 0) {
    Owned<git_odb, git_odb_free> owned(odb);
    Search s{repo, odb, blobs, {}, std::nullopt};
    if (a) s.tree(a);
    if (b && !s.found) s.tree(b);
    if (s.found)
      return Err{"Cannot read object " + oid_hex(&s.found->first) + ": " + s.found->second};
  }
  return original_error(original, klass, rc);
}

Err unreadable_in_diff(git_repository* repo, git_diff* diff, int rc) {
  const git_error* last = git_error_last();
  std::string original = last && last->message ? last->message : "";
  int klass = last ? last->klass : 0;
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) == 0) {
    Owned<git_odb, git_odb_free> owned(odb);
    for (size_t i = 0, n = git_diff_num_deltas(diff); i < n; ++i) {
      const git_diff_delta* d = git_diff_get_delta(diff, i);
      for (const git_diff_file* f : {&d->old_file, &d->new_file}) {
        if (git_oid_is_zero(&f->id) || f->mode == GIT_FILEMODE_COMMIT) continue;
        git_odb_object* obj = nullptr;
        if (git_odb_read(&obj, odb, &f->id) < 0) {
          const git_error* e = git_error_last();
          std::string why = e && e->message ? e->message : "unreadable";
          git_error_clear();
          return Err{"Cannot read object " + oid_hex(&f->id) + ": " + why};
        }
        git_odb_object_free(obj);
      }
    }
  }
  return original_error(original, klass, rc);
}

}  // namespace sarovel::services
