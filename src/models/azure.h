#pragma once
// What the Azure DevOps commands answer and take: pull requests with their reviewers, comment
// threads and comments, repositories, the signed-in user, work items with their types,
// iterations and people, and the inputs of a new pull request, thread or reply and of a
// work-item listing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

struct AzurePrReviewer {
  std::string id;
  std::string display_name;
  std::optional<std::string> unique_name;
  std::optional<std::string> image_url;
  int32_t vote = 0;
  bool is_required = false;
};

struct AzurePullRequest {
  uint64_t id = 0;
  std::string title;
  std::optional<std::string> description;
  std::string status = "active";
  std::string source_branch;
  std::string target_branch;
  std::string author;
  std::string author_id;
  std::optional<std::string> author_avatar;
  std::string created_date;
  std::string url;
  std::vector<AzurePrReviewer> reviewers;
  std::optional<std::string> merge_status;
  std::string repository_id;
  // Set on the last record of a list that was read to the bound of 1,000 while the service
  // had more; left out of the JSON otherwise.
  std::optional<bool> list_cut;
};

struct AzureThreadPosition {
  uint32_t line = 0;
  uint32_t offset = 0;
};

struct AzureThreadContext {
  std::optional<std::string> file_path;
  std::optional<AzureThreadPosition> right_file_start;
  std::optional<AzureThreadPosition> right_file_end;
};

struct AzurePrComment {
  uint64_t id = 0;
  uint64_t parent_comment_id = 0;
  std::string content;
  std::string author;
  std::string author_id;
  std::optional<std::string> author_avatar;
  std::string published_date;
  std::string last_updated_date;
  std::string comment_type = "text";
  bool is_deleted = false;
};

struct AzurePrThread {
  uint64_t id = 0;
  std::string status = "unknown";
  std::vector<AzurePrComment> comments;
  std::optional<AzureThreadContext> thread_context;
  bool is_deleted = false;
  std::string published_date;
  std::string last_updated_date;
};

struct AzureUser {
  std::string display_name;
  std::optional<std::string> email_address;
  std::optional<std::string> public_alias;
  std::string id;
};

struct AzureOrganization {
  std::string account_id;
  std::string account_name;
  std::string account_uri;
};

struct AzureRepo {
  std::string id;
  std::string name;
  std::string project_name;
  std::string organization;
  std::optional<std::string> default_branch;
  std::string remote_url;
  std::string ssh_url;
  std::string web_url;
  int64_t size = 0;
};

struct AzureIdentity {
  std::string id;
  std::string display_name;
  std::optional<std::string> unique_name;
  std::optional<std::string> image_url;
  // Set on the last record of a list that was read to the bound of 1,000 while the service
  // had more; left out of the JSON otherwise.
  std::optional<bool> list_cut;
};

struct AzureWorkItem {
  uint64_t id = 0;
  std::string title;
  std::optional<std::string> description;
  std::string state;
  std::optional<std::string> assigned_to;
  std::string work_item_type;
  std::optional<uint32_t> priority;
  std::optional<std::string> area_path;
  std::optional<std::string> iteration_path;
  std::optional<std::string> created_date;
  std::optional<std::string> changed_date;
  std::string url;
  std::optional<std::string> board_column;
  std::optional<uint64_t> parent_id;
  std::vector<AzureWorkItem> children;
};

struct AzureWorkItemType {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> icon_url;
  std::vector<std::string> states;
};

struct AzureIteration {
  std::string id;
  std::string name;
  std::string path;
  std::optional<std::string> start_date;
  std::optional<std::string> finish_date;
};

// ---- Inputs ------------------------------------------------------------------------------

struct AzurePrReviewerInput {
  std::string id;
  bool is_required = false;
};

struct CreateAzurePrInput {
  std::string source_branch;
  std::string target_branch;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::vector<AzurePrReviewerInput>> reviewers;
  std::optional<std::vector<uint64_t>> work_item_ids;
};

struct CreateAzurePrThreadInput {
  std::string content;
  std::optional<std::string> status;
};

struct ReplyAzurePrThreadInput {
  std::string content;
  uint64_t parent_comment_id = 0;
};

struct AzureWorkItemFilter {
  std::optional<uint64_t> id;
  std::optional<std::string> iteration_path;
  std::optional<std::string> assigned_to;
  std::optional<std::string> state;
  std::optional<std::string> work_item_type;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<bool> include_closed;
  std::optional<uint64_t> max_items;
};

}  // namespace sarovel::models

SAROVEL_RECORD_NAMED(sarovel::models::AzurePrReviewer, "AzurePrReviewer", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(display_name), SAROVEL_FIELD(unique_name),
                     SAROVEL_FIELD(image_url), SAROVEL_FIELD(vote), SAROVEL_FIELD(is_required))
SAROVEL_RECORD_NAMED(sarovel::models::AzurePullRequest, "AzurePullRequest", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(title), SAROVEL_FIELD(description), SAROVEL_FIELD(status),
                     SAROVEL_FIELD(source_branch), SAROVEL_FIELD(target_branch),
                     SAROVEL_FIELD(author), SAROVEL_FIELD(author_id), SAROVEL_FIELD(author_avatar),
                     SAROVEL_FIELD(created_date), SAROVEL_FIELD(url), SAROVEL_FIELD(reviewers),
                     SAROVEL_FIELD(merge_status), SAROVEL_FIELD(repository_id),
                     SAROVEL_FIELD_OMIT(list_cut))
SAROVEL_RECORD_NAMED(sarovel::models::AzureThreadPosition, "AzureThreadPosition",
                     SAROVEL_FIELD(line), SAROVEL_FIELD(offset))
SAROVEL_RECORD_NAMED(sarovel::models::AzureThreadContext, "AzureThreadContext",
                     SAROVEL_FIELD(file_path), SAROVEL_FIELD(right_file_start),
                     SAROVEL_FIELD(right_file_end))
SAROVEL_RECORD_NAMED(sarovel::models::AzurePrComment, "AzurePrComment", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(parent_comment_id), SAROVEL_FIELD(content),
                     SAROVEL_FIELD(author), SAROVEL_FIELD(author_id), SAROVEL_FIELD(author_avatar),
                     SAROVEL_FIELD(published_date), SAROVEL_FIELD(last_updated_date),
                     SAROVEL_FIELD(comment_type), SAROVEL_FIELD(is_deleted))
SAROVEL_RECORD_NAMED(sarovel::models::AzurePrThread, "AzurePrThread", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(status), SAROVEL_FIELD(comments), SAROVEL_FIELD(thread_context),
                     SAROVEL_FIELD(is_deleted), SAROVEL_FIELD(published_date),
                     SAROVEL_FIELD(last_updated_date))
SAROVEL_RECORD_NAMED(sarovel::models::AzureUser, "AzureUser", SAROVEL_FIELD(display_name),
                     SAROVEL_FIELD(email_address), SAROVEL_FIELD(public_alias), SAROVEL_FIELD(id))
SAROVEL_RECORD_NAMED(sarovel::models::AzureOrganization, "AzureOrganization",
                     SAROVEL_FIELD(account_id), SAROVEL_FIELD(account_name),
                     SAROVEL_FIELD(account_uri))
SAROVEL_RECORD_NAMED(sarovel::models::AzureRepo, "AzureRepo", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(name), SAROVEL_FIELD(project_name), SAROVEL_FIELD(organization),
                     SAROVEL_FIELD(default_branch), SAROVEL_FIELD(remote_url),
                     SAROVEL_FIELD(ssh_url), SAROVEL_FIELD(web_url), SAROVEL_FIELD(size))
SAROVEL_RECORD_NAMED(sarovel::models::AzureIdentity, "AzureIdentity", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(display_name), SAROVEL_FIELD(unique_name),
                     SAROVEL_FIELD(image_url), SAROVEL_FIELD_OMIT(list_cut))
SAROVEL_RECORD_NAMED(sarovel::models::AzurePrReviewerInput, "AzurePrReviewerInput",
                     SAROVEL_FIELD(id), SAROVEL_FIELD(is_required))
SAROVEL_RECORD_NAMED(sarovel::models::CreateAzurePrInput, "CreateAzurePrInput",
                     SAROVEL_FIELD(source_branch), SAROVEL_FIELD(target_branch),
                     SAROVEL_FIELD(title), SAROVEL_FIELD(description), SAROVEL_FIELD(reviewers),
                     SAROVEL_FIELD(work_item_ids))
SAROVEL_RECORD_NAMED(sarovel::models::CreateAzurePrThreadInput, "CreateAzurePrThreadInput",
                     SAROVEL_FIELD(content), SAROVEL_FIELD(status))
SAROVEL_RECORD_NAMED(sarovel::models::ReplyAzurePrThreadInput, "ReplyAzurePrThreadInput",
                     SAROVEL_FIELD(content), SAROVEL_FIELD(parent_comment_id))
SAROVEL_RECORD_NAMED(sarovel::models::AzureWorkItem, "AzureWorkItem", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(title), SAROVEL_FIELD(description), SAROVEL_FIELD(state),
                     SAROVEL_FIELD(assigned_to), SAROVEL_FIELD(work_item_type),
                     SAROVEL_FIELD(priority), SAROVEL_FIELD(area_path),
                     SAROVEL_FIELD(iteration_path), SAROVEL_FIELD(created_date),
                     SAROVEL_FIELD(changed_date), SAROVEL_FIELD(url), SAROVEL_FIELD(board_column),
                     SAROVEL_FIELD(parent_id), SAROVEL_FIELD(children))
SAROVEL_RECORD_NAMED(sarovel::models::AzureWorkItemType, "AzureWorkItemType", SAROVEL_FIELD(name),
                     SAROVEL_FIELD(description), SAROVEL_FIELD(icon_url), SAROVEL_FIELD(states))
SAROVEL_RECORD_NAMED(sarovel::models::AzureIteration, "AzureIteration", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(name), SAROVEL_FIELD(path), SAROVEL_FIELD(start_date),
                     SAROVEL_FIELD(finish_date))
SAROVEL_RECORD_NAMED(sarovel::models::AzureWorkItemFilter, "AzureWorkItemFilter", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(iteration_path), SAROVEL_FIELD(assigned_to),
                     SAROVEL_FIELD(state), SAROVEL_FIELD(work_item_type), SAROVEL_FIELD(date_from),
                     SAROVEL_FIELD(date_to), SAROVEL_FIELD(include_closed),
                     SAROVEL_FIELD(max_items))
