/*
 * Uses the changed-path Bloom filters in git's commit-graph files to rule out commits that did not
 * touch a given path, without comparing trees. `open` or `from_layers` hashes the path and its
 * parent folders once; each `maybe_changed` call then finds the commit in a layer and
 * `filter_says` tests its bits. False means the path did not change, while true only means that
 * the trees must be compared. Wherever a filter is absent or unusable the answer is true, and no
 * object is made at all if no layer can help.
 */
#include "services/history/changed_paths.h"

#include <git2/sys/errors.h>

#include <cstring>

#include "services/history/commit_files.h"

namespace sarovel::services::history {

namespace {

using commit_files::be32;

// The value is set again on failure, so a missing or malformed setting gives the fallback whatever
// the call left in `v`. The error stays set for the caller to clear.
bool config_bool(git_config* cfg, const char* name, bool fallback) {
  int v = fallback ? 1 : 0;
  if (git_config_get_bool(&v, cfg, name) < 0) v = fallback ? 1 : 0;
  return v != 0;
}

bool has_replace_refs(git_repository* repo) {
  git_reference_iterator* it = nullptr;
  // If the references cannot be listed, replacements are assumed, which makes `open` give up on
  // the filters.
  if (git_reference_iterator_glob_new(&it, repo, "refs/replace/*") < 0) return true;
  git_reference* ref = nullptr;
  bool any = git_reference_next(&ref, it) == 0;
  git_reference_free(ref);
  git_reference_iterator_free(it);
  return any;
}

// The commit's position in the layer's ids, which are sorted; none when it is not there.
std::optional<uint32_t> position_in(const commit_files::GraphLayer& l, const unsigned char* id) {
  // The fanout table holds, for each first byte, how many ids start with that byte or a lower one.
  // An id starting with 0x05 is thus sought from entry 4 up to, not including, entry 5.
  uint32_t lo = id[0] == 0 ? 0 : be32(l.oidf + (id[0] - 1) * 4);
  uint32_t hi = be32(l.oidf + id[0] * 4);
  // A damaged table could point past the ids, so the bounds are checked before anything is read
  // through them.
  if (hi > l.count || lo > hi) return std::nullopt;
  // Ids compared by their first eight bytes first, which nearly always differ.
  const uint64_t head = commit_files::be64(id);
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    const unsigned char* at = l.oidl + size_t(mid) * 20;
    const uint64_t h = commit_files::be64(at);
    // The integer comparison must sort as `memcmp` does, so `be64` has to put the first byte
    // highest; equal heads are settled by the full id.
    int c = h != head ? (h < head ? -1 : 1) : std::memcmp(at, id, 20);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return std::nullopt;
}

}  // namespace

// 32-bit MurmurHash3 with bytes taken as unsigned and blocks put together low byte first, so the
// result does not depend on the host. It must match git's hash bit for bit, or `filter_says` would
// rule out commits that did change the path.
uint32_t ChangedPathFilters::murmur3(uint32_t seed, std::string_view data) {
  const uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
  auto rotl = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t len = data.size();
  uint32_t h = seed;
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    uint32_t k = uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 |
                 uint32_t(p[i + 3]) << 24;
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13) * 5 + 0xe6546b64;
  }
  uint32_t k = 0;
  // The one to three bytes after the last full block: for length 7, `i` is 4 and bytes 4 to 6 are
  // mixed in.
  switch (len & 3) {
    case 3:
      k ^= uint32_t(p[i + 2]) << 16;
      [[fallthrough]];
    case 2:
      k ^= uint32_t(p[i + 1]) << 8;
      [[fallthrough]];
    case 1:
      k ^= uint32_t(p[i]);
      k *= c1;
      k = rotl(k, 15);
      k *= c2;
      h ^= k;
  }
  h ^= uint32_t(len);
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

std::optional<ChangedPathFilters> ChangedPathFilters::open(git_repository* repo,
                                                           std::string_view path) {
  const std::string common = git_repository_commondir(repo);
  std::string grafts_key;
  // The filters describe commits against their recorded parents. Grafts and replacement references
  // change what a commit or its parents are, so with either of them the filters are not used.
  if (!commit_files::read_grafts(common, grafts_key).empty()) return std::nullopt;
  if (has_replace_refs(repo)) {
    git_error_clear();
    return std::nullopt;
  }
  // The common folder is shared by linked worktrees, and libgit2 returns it with a trailing slash.
  return from_layers(repo, path, commit_files::read_commit_graph(common + "objects/"));
}

std::optional<ChangedPathFilters> ChangedPathFilters::from_layers(
    git_repository* repo, std::string_view path,
    const std::vector<commit_files::GraphLayer>& layers) {
  // A path as the filters hold it: no empty, leading or trailing part.
  if (path.empty() || path.front() == '/' || path.back() == '/' ||
      path.find("//") != std::string_view::npos)
    return std::nullopt;
  bool ascii = true;
  for (unsigned char ch : path) ascii = ascii && ch < 0x80;
  bool any = false;
  for (const auto& g : layers) any = any || g.bdat;
  if (!any) return std::nullopt;
  {
    git_config* cfg = nullptr;
    if (git_repository_config(&cfg, repo) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    bool use = config_bool(cfg, "core.commitGraph", true) &&
               config_bool(cfg, "commitGraph.readChangedPaths", true);
    git_config_free(cfg);
    git_error_clear();
    if (!use) return std::nullopt;
  }
  ChangedPathFilters f;
  any = false;
  for (const auto& g : layers) {
    // Layers without usable filters are kept with `hashes` at 0: positions count through all
    // layers, and a commit found in one must get the answer true.
    Layer l;
    l.graph = g;
    if (l.graph.bdat) {
      uint32_t version = be32(l.graph.bdat), hashes = be32(l.graph.bdat + 4);
      // Version 1 hashed bytes from 0x80 up as signed; only paths without them hash the same.
      if ((version == 2 || (version == 1 && ascii)) && hashes > 0 && hashes <= 64) l.hashes = hashes;
    }
    any = any || l.hashes > 0;
    f.layers_.push_back(std::move(l));
  }
  if (!any) return std::nullopt;
  // Hashes the path and each folder above it: "a/b/c.txt" also gives "a/b" and "a". A change to a
  // file puts its folders into the filter as well, so every one of these keys must be present,
  // which makes false matches rarer.
  for (std::string_view key = path;;) {
    f.keys_.emplace_back(murmur3(0x293ae76f, key), murmur3(0x7e646e2c, key));
    auto slash = key.rfind('/');
    if (slash == std::string_view::npos) break;
    key = key.substr(0, slash);
  }
  return f;
}

// The first layer holding the commit decides; a commit in no layer gets true.
bool ChangedPathFilters::maybe_changed(const git_oid& commit) const {
  for (const auto& l : layers_) {
    auto pos = position_in(l.graph, commit.id);
    if (pos) return filter_says(l, *pos);
  }
  return true;
}

// Saves the id search when the caller knows the commit's position, counted through the layers in
// their stored order. With layers of 100 and 40 commits, position 120 is number 20 of the second.
bool ChangedPathFilters::maybe_changed(const git_oid& commit, uint32_t position) const {
  for (const auto& l : layers_) {
    if (position < l.graph.count) {
      // The id is compared because the position may come from a different state of the graph; on a
      // mismatch the search by id takes over.
      if (std::memcmp(l.graph.oidl + size_t(position) * 20, commit.id, 20) == 0)
        return filter_says(l, position);
      break;
    }
    position -= l.graph.count;
  }
  return maybe_changed(commit);
}

bool ChangedPathFilters::filter_says(const Layer& l, uint32_t pos) const {
  if (l.hashes == 0) return true;
  // The index stores where each filter ends, so a filter starts at the end of the one before it,
  // and the first at 0.
  uint32_t start = pos == 0 ? 0 : be32(l.graph.bidx + size_t(pos - 1) * 4);
  uint32_t end = be32(l.graph.bidx + size_t(pos) * 4);
  // No filter (git wrote none for the commit) or one that does not read: it cannot tell.
  if (end <= start || end > l.graph.bdat_size - 12) return true;
  // The offsets count from behind the 12-byte header of the chunk.
  const unsigned char* bits = l.graph.bdat + 12 + start;
  const uint64_t nbits = uint64_t(end - start) * 8;
  for (const auto& [hash0, hash1] : keys_)
    for (uint32_t i = 0; i < l.hashes; ++i) {
      // The sum must wrap at 32 bits before the remainder is taken, as it did when the filter was
      // written. With hash0 100, hash1 7, i 2 and 80 bits, 114 gives bit 34, which is bit 2 of
      // byte 4.
      uint64_t bit = uint32_t(hash0 + i * hash1) % nbits;
      // One clear bit proves that this key was never added, and so that the path did not change.
      if (!(bits[bit / 8] & (1u << (bit % 8)))) return false;
    }
  return true;
}

}  // namespace sarovel::services::history
