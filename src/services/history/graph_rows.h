#pragma once
// Reading the history view's rows: a commit's fields into its node (from the pack files by the
// plain reader, else through libgit2, else by git's own rules for what libgit2 refuses), and
// the stash rows.
#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "models/graph.h"
#include "services/history/commit_files.h"
#include "services/history/commit_index.h"
#include "services/history/commit_parse.h"

namespace sarovel::services {

class PackSet;

namespace graph_rows {

struct RepoFree {
  void operator()(git_repository* r) const { git_repository_free(r); }
};

// Below this many commits one thread reads them all; above it each worker opens its own
// repository handle (libgit2 handles are not shared between threads) and reads a share.
inline constexpr size_t kParallelFrom = 4096;

// Fills everything of a node that comes from the commit object `id`; gives false when it
// cannot be read at all (no row).
bool fill_node(git_repository* repo, const git_oid* id, models::GraphNode& n);

// Fills the nodes of `ids` (their commit parts) into nodes[0..]; ok[i] tells whether commit i
// was readable.
void fill_nodes(git_repository* repo, const std::vector<git_oid>& ids, models::GraphNode* nodes,
                std::vector<uint8_t>& ok);

void put_hex(std::string& out, const RawOid& id);

// A reader's own buffers, kept from row to row so that a row costs no allocation once they
// have grown.
struct RowScratch {
  std::string object;
  std::string summary;
  CommitFields fields;
  models::GraphNode node;
  std::unique_ptr<git_repository, RepoFree> own;  // for what the plain reader leaves to libgit2
  bool open_failed = false;
};

// Fills a row's commit fields from the object's bytes as libgit2 would give them; false when
// the object is not a plain commit in the pack files.
bool fill_plain(const PackSet& packs, const RawOid& id, RowScratch& s);

// A row that shows a replaced commit: its own id, with everything else from the replacement.
void show_as(models::GraphNode& n, const RawOid& id);

// The commit whose object a row of `id` is read from: its replacement, when it has one.
inline RawOid object_of(const commit_files::Replacements* targets, const RawOid& id) {
  if (targets && !targets->empty())
    if (auto t = targets->find(id); t != targets->end()) return t->second;
  return id;
}

// The stash rows, which name the rows of their parents.
struct StashEntry {
  size_t index;
  git_oid id;
  std::string message;
  int64_t time;
  std::optional<git_oid> parent;
};

std::vector<StashEntry> read_stashes(git_repository* repo);

// The stash rows as the graph gives them; `parent_rows` holds the row of each stash's parent
// (UINT32_MAX where the parent is not drawn). The entries' messages are moved out.
std::vector<models::StashNode> stash_nodes(std::vector<StashEntry>& entries,
                                           const std::unordered_map<RawOid, uint32_t, RawOidHash>& parent_rows);

}  // namespace graph_rows
}  // namespace sarovel::services
