#pragma once
// Naming the object behind a failed read. libgit2 reports a corrupt object without its id ("failed
// to inflate loose object"), and a diff or its statistics read many objects at once; the user
// needs to know which one is damaged.
#include <git2.h>

#include "ipc/result.h"

namespace sarovel::services {

// The error of a read below `a` and `b` (either may be null) that failed with `rc`: "Cannot read
// object {id}: {why}" for the first tree below them (and, with `blobs`, the first blob) that
// cannot be read, else libgit2's own error. Reads the trees again, so use it on failure only.
Err unreadable_below(git_repository* repo, const git_tree* a, const git_tree* b, bool blobs,
                     int rc);

// The same for a diff whose contents (its statistics, its patches) could not be read: the first
// side of a delta that cannot be read, else libgit2's own error.
Err unreadable_in_diff(git_repository* repo, git_diff* diff, int rc);

}  // namespace sarovel::services
