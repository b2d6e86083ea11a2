#pragma once
// The one reader of raw tree objects for the in-process history readers, so that what counts
// as a well-formed entry is decided in one place; and git's rule for files too large to diff.
#include <git2.h>
#include <git2/sys/errors.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace sarovel::services::history {

struct TreeEntryView {
  uint32_t mode = 0;
  std::string_view name;
  const unsigned char* id = nullptr;  // 20 bytes
};

// Reads the entry at `p` ("<octal mode> <name>\0<20-byte id>") and moves `p` past it. False
// when the bytes there are not an entry as libgit2 reads one (no mode or one of more than
// seven digits, an empty name, a cut id): the tree is then libgit2's to refuse.
inline bool next_tree_entry(const char*& p, const char* end, TreeEntryView& out) {
  uint32_t mode = 0;
  const char* m = p;
  while (p < end && *p >= '0' && *p <= '7' && p - m < 8) mode = mode * 8 + uint32_t(*p++ - '0');
  if (p == m || p - m > 7 || p >= end || *p != ' ') return false;
  ++p;
  const void* nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
  if (!nul) return false;
  const char* name_end = static_cast<const char*>(nul);
  if (name_end == p || end - name_end < 21) return false;
  out.mode = mode;
  out.name = std::string_view(p, static_cast<std::size_t>(name_end - p));
  out.id = reinterpret_cast<const unsigned char*>(name_end + 1);
  p = name_end + 21;
  return true;
}

// git takes a file larger than core.bigFileThreshold (512 MiB unless set; libgit2's diffs
// use the same bound) for binary whatever it holds, and so never loads it to count its lines:
// neither may a history read, which would otherwise hold such a file whole in memory on each
// of its threads.
inline constexpr uint64_t kBigFileBytes = uint64_t(512) << 20;
inline uint64_t big_file_threshold(git_repository* repo) {
  git_config* cfg = nullptr;
  int64_t v = 0;
  // the live configuration: a snapshot copies every entry
  bool set = repo && git_repository_config(&cfg, repo) == 0 &&
             git_config_get_int64(&v, cfg, "core.bigFileThreshold") == 0 && v > 0;
  git_config_free(cfg);
  git_error_clear();
  return set ? uint64_t(v) : kBigFileBytes;
}

}  // namespace sarovel::services::history
