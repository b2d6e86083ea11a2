#pragma once
// Shared by the diff sources of the git service; not for other code.
#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/result.h"
#include "models/diff.h"

namespace sarovel::services::diffs {

// Diff options limited to one literal path (no pattern matching). A side past the diff bound's
// bytes is taken as binary by size, so it is never loaded.
class PathOptions {
 public:
  explicit PathOptions(const std::string& path, bool ignore_whitespace = false);
  PathOptions(const PathOptions&) = delete;
  PathOptions& operator=(const PathOptions&) = delete;
  const git_diff_options* get() const { return &opts_; }

 private:
  std::string path_;
  char* ptr_ = nullptr;
  git_diff_options opts_;
};

struct RawLine {
  char origin = ' ';  // '+', '-' or ' '
  std::string bytes;  // as stored, with its line break when it has one
  int old_no = -1;
  int new_no = -1;
};

struct RawHunk {
  std::string header;  // as printed, not yet trimmed or decoded
  uint32_t old_start = 0;
  uint32_t old_lines = 0;
  uint32_t new_start = 0;
  uint32_t new_lines = 0;
  std::vector<RawLine> lines;
};

struct RawFileDiff {
  // The status of the delta that gave the hunks; none when no hunk was seen.
  std::optional<git_delta_t> status;
  std::vector<RawHunk> hunks;
  // Past the diff bound: no hunks, and each side's lines where they were counted.
  bool too_large = false;
  std::optional<uint32_t> old_line_count;
  std::optional<uint32_t> new_line_count;
};

// The hunks of the deltas whose path equals `path` exactly, streamed from the diff; a file past
// the bound is answered too large before it is diffed. `work_file` is the full path of the new
// side in a diff to the work tree.
Result<RawFileDiff> collect_path_hunks(git_repository* repo, git_diff* diff,
                                       const std::string& path,
                                       const std::optional<std::string>& work_file = std::nullopt);

// The lines of a file, the last one counted with or without its line break; read in chunks, so a
// file of any size takes the memory of one chunk. None when it can't be read.
std::optional<uint32_t> count_file_lines(const std::string& full);

models::ChangeKind kind_of(git_delta_t status);
// The last component of a path, or the whole path when it has none.
std::string file_name_of(const std::string& path);
models::FileDiff to_file_diff(const std::string& path, const RawFileDiff& raw);

}  // namespace sarovel::services::diffs
