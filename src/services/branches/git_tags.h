#pragma once
// Tags of an opened repository: listing (local tags and those seen under remote-tracking
// references), creating, deleting, and pushing one tag or deleting it on a remote in process.
#include <optional>
#include <string>

#include "ipc/result.h"
#include "models/refs.h"
#include "services/remotes/remote_auth.h"
#include "services/repository/git_identity.h"

struct git_repository;

namespace sarovel::services {

// A name git accepts for a tag, and that can never pass for an option.
bool is_valid_tag_name(const std::string& name);

// Local and remote lists, each newest first (a stable sort: equal times keep the reference
// store's order).
Result<models::TagList> list_tags(git_repository* repo);

// A lightweight tag without a message, an annotated one (tagger: `identity`, else the
// repository's signature) with it; at `commit_oid` (a full id) or HEAD's commit. An existing tag
// of that name is never replaced.
Result<models::TagInfo> create_tag(git_repository* repo, const std::string& name,
                                   const std::optional<std::string>& commit_oid,
                                   const std::optional<std::string>& message,
                                   const std::optional<GitIdentity>& identity);
Status delete_tag(git_repository* repo, const std::string& name);

// Whether `name` is a remote of the repository's configuration.
bool remote_configured(git_repository* repo, const std::string& name);

// refs/tags/<name> to the remote, or its deletion there, through libgit2 with `auth`.
Status push_tag_in_process(git_repository* repo, const std::string& remote, const std::string& name,
                           const RemoteAuth& auth);
Status delete_remote_tag_in_process(git_repository* repo, const std::string& remote,
                                    const std::string& name, const RemoteAuth& auth);

}  // namespace sarovel::services
