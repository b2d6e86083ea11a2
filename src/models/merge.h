#pragma once
// Records of branch upstreams, branch comparisons, branch reports and merge predictions.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

struct UpstreamInfo {
  std::string local_branch;
  std::optional<std::string> remote_name;
  std::optional<std::string> remote_branch;
  bool operator==(const UpstreamInfo&) const = default;
};

struct CommitSummary {
  std::string oid;
  std::string short_oid;
  std::string message;
  std::string author;
  std::string email;
  int64_t timestamp = 0;
  bool operator==(const CommitSummary&) const = default;
};

struct CommitFileStat {
  std::string path;
  std::string filename;
  std::string status;
  uint32_t additions = 0;
  uint32_t deletions = 0;
  bool operator==(const CommitFileStat&) const = default;
};

struct BranchComparison {
  std::string base_branch;
  std::string compare_branch;
  uint32_t ahead_count = 0;
  uint32_t behind_count = 0;
  std::vector<CommitSummary> ahead_commits;
  std::vector<CommitSummary> behind_commits;
  std::vector<CommitFileStat> files_changed;
  uint32_t total_additions = 0;
  uint32_t total_deletions = 0;
};

// A local branch whose tip was authored under a given e-mail address.
struct AuthoredBranch {
  std::string name;
  bool is_head = false;
  std::optional<std::string> upstream;
  uint32_t ahead = 0;
  uint32_t behind = 0;
  std::string last_commit_oid;
  std::string last_commit_short_oid;
  std::string last_commit_message;
  int64_t last_commit_timestamp = 0;
  std::string author;
  std::string email;  // lower case, the form it was matched in
  uint32_t days_inactive = 0;
  bool operator==(const AuthoredBranch&) const = default;
};

// A local or remote-tracking branch whose tip is old enough to be a candidate for removal.
struct StaleBranch {
  std::string name;
  bool is_remote = false;
  std::string last_commit_oid;
  std::string last_commit_short_oid;
  int64_t last_commit_timestamp = 0;
  std::string last_commit_message;
  std::string author;
  std::string email;
  uint32_t days_inactive = 0;
  bool is_merged = false;
  bool is_squash_merged = false;
  std::optional<std::string> pr_url;
  bool operator==(const StaleBranch&) const = default;
};

// Declared in sort order: conflicts first, files only the incoming side changed last.
enum class MergeFileOutcome { Conflicting, CleanMerge, OursOnly, TheirsOnly };

struct MergePreviewFile {
  std::string path;
  MergeFileOutcome status = MergeFileOutcome::TheirsOnly;
  bool operator==(const MergePreviewFile&) const = default;
};

struct MergePrediction {
  std::string base_branch;
  std::string incoming_branch;
  bool has_conflicts = false;
  uint32_t conflict_count = 0;
  uint32_t clean_merge_count = 0;
  uint32_t ours_only_count = 0;
  uint32_t theirs_only_count = 0;
  std::vector<MergePreviewFile> files;
  bool is_up_to_date = false;
  bool is_fast_forward = false;
};

}  // namespace sarovel::models

SAROVEL_RECORD(sarovel::models::UpstreamInfo, SAROVEL_FIELD(local_branch),
               SAROVEL_FIELD(remote_name), SAROVEL_FIELD(remote_branch))
SAROVEL_RECORD(sarovel::models::CommitSummary, SAROVEL_FIELD(oid), SAROVEL_FIELD(short_oid),
               SAROVEL_FIELD(message), SAROVEL_FIELD(author), SAROVEL_FIELD(email),
               SAROVEL_FIELD(timestamp))
SAROVEL_RECORD(sarovel::models::CommitFileStat, SAROVEL_FIELD(path), SAROVEL_FIELD(filename),
               SAROVEL_FIELD(status), SAROVEL_FIELD(additions), SAROVEL_FIELD(deletions))
SAROVEL_RECORD(sarovel::models::BranchComparison, SAROVEL_FIELD(base_branch),
               SAROVEL_FIELD(compare_branch), SAROVEL_FIELD(ahead_count),
               SAROVEL_FIELD(behind_count), SAROVEL_FIELD(ahead_commits),
               SAROVEL_FIELD(behind_commits), SAROVEL_FIELD(files_changed),
               SAROVEL_FIELD(total_additions), SAROVEL_FIELD(total_deletions))
SAROVEL_RECORD(sarovel::models::AuthoredBranch, SAROVEL_FIELD(name), SAROVEL_FIELD(is_head),
               SAROVEL_FIELD(upstream), SAROVEL_FIELD(ahead), SAROVEL_FIELD(behind),
               SAROVEL_FIELD(last_commit_oid), SAROVEL_FIELD(last_commit_short_oid),
               SAROVEL_FIELD(last_commit_message), SAROVEL_FIELD(last_commit_timestamp),
               SAROVEL_FIELD(author), SAROVEL_FIELD(email), SAROVEL_FIELD(days_inactive))
SAROVEL_RECORD(sarovel::models::StaleBranch, SAROVEL_FIELD(name), SAROVEL_FIELD(is_remote),
               SAROVEL_FIELD(last_commit_oid), SAROVEL_FIELD(last_commit_short_oid),
               SAROVEL_FIELD(last_commit_timestamp), SAROVEL_FIELD(last_commit_message),
               SAROVEL_FIELD(author), SAROVEL_FIELD(email), SAROVEL_FIELD(days_inactive),
               SAROVEL_FIELD(is_merged), SAROVEL_FIELD(is_squash_merged), SAROVEL_FIELD(pr_url))
SAROVEL_ENUM(sarovel::models::MergeFileOutcome,
             {sarovel::models::MergeFileOutcome::Conflicting, "conflicting"},
             {sarovel::models::MergeFileOutcome::CleanMerge, "cleanmerge"},
             {sarovel::models::MergeFileOutcome::OursOnly, "oursonly"},
             {sarovel::models::MergeFileOutcome::TheirsOnly, "theirsonly"})
SAROVEL_RECORD(sarovel::models::MergePreviewFile, SAROVEL_FIELD(path), SAROVEL_FIELD(status))
SAROVEL_RECORD(sarovel::models::MergePrediction, SAROVEL_FIELD(base_branch),
               SAROVEL_FIELD(incoming_branch), SAROVEL_FIELD(has_conflicts),
               SAROVEL_FIELD(conflict_count), SAROVEL_FIELD(clean_merge_count),
               SAROVEL_FIELD(ours_only_count), SAROVEL_FIELD(theirs_only_count),
               SAROVEL_FIELD(files), SAROVEL_FIELD(is_up_to_date), SAROVEL_FIELD(is_fast_forward))
