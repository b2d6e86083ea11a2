#pragma once
// Every reference of a repository, kept up to date from inotify events instead of being read
// again on each request: on a repository with a thousand loose references a listing through
// libgit2 costs milliseconds of system calls, which dominated the history view's reloads
// after a commit. When nothing moved, a listing costs one read() that returns nothing; after
// a commit, one file read.
//
// The list has libgit2's listing order and content: the loose references sorted by name (the
// unreadable and corrupt ones left out), then the packed references that no loose one
// shadows, sorted by name.
#include <memory>
#include <string>
#include <vector>

#include "services/history/commit_index.h"

struct git_repository;

namespace sarovel::services {

struct ListedRef {
  std::string name;
  bool symbolic = false;
  RawOid target{};             // when not symbolic
  std::string symbolic_target;  // when symbolic
  // What packed-refs says the target peels to, when the file's header promises that its peel
  // lines are complete for this reference (every tag object's peel is written, so a reference
  // without one names no tag object): `peeled` is then the object at the end of the tag chain,
  // or absent for a target that is no tag. False for loose references and for a line that did
  // not read cleanly: those are peeled by reading the objects.
  bool peel_known = false;
  bool has_peel = false;
  RawOid peeled{};
};

using RefList = std::vector<ListedRef>;

// The repository's references, or null when this repository is not listed this way (a linked
// worktree, a case-insensitive or precomposing configuration, a corrupt packed-refs file, no
// inotify): callers then list through libgit2.
std::shared_ptr<const RefList> watched_refs(git_repository* repo);

// Drops every kept listing and its watches (benchmarks that want a cold start).
void forget_watched_refs();

}  // namespace sarovel::services
