#pragma once
// The references behind the history view's rows: the branch tips it starts from, a detached
// HEAD that no branch reaches, and the branch and tag labels of each commit.
#include <git2.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ipc/result.h"
#include "models/graph.h"
#include "services/history/commit_index.h"
#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"

namespace sarovel::services::graph_refs {

struct RefListing;
struct DeferredTags;

using BranchLabels = std::unordered_map<RawOid, std::vector<models::BranchRef>, RawOidHash>;

struct Labels {
  std::shared_ptr<const BranchLabels> branches = std::make_shared<const BranchLabels>();
  // The labels of each object; with deferred tags (below), final only for the rows settled.
  std::unordered_map<RawOid, std::vector<models::TagRef>, RawOidHash> tags;

  // Tags left unread until their commit's row is shown (see tag_labels), by the commit their
  // peel line names, with the listing they came from and the index that tells a commit.
  std::shared_ptr<const DeferredTags> deferred;
  std::shared_ptr<const RefListing> listing;
  const CommitIndex* index = nullptr;
  // Other labels of a commit that deferred tags name, with their listing positions.
  std::unordered_map<RawOid, std::vector<std::pair<uint32_t, models::TagRef>>, RawOidHash> beside;
  std::unordered_set<RawOid, RawOidHash> settled;
};

inline RawOid raw(const git_oid* id) {
  RawOid r;
  std::memcpy(r.b.data(), id->id, 20);
  return r;
}
inline git_oid to_git(const RawOid& r) {
  git_oid o;
  std::memset(&o, 0, sizeof(o));
  std::memcpy(o.id, r.b.data(), 20);
  return o;
}

// Branch tips that name commits, in listing order; failures pass over the branch.
std::vector<RawOid> starting_points(git_repository* repo);

// A detached HEAD whose commit no branch reaches: the extra starting point that gives the
// current commit a row.
std::optional<RawOid> detached_head(git_repository* repo);

// Every branch and tag label, straight from libgit2 (the revision-walk build).
Status read_labels(git_repository* repo, Labels& labels);

// The references that the build needs, from one listing: the branches (starting points and
// labels) in listing order and the tags. libgit2's branch iterator is this same listing
// filtered by prefix, so the order is the one two branch listings would give.
struct RefListing {
  struct Branch {
    std::string name;
    bool is_remote = false;
    std::optional<RawOid> target;  // absent for a symbolic reference
  };
  struct Tag {
    std::string name;       // without "refs/tags/"
    std::optional<RawOid> direct;
    git_reference* ref = nullptr;  // owned; a symbolic tag listed by libgit2
    // From packed-refs' peel lines when they can be trusted for this reference (see
    // ListedRef): whether `direct` is a tag object and what its chain ends at.
    bool peel_known = false;
    std::optional<RawOid> peeled;
  };
  std::vector<Branch> branches;
  std::vector<Tag> tags;
  std::shared_ptr<const void> source;  // the watched listing these came from, if any
  RefListing() = default;
  RefListing(const RefListing&) = delete;
  RefListing& operator=(const RefListing&) = delete;
  ~RefListing() {
    for (auto& t : tags) git_reference_free(t.ref);
  }
};

// From the watched references when they are current, else from libgit2's listing. With
// `read_tag_objects`, the tag objects that the peel lines mark are read meanwhile (for a caller
// that labels every tag at once).
Status list_refs(git_repository* repo, RefListing& out, bool read_tag_objects = true);

// The same listing, shared: from the watched references, one listing for as long as they do not
// move, with what tag_labels defers of it already worked out, so that a read on references that
// did not move costs nothing per reference.
Status shared_refs(git_repository* repo, std::shared_ptr<const RefListing>& out);

// The branch labels of a listing, the HEAD branch's marked (by name and target): kept for as
// long as the listing and HEAD stay as they are.
std::shared_ptr<const BranchLabels> branch_labels(git_repository* repo, const std::shared_ptr<const RefListing>& refs);

// Tag labels: an annotated tag's on the object its tag object names (one level: a tag of a tag
// labels the inner tag object, which has no row), a lightweight tag's on its target. A target
// that the commit index holds is a commit, and a packed reference that packed-refs' peel lines
// mark as no tag object is none, so only the other targets are read, on several threads, and
// what they name is kept for the repository (objects never change).
//
// With `defer` (the refs from the watched listing, an index given), a packed tag whose peel line
// can be trusted to exist and names a commit of the index is not read: a tag object whose chain
// ends at commit X can label only row X (one level: only when it names X itself), so it waits in
// `labels.deferred` until settle_rows() meets row X, which reads it and keeps it only when it
// names X. What is deferred is kept for the listing, so that a read on an unchanged listing costs
// nothing per tag. A line that lies is found only when its commit is shown: until then a tag
// whose line names another commit than its own stays off its row (never on a wrong one).
void tag_labels(git_repository* repo, const RefListing& refs, const CommitIndex* index, Labels& labels);
void tag_labels(git_repository* repo, const std::shared_ptr<const RefListing>& refs, const CommitIndex* index,
                Labels& labels, bool defer);

// Makes the tag labels of `rows` final before they are shown: reads the deferred tags whose peel
// line names one of them. A tag found to label another commit than its line names (packed-refs
// lies) makes every tag be read from its object, as without peel lines.
void settle_rows(git_repository* repo, Labels& labels, const RawOid* rows, size_t n);

}  // namespace sarovel::services::graph_refs
