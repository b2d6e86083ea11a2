#pragma once
// Git's own files about commits that the commit index reads without libgit2: the commit-graph
// file (one file or a chain of layers), the grafts and shallow files, and raw commit objects.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/history/commit_index.h"

struct git_repository;

namespace sarovel::services::commit_files {

// The commit data chunk's parent fields.
inline constexpr uint32_t kGraphNoParent = 0x70000000u;
inline constexpr uint32_t kGraphExtraEdges = 0x80000000u;
inline constexpr uint32_t kGraphLastEdge = 0x80000000u;

inline uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t be64(const unsigned char* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// The object id spelled by the first 40 characters of `text`.
bool parse_hex_oid(std::string_view text, RawOid& out);

// Grafts replace the parents of the commits they name; the shallow file's entries have none.
// libgit2 applies both to every commit it parses, so the index does too.
using Grafts = std::unordered_map<RawOid, std::vector<RawOid>, RawOidHash>;

// `key` receives both files' whole text, so a later read can tell whether they changed.
Grafts read_grafts(const std::string& common_dir, std::string& key);

// Whether git reads the repository with its replacement objects: a reference under
// refs/replace/ (or $GIT_REPLACE_REF_BASE) exists, GIT_NO_REPLACE_OBJECTS is not set and
// core.useReplaceRefs is not false.
bool replacements_active(git_repository* repo);

// The replacement refs as git applies them to the history's shape: a commit replaced by a
// commit takes the replacement's parents, like a graft (`git replace --graft` writes just such
// a replacement). Added to `grafts` over any graft of the same commit; `key` grows by each ref's
// name and target. Nothing when replacements_active is false. `targets`, when given, receives
// each replaced commit's replacement, whose message and author git shows in its place.
using Replacements = std::unordered_map<RawOid, RawOid, RawOidHash>;
void add_replacements(git_repository* repo, Grafts& grafts, std::string& key, Replacements* targets = nullptr);

// A file mapped read-only for as long as the value lives.
struct Mapped {
  const unsigned char* data = nullptr;
  size_t size = 0;
  Mapped() = default;
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  ~Mapped();
};

// One commit-graph layer with its chunk positions.
struct GraphLayer {
  std::shared_ptr<Mapped> file;
  uint32_t count = 0;
  const unsigned char* oidl = nullptr;
  const unsigned char* cdat = nullptr;
  const unsigned char* edge = nullptr;
  size_t edge_count = 0;
  // The corrected commit dates' offsets (GDA2, `count` entries) and their overflow (GDO2,
  // `gdo2_count` 8-byte entries), when the layer has them.
  const unsigned char* gda2 = nullptr;
  const unsigned char* gdo2 = nullptr;
  size_t gdo2_count = 0;
  // The fan-out table, and the changed-path Bloom filters when the layer has them (BIDX holds
  // `count` entries, BDAT its 12-byte header and the filters, `bdat_size` bytes in all).
  const unsigned char* oidf = nullptr;
  const unsigned char* bidx = nullptr;
  const unsigned char* bdat = nullptr;
  size_t bdat_size = 0;
};

// The layers of the commit-graph file under `objects_dir` (ending in "/"), oldest first; none
// when there is no file or a layer does not read. `populate` reads the files' pages in at once
// (for readers that go through them at random); without it they are read as they are touched.
std::vector<GraphLayer> read_commit_graph(const std::string& objects_dir, bool populate = true);

// The fields the index keeps, parsed from a raw commit object as git parses them (which, for
// every commit libgit2 reads, is also its answer).
bool parse_commit_object(const char* data, size_t len, std::vector<RawOid>& parents, int64_t& time);

}  // namespace sarovel::services::commit_files
