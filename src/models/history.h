#pragma once
// Records of the history analysis: blame, file history and the authors of a repository.
#include <cstdint>
#include <optional>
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
  // Past the diff's bound: not blamed, no lines.
  bool too_large = false;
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

struct Contributor {
  std::string name;
  std::string email;
  uint32_t commit_count = 0;
  uint64_t insertions = 0;
  uint64_t deletions = 0;
  int64_t first_commit = 0;
  int64_t last_commit = 0;
  bool operator==(const Contributor&) const = default;
};

struct WeeklyCommitCount {
  int64_t week_start = 0;
  uint32_t commit_count = 0;
  bool operator==(const WeeklyCommitCount&) const = default;
};

struct FileChurn {
  std::string path;
  uint32_t change_count = 0;
  bool operator==(const FileChurn&) const = default;
};

struct RepoStats {
  std::vector<Contributor> authors;
  std::vector<WeeklyCommitCount> timeline;
  std::vector<FileChurn> file_churn;
  uint32_t total_commits = 0;
  std::optional<int64_t> first_commit_time;
  std::optional<int64_t> last_commit_time;
  bool operator==(const RepoStats&) const = default;
};

struct AuthorShare {
  std::string name;
  std::string email;
  uint32_t commit_count = 0;
  float percentage = 0;
  int64_t last_commit_timestamp = 0;
  bool operator==(const AuthorShare&) const = default;
};

struct FileOwnership {
  std::string path;
  std::string name;
  uint32_t total_commits = 0;
  std::vector<AuthorShare> contributors;
  uint32_t bus_factor = 0;
  bool is_bus_risk = false;
  bool operator==(const FileOwnership&) const = default;
};

struct FileOwnershipReport {
  std::vector<FileOwnership> files;
  uint32_t commits_analyzed = 0;
  uint32_t total_authors = 0;
  uint32_t bus_risk_count = 0;
  bool operator==(const FileOwnershipReport&) const = default;
};

struct BisectState {
  bool is_active = false;
  std::vector<std::string> good_commits;
  std::vector<std::string> bad_commits;
  std::optional<std::string> current_commit;
  std::optional<std::string> current_short_oid;
  std::optional<std::string> current_message;
  std::optional<uint32_t> steps_remaining;
  std::optional<uint32_t> total_steps;
  std::optional<std::string> result_commit;
  std::optional<std::string> result_short_oid;
  std::optional<std::string> result_message;
  bool operator==(const BisectState&) const = default;
};

struct CommitSearchResult {
  std::string repo_id;
  std::string repo_name;
  std::string repo_path;
  std::string oid;
  std::string short_oid;
  std::string message;
  std::string author;
  std::string email;
  int64_t timestamp = 0;
  bool operator==(const CommitSearchResult&) const = default;
};

struct BranchSearchResult {
  std::string repo_id;
  std::string repo_name;
  std::string branch_name;
  bool is_remote = false;
  bool is_head = false;
  bool operator==(const BranchSearchResult&) const = default;
};

struct FileSearchResult {
  std::string repo_id;
  std::string repo_name;
  std::string repo_path;
  std::string file_path;
  std::string matching_line;
  uint32_t line_number = 0;
  bool operator==(const FileSearchResult&) const = default;
};

}  // namespace sarovel::models

SAROVEL_RECORD(sarovel::models::BlameLine, SAROVEL_FIELD(line_number), SAROVEL_FIELD(content),
               SAROVEL_FIELD(commit_oid), SAROVEL_FIELD(short_oid), SAROVEL_FIELD(author),
               SAROVEL_FIELD(email), SAROVEL_FIELD(timestamp), SAROVEL_FIELD(summary),
               SAROVEL_FIELD(is_boundary))
SAROVEL_RECORD(sarovel::models::FileBlame, SAROVEL_FIELD(path), SAROVEL_FIELD(filename),
               SAROVEL_FIELD(lines), SAROVEL_FIELD(total_lines), SAROVEL_FIELD(unique_commits),
               SAROVEL_FIELD(too_large))
SAROVEL_RECORD(sarovel::models::CommitWithStats, SAROVEL_FIELD(oid), SAROVEL_FIELD(short_oid),
               SAROVEL_FIELD(message), SAROVEL_FIELD(author), SAROVEL_FIELD(email),
               SAROVEL_FIELD(timestamp), SAROVEL_FIELD(additions), SAROVEL_FIELD(deletions))
SAROVEL_RECORD(sarovel::models::FileHistory, SAROVEL_FIELD(path), SAROVEL_FIELD(filename),
               SAROVEL_FIELD(entries), SAROVEL_FIELD(total_commits))
SAROVEL_RECORD(sarovel::models::LineRangeHistory, SAROVEL_FIELD(path), SAROVEL_FIELD(filename),
               SAROVEL_FIELD(start_line), SAROVEL_FIELD(end_line), SAROVEL_FIELD(entries),
               SAROVEL_FIELD(total_commits))
SAROVEL_RECORD(sarovel::models::RepoAuthor, SAROVEL_FIELD(name), SAROVEL_FIELD(email))
SAROVEL_RECORD(sarovel::models::Contributor, SAROVEL_FIELD(name), SAROVEL_FIELD(email),
               SAROVEL_FIELD(commit_count), SAROVEL_FIELD(insertions), SAROVEL_FIELD(deletions),
               SAROVEL_FIELD(first_commit), SAROVEL_FIELD(last_commit))
SAROVEL_RECORD(sarovel::models::WeeklyCommitCount, SAROVEL_FIELD(week_start),
               SAROVEL_FIELD(commit_count))
SAROVEL_RECORD(sarovel::models::FileChurn, SAROVEL_FIELD(path), SAROVEL_FIELD(change_count))
SAROVEL_RECORD(sarovel::models::RepoStats, SAROVEL_FIELD(authors), SAROVEL_FIELD(timeline),
               SAROVEL_FIELD(file_churn), SAROVEL_FIELD(total_commits),
               SAROVEL_FIELD(first_commit_time), SAROVEL_FIELD(last_commit_time))
SAROVEL_RECORD(sarovel::models::AuthorShare, SAROVEL_FIELD(name), SAROVEL_FIELD(email),
               SAROVEL_FIELD(commit_count), SAROVEL_FIELD(percentage),
               SAROVEL_FIELD(last_commit_timestamp))
SAROVEL_RECORD(sarovel::models::FileOwnership, SAROVEL_FIELD(path), SAROVEL_FIELD(name),
               SAROVEL_FIELD(total_commits), SAROVEL_FIELD(contributors), SAROVEL_FIELD(bus_factor),
               SAROVEL_FIELD(is_bus_risk))
SAROVEL_RECORD(sarovel::models::FileOwnershipReport, SAROVEL_FIELD(files),
               SAROVEL_FIELD(commits_analyzed), SAROVEL_FIELD(total_authors),
               SAROVEL_FIELD(bus_risk_count))
SAROVEL_RECORD(sarovel::models::BisectState, SAROVEL_FIELD(is_active), SAROVEL_FIELD(good_commits),
               SAROVEL_FIELD(bad_commits), SAROVEL_FIELD(current_commit),
               SAROVEL_FIELD(current_short_oid), SAROVEL_FIELD(current_message),
               SAROVEL_FIELD(steps_remaining), SAROVEL_FIELD(total_steps),
               SAROVEL_FIELD(result_commit), SAROVEL_FIELD(result_short_oid),
               SAROVEL_FIELD(result_message))
SAROVEL_RECORD(sarovel::models::CommitSearchResult, SAROVEL_FIELD(repo_id),
               SAROVEL_FIELD(repo_name), SAROVEL_FIELD(repo_path), SAROVEL_FIELD(oid),
               SAROVEL_FIELD(short_oid), SAROVEL_FIELD(message), SAROVEL_FIELD(author),
               SAROVEL_FIELD(email), SAROVEL_FIELD(timestamp))
SAROVEL_RECORD(sarovel::models::BranchSearchResult, SAROVEL_FIELD(repo_id),
               SAROVEL_FIELD(repo_name), SAROVEL_FIELD(branch_name), SAROVEL_FIELD(is_remote),
               SAROVEL_FIELD(is_head))
SAROVEL_RECORD(sarovel::models::FileSearchResult, SAROVEL_FIELD(repo_id), SAROVEL_FIELD(repo_name),
               SAROVEL_FIELD(repo_path), SAROVEL_FIELD(file_path), SAROVEL_FIELD(matching_line),
               SAROVEL_FIELD(line_number))
