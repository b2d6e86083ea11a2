#pragma once
// GitLab's projects, merge requests, notes, issues, pipelines and jobs as the page sees them.
// Times stay GitLab's own text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

struct GitlabProject {
  uint64_t id = 0;
  std::string name;
  std::string path_with_namespace;
  std::optional<std::string> description;
  std::string web_url;
  std::optional<std::string> ssh_url_to_repo;
  std::optional<std::string> http_url_to_repo;
  std::optional<std::string> default_branch;
  std::optional<std::string> visibility;
  std::optional<std::string> last_activity_at;
};

struct GitlabMergeRequest {
  uint64_t id = 0;
  uint64_t iid = 0;
  std::string title;
  std::optional<std::string> description;
  std::string state = "opened";
  bool draft = false;
  std::string web_url;
  std::string source_branch;
  std::string target_branch;
  std::string author_username;
  std::string author_name;
  std::optional<std::string> author_avatar;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> merged_at;
  std::optional<std::string> merge_status;
  bool has_conflicts = false;
  std::vector<std::string> labels;
  uint64_t user_notes_count = 0;
  std::optional<std::string> pipeline_status;
  // The head commit the request stands at: a merge names it, so it never lands on a head the
  // user did not see.
  std::optional<std::string> sha;
  // Set on the last record of a list that was read to the bound of 1,000 while the service
  // had more; left out of the JSON otherwise.
  std::optional<bool> list_cut;
};

struct CreateGitlabMrInput {
  std::string source_branch;
  std::string target_branch;
  std::string title;
  std::optional<std::string> description;
  bool remove_source_branch = false;
  bool squash = false;
};

struct GitlabNote {
  uint64_t id = 0;
  std::string body;
  std::string author_username;
  std::string author_name;
  std::optional<std::string> author_avatar;
  std::string created_at;
  std::optional<std::string> updated_at;
  bool system = false;
  std::optional<std::string> noteable_type;
  // Set on the last record of a list that was read to the bound of 1,000 while the service
  // had more; left out of the JSON otherwise.
  std::optional<bool> list_cut;
};

struct GitlabIssue {
  uint64_t id = 0;
  uint64_t iid = 0;
  std::string title;
  std::optional<std::string> description;
  std::string state = "opened";
  std::string author_username;
  std::optional<std::string> author_avatar;
  std::vector<std::string> labels;
  std::string created_at;
  std::string updated_at;
  std::string web_url;
  uint64_t user_notes_count = 0;
  // Set on the last record of a list that was read to the bound of 1,000 while the service
  // had more; left out of the JSON otherwise.
  std::optional<bool> list_cut;
};

struct GitlabPipeline {
  uint64_t id = 0;
  std::string status = "unknown";
  std::string ref_name;
  std::string sha;
  std::string web_url;
  std::string created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> source;
};

struct GitlabJob {
  uint64_t id = 0;
  std::string name;
  std::string stage;
  std::string status = "unknown";
  std::optional<std::string> web_url;
  std::string created_at;
  std::optional<std::string> started_at;
  std::optional<std::string> finished_at;
  std::optional<double> duration;
  bool allow_failure = false;
  // Set on the last record of a list that was read to the bound of 1,000 while the service
  // had more; left out of the JSON otherwise.
  std::optional<bool> list_cut;
};

struct GitlabCiStatus {
  std::string state = "unknown";
  uint64_t total_count = 0;
  std::vector<GitlabPipeline> pipelines;
  std::vector<GitlabJob> jobs;
};

}  // namespace sarovel::models

SAROVEL_RECORD_NAMED(sarovel::models::GitlabProject, "GitlabProject", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(name), SAROVEL_FIELD(path_with_namespace),
                     SAROVEL_FIELD(description), SAROVEL_FIELD(web_url),
                     SAROVEL_FIELD(ssh_url_to_repo), SAROVEL_FIELD(http_url_to_repo),
                     SAROVEL_FIELD(default_branch), SAROVEL_FIELD(visibility),
                     SAROVEL_FIELD(last_activity_at))
SAROVEL_RECORD_NAMED(sarovel::models::GitlabMergeRequest, "GitlabMergeRequest", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(iid), SAROVEL_FIELD(title), SAROVEL_FIELD(description),
                     SAROVEL_FIELD(state), SAROVEL_FIELD(draft), SAROVEL_FIELD(web_url),
                     SAROVEL_FIELD(source_branch), SAROVEL_FIELD(target_branch),
                     SAROVEL_FIELD(author_username), SAROVEL_FIELD(author_name),
                     SAROVEL_FIELD(author_avatar), SAROVEL_FIELD(created_at),
                     SAROVEL_FIELD(updated_at), SAROVEL_FIELD(merged_at),
                     SAROVEL_FIELD(merge_status), SAROVEL_FIELD(has_conflicts),
                     SAROVEL_FIELD(labels), SAROVEL_FIELD(user_notes_count),
                     SAROVEL_FIELD(pipeline_status), SAROVEL_FIELD(sha),
                     SAROVEL_FIELD_OMIT(list_cut))
SAROVEL_RECORD_NAMED(sarovel::models::CreateGitlabMrInput, "CreateGitlabMrInput",
                     SAROVEL_FIELD(source_branch), SAROVEL_FIELD(target_branch),
                     SAROVEL_FIELD(title), SAROVEL_FIELD(description),
                     SAROVEL_FIELD_DEFAULT(remove_source_branch), SAROVEL_FIELD_DEFAULT(squash))
SAROVEL_RECORD_NAMED(sarovel::models::GitlabNote, "GitlabNote", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(body), SAROVEL_FIELD(author_username),
                     SAROVEL_FIELD(author_name), SAROVEL_FIELD(author_avatar),
                     SAROVEL_FIELD(created_at), SAROVEL_FIELD(updated_at), SAROVEL_FIELD(system),
                     SAROVEL_FIELD(noteable_type), SAROVEL_FIELD_OMIT(list_cut))
SAROVEL_RECORD_NAMED(sarovel::models::GitlabIssue, "GitlabIssue", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(iid), SAROVEL_FIELD(title), SAROVEL_FIELD(description),
                     SAROVEL_FIELD(state), SAROVEL_FIELD(author_username),
                     SAROVEL_FIELD(author_avatar), SAROVEL_FIELD(labels), SAROVEL_FIELD(created_at),
                     SAROVEL_FIELD(updated_at), SAROVEL_FIELD(web_url),
                     SAROVEL_FIELD(user_notes_count), SAROVEL_FIELD_OMIT(list_cut))
SAROVEL_RECORD_NAMED(sarovel::models::GitlabPipeline, "GitlabPipeline", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(status), SAROVEL_FIELD(ref_name), SAROVEL_FIELD(sha),
                     SAROVEL_FIELD(web_url), SAROVEL_FIELD(created_at), SAROVEL_FIELD(updated_at),
                     SAROVEL_FIELD(source))
SAROVEL_RECORD_NAMED(sarovel::models::GitlabJob, "GitlabJob", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(name), SAROVEL_FIELD(stage), SAROVEL_FIELD(status),
                     SAROVEL_FIELD(web_url), SAROVEL_FIELD(created_at), SAROVEL_FIELD(started_at),
                     SAROVEL_FIELD(finished_at), SAROVEL_FIELD(duration),
                     SAROVEL_FIELD(allow_failure), SAROVEL_FIELD_OMIT(list_cut))
SAROVEL_RECORD_NAMED(sarovel::models::GitlabCiStatus, "GitlabCiStatus", SAROVEL_FIELD(state),
                     SAROVEL_FIELD(total_count), SAROVEL_FIELD(pipelines), SAROVEL_FIELD(jobs))
