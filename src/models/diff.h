#pragma once
// Records of the diff views: the changed files of a commit or range, one file's hunks and
// lines, the file list of a commit's tree, and a file's content and kind.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

enum class ChangeKind { Added, Modified, Deleted, Renamed, Chmod };
enum class DiffLineType { Context, Addition, Deletion, Header };

struct DiffStats {
  uint32_t added = 0;
  uint32_t modified = 0;
  uint32_t deleted = 0;
  uint32_t total = 0;
  bool operator==(const DiffStats&) const = default;
};

struct ChangedFile {
  std::string path;
  std::string filename;
  ChangeKind status = ChangeKind::Modified;
  bool operator==(const ChangedFile&) const = default;
};

struct CommitDiff {
  std::string oid;
  DiffStats stats;
  std::vector<ChangedFile> files;
};

struct DiffLine {
  std::string content;
  DiffLineType line_type = DiffLineType::Context;
  std::optional<uint32_t> old_line_no;
  std::optional<uint32_t> new_line_no;
  bool operator==(const DiffLine&) const = default;
};

struct DiffHunk {
  std::string header;
  uint32_t old_start = 0;
  uint32_t old_lines = 0;
  uint32_t new_start = 0;
  uint32_t new_lines = 0;
  std::vector<DiffLine> lines;
  bool operator==(const DiffHunk&) const = default;
};

struct FileDiff {
  std::string path;
  std::string filename;
  ChangeKind status = ChangeKind::Modified;
  std::vector<DiffHunk> hunks;
  uint32_t additions = 0;
  uint32_t deletions = 0;
  // Past the diff bound: no hunks and no counts of changed lines, as the file was never diffed;
  // instead the lines of each side (0 for a side that does not exist), none for a side too large
  // to read.
  bool too_large = false;
  std::optional<uint32_t> old_line_count;
  std::optional<uint32_t> new_line_count;
};

struct FileTreeEntry {
  std::string path;
  std::string name;
  uint64_t size = 0;
};

struct FileContent {
  std::string path;
  std::string content_type;
  std::optional<std::string> text_content;
  std::optional<std::string> base64_content;
  std::optional<std::string> mime_type;
  uint64_t size = 0;
};

struct FileTypeInfo {
  std::string path;
  bool is_binary = false;
  bool is_image = false;
  std::optional<std::string> mime_type;
  std::optional<std::string> extension;
};

}  // namespace sarovel::models

SAROVEL_ENUM(sarovel::models::ChangeKind, {sarovel::models::ChangeKind::Added, "added"},
             {sarovel::models::ChangeKind::Modified, "modified"},
             {sarovel::models::ChangeKind::Deleted, "deleted"},
             {sarovel::models::ChangeKind::Renamed, "renamed"},
             {sarovel::models::ChangeKind::Chmod, "chmod"})
SAROVEL_ENUM(sarovel::models::DiffLineType, {sarovel::models::DiffLineType::Context, "context"},
             {sarovel::models::DiffLineType::Addition, "addition"},
             {sarovel::models::DiffLineType::Deletion, "deletion"},
             {sarovel::models::DiffLineType::Header, "header"})
SAROVEL_RECORD(sarovel::models::DiffStats, SAROVEL_FIELD(added), SAROVEL_FIELD(modified),
               SAROVEL_FIELD(deleted), SAROVEL_FIELD(total))
SAROVEL_RECORD(sarovel::models::ChangedFile, SAROVEL_FIELD(path), SAROVEL_FIELD(filename),
               SAROVEL_FIELD(status))
SAROVEL_RECORD(sarovel::models::CommitDiff, SAROVEL_FIELD(oid), SAROVEL_FIELD(stats),
               SAROVEL_FIELD(files))
SAROVEL_RECORD(sarovel::models::DiffLine, SAROVEL_FIELD(content), SAROVEL_FIELD(line_type),
               SAROVEL_FIELD(old_line_no), SAROVEL_FIELD(new_line_no))
SAROVEL_RECORD(sarovel::models::DiffHunk, SAROVEL_FIELD(header), SAROVEL_FIELD(old_start),
               SAROVEL_FIELD(old_lines), SAROVEL_FIELD(new_start), SAROVEL_FIELD(new_lines),
               SAROVEL_FIELD(lines))
SAROVEL_RECORD(sarovel::models::FileDiff, SAROVEL_FIELD(path), SAROVEL_FIELD(filename),
               SAROVEL_FIELD(status), SAROVEL_FIELD(hunks), SAROVEL_FIELD(additions),
               SAROVEL_FIELD(deletions), SAROVEL_FIELD(too_large), SAROVEL_FIELD(old_line_count),
               SAROVEL_FIELD(new_line_count))
SAROVEL_RECORD(sarovel::models::FileTreeEntry, SAROVEL_FIELD(path), SAROVEL_FIELD(name),
               SAROVEL_FIELD(size))
SAROVEL_RECORD(sarovel::models::FileContent, SAROVEL_FIELD(path), SAROVEL_FIELD(content_type),
               SAROVEL_FIELD(text_content), SAROVEL_FIELD(base64_content), SAROVEL_FIELD(mime_type),
               SAROVEL_FIELD(size))
SAROVEL_RECORD(sarovel::models::FileTypeInfo, SAROVEL_FIELD(path), SAROVEL_FIELD(is_binary),
               SAROVEL_FIELD(is_image), SAROVEL_FIELD(mime_type), SAROVEL_FIELD(extension))
