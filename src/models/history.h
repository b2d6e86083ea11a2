#pragma once
// Records of the history analysis: blame, file history and the authors of a repository.
#include <cstdint>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

struct BlameLine {
  uint32_t line_number = 0;
  std::string content;
  std::string commit_oid;
  std::string short_oid;
  std::string author;
  std::string email;
  int64_t timestamp = 0;
  std::string summary;
  bool is_boundary = false;
  bool operator==(const BlameLine&) const = default;
};

struct FileBlame {
  std::string path;
  std::string filename;
  std::vector<BlameLine> lines;
  uint32_t total_lines = 0;
  uint32_t unique_commits = 0;
  bool operator==(const FileBlame&) const = default;
};

struct CommitWithStats {
  std::string oid;
  std::string short_oid;
  std::string message;
  std::string author;
  std::string email;
  int64_t timestamp = 0;
  uint32_t additions = 0;
  uint32_t deletions = 0;
  bool operator==(const CommitWithStats&) const = default;
};

struct FileHistory {
  std::string path;
  std::string filename;
  std::vector<CommitWithStats> entries;
  uint32_t total_commits = 0;
  bool operator==(const FileHistory&) const = default;
};

struct LineRangeHistory {
  std::string path;
  std::string filename;
  uint32_t start_line = 0;
  uint32_t end_line = 0;
  std::vector<CommitWithStats> entries;
  uint32_t total_commits = 0;
  bool operator==(const LineRangeHistory&) const = default;
};

struct RepoAuthor {
  std::string name;
  std::string email;
  bool operator==(const RepoAuthor&) const = default;
};

}  // namespace sarovel::models

SAROVEL_RECORD(sarovel::models::BlameLine, SAROVEL_FIELD(line_number), SAROVEL_FIELD(content),
               SAROVEL_FIELD(commit_oid), SAROVEL_FIELD(short_oid), SAROVEL_FIELD(author),
               SAROVEL_FIELD(email), SAROVEL_FIELD(timestamp), SAROVEL_FIELD(summary),
               SAROVEL_FIELD(is_boundary))
SAROVEL_RECORD(sarovel::models::FileBlame, SAROVEL_FIELD(path), SAROVEL_FIELD(filename),
               SAROVEL_FIELD(lines), SAROVEL_FIELD(total_lines), SAROVEL_FIELD(unique_commits))
SAROVEL_RECORD(sarovel::models::CommitWithStats, SAROVEL_FIELD(oid), SAROVEL_FIELD(short_oid),
               SAROVEL_FIELD(message), SAROVEL_FIELD(author), SAROVEL_FIELD(email),
               SAROVEL_FIELD(timestamp), SAROVEL_FIELD(additions), SAROVEL_FIELD(deletions))
SAROVEL_RECORD(sarovel::models::FileHistory, SAROVEL_FIELD(path), SAROVEL_FIELD(filename),
               SAROVEL_FIELD(entries), SAROVEL_FIELD(total_commits))
SAROVEL_RECORD(sarovel::models::LineRangeHistory, SAROVEL_FIELD(path), SAROVEL_FIELD(filename),
               SAROVEL_FIELD(start_line), SAROVEL_FIELD(end_line), SAROVEL_FIELD(entries),
               SAROVEL_FIELD(total_commits))
SAROVEL_RECORD(sarovel::models::RepoAuthor, SAROVEL_FIELD(name), SAROVEL_FIELD(email))
