#pragma once
// Bitbucket Cloud's workspaces, repositories, pull requests, comments, pipelines and issues as
// the page sees them. Times stay Bitbucket's own text. In a list that the page shows whole, the
// last element of one that was cut short of what Bitbucket holds carries `list_cut` (left out
// otherwise).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

struct BitbucketWorkspace {
  std::string uuid;
  std::string slug;
  std::string name;
  std::optional<bool> list_cut;
};

struct BitbucketRepository {
  std::string uuid;
  std::string slug;
  std::string name;
  std::string full_name;
  std::optional<std::string> description;
  std::string web_url;
  std::optional<std::string> clone_https;
  std::optional<std::string> clone_ssh;
  bool is_private = false;
  std::optional<std::string> main_branch;
  std::optional<std::string> updated_on;
  std::optional<bool> list_cut;
};

struct BitbucketParticipant {
  std::string username;
  std::string display_name;
  bool approved = false;
};

struct BitbucketPullRequest {
  uint64_t id = 0;
  std::string title;
  std::optional<std::string> description;
  std::string state = "OPEN";
  std::string web_url;
  std::string source_branch;
  std::string destination_branch;
  std::optional<std::string> source_repo_full_name;
  std::string author_username;
  std::string author_display_name;
  std::optional<std::string> author_avatar;
  std::string created_on;
  std::string updated_on;
  std::optional<std::string> merge_commit;
  bool close_source_branch = false;
  uint64_t comment_count = 0;
  uint64_t task_count = 0;
  std::vector<BitbucketParticipant> reviewers;
};

struct CreateBitbucketPrInput {
  std::string source_branch;
  std::string destination_branch;
  std::string title;
  std::optional<std::string> description;
  bool close_source_branch = false;
  std::vector<std::string> reviewers;
};

struct BitbucketComment {
  uint64_t id = 0;
  std::string content_raw;
  std::string author_username;
  std::string author_display_name;
  std::optional<std::string> author_avatar;
  std::string created_on;
  std::optional<std::string> updated_on;
  bool is_deleted = false;
  std::optional<uint64_t> parent_id;
  std::optional<bool> list_cut;
};

struct BitbucketPipeline {
  std::string uuid;
  std::string state_name = "PENDING";
  std::optional<std::string> state_result;
  uint64_t build_number = 0;
  std::optional<std::string> target_ref_name;
  std::string web_url;
  std::string created_on;
  std::optional<std::string> completed_on;
  std::optional<uint64_t> duration_in_seconds;
};

struct BitbucketPipelineStep {
  std::string uuid;
  std::optional<std::string> name;
  std::string state_name = "PENDING";
  std::optional<std::string> state_result;
  std::optional<std::string> started_on;
  std::optional<std::string> completed_on;
  std::optional<uint64_t> duration_in_seconds;
};

struct BitbucketCiStatus {
  std::string state = "unknown";
  uint64_t total_count = 0;
  std::vector<BitbucketPipeline> pipelines;
  std::vector<BitbucketPipelineStep> steps;
};

struct BitbucketIssue {
  uint64_t id = 0;
  std::string title;
  std::optional<std::string> content;
  std::string state = "new";
  std::optional<std::string> priority;
  std::optional<std::string> kind;
  std::optional<std::string> reporter_username;
  std::optional<std::string> reporter_display_name;
  std::string created_on;
  std::string updated_on;
  std::string web_url;
};

}  // namespace sarovel::models

SAROVEL_RECORD_NAMED(sarovel::models::BitbucketWorkspace, "BitbucketWorkspace", SAROVEL_FIELD(uuid),
                     SAROVEL_FIELD(slug), SAROVEL_FIELD(name), SAROVEL_FIELD_OMIT(list_cut))
SAROVEL_RECORD_NAMED(sarovel::models::BitbucketRepository, "BitbucketRepository",
                     SAROVEL_FIELD(uuid), SAROVEL_FIELD(slug), SAROVEL_FIELD(name),
                     SAROVEL_FIELD(full_name), SAROVEL_FIELD(description), SAROVEL_FIELD(web_url),
                     SAROVEL_FIELD(clone_https), SAROVEL_FIELD(clone_ssh),
                     SAROVEL_FIELD(is_private), SAROVEL_FIELD(main_branch),
                     SAROVEL_FIELD(updated_on), SAROVEL_FIELD_OMIT(list_cut))
SAROVEL_RECORD_NAMED(sarovel::models::BitbucketParticipant, "BitbucketParticipant",
                     SAROVEL_FIELD(username), SAROVEL_FIELD(display_name), SAROVEL_FIELD(approved))
SAROVEL_RECORD_NAMED(sarovel::models::BitbucketPullRequest, "BitbucketPullRequest",
                     SAROVEL_FIELD(id), SAROVEL_FIELD(title), SAROVEL_FIELD(description),
                     SAROVEL_FIELD(state), SAROVEL_FIELD(web_url), SAROVEL_FIELD(source_branch),
                     SAROVEL_FIELD(destination_branch), SAROVEL_FIELD(source_repo_full_name),
                     SAROVEL_FIELD(author_username), SAROVEL_FIELD(author_display_name),
                     SAROVEL_FIELD(author_avatar), SAROVEL_FIELD(created_on),
                     SAROVEL_FIELD(updated_on), SAROVEL_FIELD(merge_commit),
                     SAROVEL_FIELD(close_source_branch), SAROVEL_FIELD(comment_count),
                     SAROVEL_FIELD(task_count), SAROVEL_FIELD(reviewers))
SAROVEL_RECORD_NAMED(sarovel::models::CreateBitbucketPrInput, "CreateBitbucketPrInput",
                     SAROVEL_FIELD(source_branch), SAROVEL_FIELD(destination_branch),
                     SAROVEL_FIELD(title), SAROVEL_FIELD(description),
                     SAROVEL_FIELD_DEFAULT(close_source_branch), SAROVEL_FIELD_DEFAULT(reviewers))
SAROVEL_RECORD_NAMED(sarovel::models::BitbucketComment, "BitbucketComment", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(content_raw), SAROVEL_FIELD(author_username),
                     SAROVEL_FIELD(author_display_name), SAROVEL_FIELD(author_avatar),
                     SAROVEL_FIELD(created_on), SAROVEL_FIELD(updated_on),
                     SAROVEL_FIELD(is_deleted), SAROVEL_FIELD(parent_id),
                     SAROVEL_FIELD_OMIT(list_cut))
SAROVEL_RECORD_NAMED(sarovel::models::BitbucketPipeline, "BitbucketPipeline", SAROVEL_FIELD(uuid),
                     SAROVEL_FIELD(state_name), SAROVEL_FIELD(state_result),
                     SAROVEL_FIELD(build_number), SAROVEL_FIELD(target_ref_name),
                     SAROVEL_FIELD(web_url), SAROVEL_FIELD(created_on), SAROVEL_FIELD(completed_on),
                     SAROVEL_FIELD(duration_in_seconds))
SAROVEL_RECORD_NAMED(sarovel::models::BitbucketPipelineStep, "BitbucketPipelineStep",
                     SAROVEL_FIELD(uuid), SAROVEL_FIELD(name), SAROVEL_FIELD(state_name),
                     SAROVEL_FIELD(state_result), SAROVEL_FIELD(started_on),
                     SAROVEL_FIELD(completed_on), SAROVEL_FIELD(duration_in_seconds))
SAROVEL_RECORD_NAMED(sarovel::models::BitbucketCiStatus, "BitbucketCiStatus", SAROVEL_FIELD(state),
                     SAROVEL_FIELD(total_count), SAROVEL_FIELD(pipelines), SAROVEL_FIELD(steps))
SAROVEL_RECORD_NAMED(sarovel::models::BitbucketIssue, "BitbucketIssue", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(title), SAROVEL_FIELD(content), SAROVEL_FIELD(state),
                     SAROVEL_FIELD(priority), SAROVEL_FIELD(kind), SAROVEL_FIELD(reporter_username),
                     SAROVEL_FIELD(reporter_display_name), SAROVEL_FIELD(created_on),
                     SAROVEL_FIELD(updated_on), SAROVEL_FIELD(web_url))
