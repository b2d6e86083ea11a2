#pragma once
// The stash list of an opened repository: saving, applying, popping, dropping, listing, and the
// id behind an index. An entry is addressed by its position in the reflog of refs/stash, 0 being
// the newest. Changing operations pass libgit2's failures through map_git_error with their
// operation names ("save stash", "apply stash", "pop stash", "drop stash").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"
#include "models/refs.h"

struct git_repository;

namespace sarovel::services {

inline constexpr std::string_view kDefaultStashMessage = "WIP";

// "stash@{N}".
std::string stash_ref(uint64_t index);

// The branch a stash message names: the part before its first ":" after "WIP on " or "On ";
// none for any other message.
std::optional<std::string> stash_branch_name(std::string_view message);

// Tracked changes, staged and not, saved as a new entry 0; index and work tree back to HEAD. The
// stasher is the opening's adopted identity, else git's.
Status save_stash(git_repository* repo, const std::optional<std::string>& message);
// An apply that left conflicts in the index fails naming the files (libgit2 reports it as a
// success; git exits 1); the entry stays.
Status apply_stash(git_repository* repo, uint64_t index);
// Applies, then drops the entry; an apply that left conflicts keeps the entry, and says so.
// Entries without a message (as `git update-ref refs/stash` writes them) are dropped as git does.
Status pop_stash(git_repository* repo, uint64_t index);
Status drop_stash(git_repository* repo, uint64_t index);

Result<std::vector<models::StashInfo>> list_stashes(git_repository* repo);
// The stash commit at `index`; "Stash not found" past the end.
Result<std::string> stash_commit_id(git_repository* repo, uint64_t index);

// What an apply or pop that left conflicts answers, naming the conflicted files.
std::string stash_conflict_text(const std::vector<std::string>& paths);

}  // namespace sarovel::services
