#pragma once
// Helpers shared by the git service's source files; not for other code.
#include <git2.h>

#include <memory>
#include <string>
#include <string_view>

#include "ipc/errors.h"
#include "ipc/result.h"

namespace sarovel::services {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
// A libgit2 object freed by its own free function.
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

inline std::string oid_hex(const git_oid* oid) {
  char buf[GIT_OID_MAX_HEXSIZE + 1];
  git_oid_tostr(buf, sizeof buf, oid);
  return std::string(buf);
}

// libgit2 reads a missing reflog by making an empty one, with the folders on the way. This reads
// one only when the reference exists and git keeps its log: 0 with `*out` null when there is
// none, a libgit2 error code on failure.
int read_kept_reflog(git_reflog** out, git_repository* repo, const char* name);

namespace detail {
// The library's error as it stands.
Err git_err(int code);
// The library's error passed through map_git_error with the operation's name.
Err mapped_err(int code, std::string_view operation);
// One of the service's own sentences.
inline Err other_err(std::string text) { return GitServiceError::other(std::move(text)); }
}  // namespace detail

}  // namespace sarovel::services
