#pragma once
// Reading many tag targets at once (the tag list, the history view's tag labels): through the
// pack files' maps on several threads, where libgit2 reads one object at a time behind its
// pack lock and parses and caches each; whatever the packs do not hold through libgit2.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "services/history/commit_index.h"

struct git_repository;

namespace sarovel::services::tag_objects {

// Calls `take(i, type, data)` for each object of `ids` that can be read (type 1 commit, 2 tree,
// 3 blob, 4 tag), possibly from several threads at once, each index from one thread; objects that are
// neither tags nor commits are never inflated (their data is empty). Objects that cannot be
// read get no call.
void read_all(git_repository* repo, const std::vector<RawOid>& ids,
              const std::function<void(size_t i, int type, std::string_view data)>& take);

// The object a tag object names, read from its text the way libgit2's tag parser accepts it:
// absent when the text is one this quick reading does not vouch for (the caller then asks
// libgit2, which decides).
std::optional<RawOid> named_object(std::string_view tag_text);

// The tag objects' targets of one repository, kept: an object never changes, so the object a
// tag object names, once read, holds for as long as the process runs. For each id, whether it
// is a tag object and the object it names (the id itself when it is none, or when it cannot be
// read: those are not kept, so that a fetch that brings them is seen).
struct Target {
  RawOid at;
  bool annotated = false;
};
std::vector<Target> targets(git_repository* repo, const std::vector<RawOid>& ids);

}  // namespace sarovel::services::tag_objects
