#pragma once
// Who the program's commits and reference-log entries are made by: the profile's name and
// e-mail, else git's own user.name and user.email. Every writer (commits, merges, pulls, and the
// reference moves of branch work) takes it from here.
#include <git2.h>

#include <optional>
#include <string>

#include "ipc/result.h"
#include "services/repository/git_service_internal.h"

namespace sarovel::services {

// A profile's git fields as stored; either may be blank.
struct GitIdentity {
  std::string name;
  std::string email;
};

using Signature = Owned<git_signature, git_signature_free>;

// Both a name and an e-mail, neither blank: only then does a profile stand for git's identity.
bool is_complete(const GitIdentity& identity);

// Makes the profile's identity this opening's own, so that every reference-log entry and every
// commit written through the opening carries it. A profile counts only with both a name and an
// e-mail: with either blank (or no profile) the opening goes back to git's configured identity,
// never half of each.
void adopt_identity(git_repository* repo, const std::optional<GitIdentity>& profile);

// Author and committer of a commit made now: the adopted identity, else git's user.name and
// user.email. Without one it is refused with a sentence that says how to set one; a writer asks
// for it before it changes anything, so a refusal leaves the repository as it was.
Result<Signature> commit_signature(git_repository* repo);

}  // namespace sarovel::services
