/*
 * Builds a repository's branch list through libgit2: the current branch's name, the local branches
 * with upstream and ahead/behind counts, and the remote-tracking branches by name. HEAD is read
 * first because the local pass compares branch names with it. Failing to start or advance an
 * iteration, or to read a branch's name, ends the listing with an error, while trouble with HEAD,
 * an upstream or a count only leaves that value out or at 0.
 */
#include "services/branch_list.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "ipc/errors.h"
#include "services/git_service.h"

namespace sarovel::services {

namespace {

// Null and invalid UTF-8 both give an empty string, so a branch with such a name stays in the list
// without its name.
std::string utf8_or_empty(const char* s) { return s && is_valid_utf8(s) ? std::string(s) : std::string(); }

// Compares the first ids and falls back to the second on a tie: (A, B) and (A, C) are ordered by B
// and C.
struct OidPairLess {
  bool operator()(const std::pair<git_oid, git_oid>& a, const std::pair<git_oid, git_oid>& b) const {
    int c = git_oid_cmp(&a.first, &b.first);
    return c != 0 ? c < 0 : git_oid_cmp(&a.second, &b.second) < 0;
  }
};

}  // namespace

Result<models::BranchList> list_branches(git_repository* repo) {
  models::BranchList list;
  git_reference* head = nullptr;
  // An unborn branch fails here and leaves `current` unset, so no branch is marked as head. A
  // detached HEAD gives the name "HEAD".
  if (git_repository_head(&head, repo) == 0) {
    const char* s = git_reference_shorthand(head);
    if (s && is_valid_utf8(s)) list.current = s;
    git_reference_free(head);
  } else {
    git_error_clear();
  }

  // Many branches often share one tip and one upstream tip; count each pair once.
  std::map<std::pair<git_oid, git_oid>, std::pair<size_t, size_t>, OidPairLess> counted;

  for (git_branch_t kind : {GIT_BRANCH_LOCAL, GIT_BRANCH_REMOTE}) {
    git_branch_iterator* it = nullptr;
    int rc = git_branch_iterator_new(&it, repo, kind);
    if (rc < 0) return Err{git_error_text(rc)};
    for (;;) {
      // Once the iterator hands over a reference, each way out of the loop body has to free it,
      // `continue` included.
      git_reference* ref = nullptr;
      git_branch_t type;
      rc = git_branch_next(&ref, &type, it);
      if (rc == GIT_ITEROVER) break;
      if (rc < 0) {
        git_branch_iterator_free(it);
        return Err{git_error_text(rc)};
      }
      const char* raw_name = nullptr;
      rc = git_branch_name(&raw_name, ref);
      if (rc < 0) {
        git_reference_free(ref);
        git_branch_iterator_free(it);
        return Err{git_error_text(rc)};
      }
      models::BranchInfo b;
      b.name = utf8_or_empty(raw_name);
      if (kind == GIT_BRANCH_REMOTE) {
        if (b.name.size() > 4 && b.name.ends_with("/HEAD")) {
          git_reference_free(ref);
          continue;
        }
        b.is_remote = true;
        list.remote.push_back(std::move(b));
        git_reference_free(ref);
        continue;
      }
      b.is_head = list.current && *list.current == b.name;
      git_reference* up = nullptr;
      if (git_branch_upstream(&up, ref) == 0) {
        const char* up_name = nullptr;
        if (git_branch_name(&up_name, up) == 0 && up_name && is_valid_utf8(up_name)) b.upstream = up_name;
        git_error_clear();
        const git_oid* local = git_reference_target(ref);
        const git_oid* upstream = git_reference_target(up);
        if (local && upstream) {
          auto key = std::make_pair(*local, *upstream);
          auto found = counted.find(key);
          if (found == counted.end()) {
            size_t ahead = 0, behind = 0;
            // A failed count is stored as 0 and 0 as well, so the same pair is not tried again.
            if (git_graph_ahead_behind(&ahead, &behind, repo, local, upstream) < 0) {
              git_error_clear();
              ahead = behind = 0;
            }
            found = counted.emplace(key, std::make_pair(ahead, behind)).first;
          }
          b.ahead = static_cast<uint32_t>(found->second.first);
          b.behind = static_cast<uint32_t>(found->second.second);
        }
        git_reference_free(up);
      } else {
        git_error_clear();
      }
      list.local.push_back(std::move(b));
      git_reference_free(ref);
    }
    git_branch_iterator_free(it);
  }
  return list;
}

}  // namespace sarovel::services
