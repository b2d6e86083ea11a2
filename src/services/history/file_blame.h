#pragma once
// Who last changed each line of a file at a commit.
#include <git2.h>

#include <optional>
#include <string>

#include "ipc/result.h"
#include "models/history.h"

namespace sarovel::services::history {

// The blame of `file_path` at `commit_oid` (40 hexadecimal digits), or at HEAD's commit. The
// lines are the file's text at that commit, never the work tree's. With `git`, that git blames
// (several times faster than libgit2 on a long history); without, or when it refuses, libgit2
// does. Authors are the commits' own signatures, not `.mailmap`'s.
//
// A binary file (by git's rule) is refused; a file past the diff's bound (kDiffBound) is
// answered as too large, without lines. A history git cannot read because an object is missing
// or damaged fails with git's text naming the object. `file_path` may be the repaired form a
// reply showed of a name that is not UTF-8; the answer's path is that form.
Result<models::FileBlame> blame_file(git_repository* repo, const std::string& file_path,
                                     const std::optional<std::string>& commit_oid,
                                     const std::optional<std::string>& git);

}  // namespace sarovel::services::history
