#pragma once
// Diffs of the history views and of the working state, and moving single hunks and lines of
// one file between the work tree, the index and HEAD.
//
// A file path given here is always one literal path: pattern characters are not expanded and a
// folder does not select the files below it, so "[id].tsx" never reaches "i.tsx" and the hunks
// of one file never land in another file's index entry.
//
// Hunks and lines are rebuilt from the diff's raw bytes, so line endings, a missing final
// newline, content that is not UTF-8 and the entry's file mode stay as they were in every line
// that the operation does not touch.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"
#include "models/diff.h"
#include "services/repository/git_service.h"

namespace sarovel::services {

// The most of one file that a diff shows: each version of at most `lines` lines and `bytes` bytes.
// A file with a version past either is answered as too large to show (`FileDiff::too_large`, no
// hunks, the line count of each version) and never diffed: libgit2 diffs a file whole and keeps a
// record of every line, so a version of many short lines would cost far more than its bytes. A
// version past `bytes` is not read at all, except a work-tree file, which is counted in chunks.
// Every diff of one file, in the history and in the working state, and every hunk and line
// operation, keeps to it.
struct DiffBound {
  uint32_t lines = 0;
  uint64_t bytes = 0;
};
inline constexpr DiffBound kDiffBound{50'000, uint64_t{32} << 20};

// ---------------------------------------------------------------------------------------------
// History

Result<models::CommitDiff> get_commit_diff(const GitService& svc, const std::string& commit_oid,
                                           bool detect_permission_changes);
Result<models::CommitDiff> diff_between_commits(const GitService& svc, const std::string& oid_a,
                                                const std::string& oid_b);
Result<models::FileDiff> get_file_diff(const GitService& svc, const std::string& commit_oid,
                                       const std::string& file_path, bool ignore_whitespace);
Result<models::FileDiff> get_file_diff_between_commits(const GitService& svc,
                                                       const std::string& oid_a,
                                                       const std::string& oid_b,
                                                       const std::string& file_path,
                                                       bool ignore_whitespace);
Result<std::vector<models::FileTreeEntry>> get_commit_file_tree(const GitService& svc,
                                                                const std::string& commit_oid);

// Content above this many bytes is not sent: the answer gives the kind and size only.
inline constexpr uint64_t kFileContentCap = uint64_t{25} << 20;
Result<models::FileContent> get_file_at_commit(const GitService& svc, const std::string& commit_oid,
                                               const std::string& file_path,
                                               uint64_t cap = kFileContentCap);

// The extension of a path's last component ("gz" for a.tar.gz, "" for "a.", none for
// ".gitignore", "Makefile" and "..").
std::optional<std::string> file_extension(std::string_view path);
std::optional<std::string> image_mime_type(std::string_view extension);
bool is_image_extension(std::string_view extension);
bool is_binary_extension(std::string_view extension);
models::FileTypeInfo file_type_info(const std::string& path);
std::string base64_encode(std::string_view bytes);

// ---------------------------------------------------------------------------------------------
// Working state

// Unstaged (index to work tree) or staged (HEAD to index) diff of one file. An untracked file,
// unstaged, is shown whole as added lines when it is UTF-8 text inside the work tree; past the
// bound it is answered as too large, with its line count.
Result<models::FileDiff> get_line_staging_diff(const GitService& svc, const std::string& path,
                                               bool staged, bool ignore_whitespace);

// Hunks by their position in get_line_staging_diff's list (whitespace not ignored). A file past
// the diff bound has no hunks to pick: these and the line operations refuse it.
Status stage_hunk(GitService& svc, const std::string& path, uint64_t hunk_index);
Status unstage_hunk(GitService& svc, const std::string& path, uint64_t hunk_index);
Status discard_hunk(GitService& svc, const std::string& path, uint64_t hunk_index);

// One picked line. With a side, exactly that line: a removed line by its old number, an added
// line by its new number. Without one, the number names a replaced pair: the removed line with
// that old number and the added line with that new number when both stand in the same block of
// changes, or whichever one of them exists; a number that would reach a removed and an added
// line in different places is refused.
struct LinePick {
  enum class Side { Old, New, Either };
  Side side = Side::Either;
  uint32_t line = 0;
};

Status stage_lines(GitService& svc, const std::string& path, const std::vector<LinePick>& picks,
                   bool staged);
Status discard_lines(GitService& svc, const std::string& path, const std::vector<LinePick>& picks);

}  // namespace sarovel::services
