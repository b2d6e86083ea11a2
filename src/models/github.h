#pragma once
// The GitHub records the page sees: pull requests, issues, their comments, labels, milestones,
// people, repositories and the CI state of a commit. Every key is always written, in the order
// declared here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

struct GithubAccount {
  std::string login;
  std::string avatar_url;
};

struct GithubLabel {
  std::string name;
  std::string color;
};

struct GithubMilestone {
  int64_t number = 0;
  std::string title;
  std::optional<std::string> description;
  std::string state;
};

struct GithubPrLabel {
  std::string name;
  std::string color;
};

struct GithubPrReviewer {
  std::string login;
  std::string avatar_url;
};

struct GithubPullRequest {
  uint64_t number = 0;
  std::string title;
  std::optional<std::string> body;
  std::string state;
  bool draft = false;
  std::string html_url;
  std::string head_branch;
  std::string base_branch;
  std::string author;
  std::string author_avatar;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> merged_at;
  std::optional<uint64_t> additions;
  std::optional<uint64_t> deletions;
  std::optional<uint64_t> changed_files;
  std::optional<bool> mergeable;
  std::vector<GithubPrLabel> labels;
  std::vector<GithubPrReviewer> reviewers;
};

struct CreatePullRequestInput {
  std::string title;
  std::optional<std::string> body;
  std::string head;
  std::string base;
  bool draft = false;
};

struct GithubIssue {
  uint64_t number = 0;
  std::string title;
  std::optional<std::string> body;
  std::string state;
  std::string author;
  std::string author_avatar;
  std::vector<GithubLabel> labels;
  std::vector<GithubAccount> assignees;
  std::optional<GithubMilestone> milestone;
  std::string created_at;
  std::string updated_at;
  std::string html_url;
  uint32_t comments_count = 0;
};

struct GithubIssueComment {
  uint64_t id = 0;
  std::string body;
  std::string author;
  std::string author_avatar;
  std::string created_at;
};

struct GithubRepository {
  uint64_t id = 0;
  std::string name;
  std::string full_name;
  std::optional<std::string> description;
  std::string html_url;
  std::string clone_url;
  std::string ssh_url;
  bool private_ = false;
  bool fork = false;
  uint32_t stargazers_count = 0;
  std::optional<std::string> language;
  std::string updated_at;
};

struct GithubCheckRun {
  uint64_t id = 0;
  std::string name;
  std::string status;
  std::optional<std::string> conclusion;
  std::string html_url;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> app_name;
};

struct GithubCiStatus {
  std::string state;
  uint32_t total_count = 0;
  std::vector<GithubCheckRun> check_runs;
};

}  // namespace sarovel::models

SAROVEL_RECORD_NAMED(sarovel::models::GithubAccount, "GithubAccount", SAROVEL_FIELD(login),
                     SAROVEL_FIELD(avatar_url))
SAROVEL_RECORD_NAMED(sarovel::models::GithubLabel, "GithubLabel", SAROVEL_FIELD(name),
                     SAROVEL_FIELD(color))
SAROVEL_RECORD_NAMED(sarovel::models::GithubMilestone, "GithubMilestone", SAROVEL_FIELD(number),
                     SAROVEL_FIELD(title), SAROVEL_FIELD(description), SAROVEL_FIELD(state))
SAROVEL_RECORD_NAMED(sarovel::models::GithubPrLabel, "GithubPrLabel", SAROVEL_FIELD(name),
                     SAROVEL_FIELD(color))
SAROVEL_RECORD_NAMED(sarovel::models::GithubPrReviewer, "GithubPrReviewer", SAROVEL_FIELD(login),
                     SAROVEL_FIELD(avatar_url))
SAROVEL_RECORD_NAMED(sarovel::models::GithubPullRequest, "GithubPullRequest", SAROVEL_FIELD(number),
                     SAROVEL_FIELD(title), SAROVEL_FIELD(body), SAROVEL_FIELD(state),
                     SAROVEL_FIELD(draft), SAROVEL_FIELD(html_url), SAROVEL_FIELD(head_branch),
                     SAROVEL_FIELD(base_branch), SAROVEL_FIELD(author),
                     SAROVEL_FIELD(author_avatar), SAROVEL_FIELD(created_at),
                     SAROVEL_FIELD(updated_at), SAROVEL_FIELD(merged_at), SAROVEL_FIELD(additions),
                     SAROVEL_FIELD(deletions), SAROVEL_FIELD(changed_files),
                     SAROVEL_FIELD(mergeable), SAROVEL_FIELD(labels), SAROVEL_FIELD(reviewers))
SAROVEL_RECORD_NAMED(sarovel::models::CreatePullRequestInput, "CreatePullRequestInput",
                     SAROVEL_FIELD(title), SAROVEL_FIELD(body), SAROVEL_FIELD(head),
                     SAROVEL_FIELD(base), SAROVEL_FIELD(draft))
SAROVEL_RECORD_NAMED(sarovel::models::GithubIssue, "GithubIssue", SAROVEL_FIELD(number),
                     SAROVEL_FIELD(title), SAROVEL_FIELD(body), SAROVEL_FIELD(state),
                     SAROVEL_FIELD(author), SAROVEL_FIELD(author_avatar), SAROVEL_FIELD(labels),
                     SAROVEL_FIELD(assignees), SAROVEL_FIELD(milestone), SAROVEL_FIELD(created_at),
                     SAROVEL_FIELD(updated_at), SAROVEL_FIELD(html_url),
                     SAROVEL_FIELD(comments_count))
SAROVEL_RECORD_NAMED(sarovel::models::GithubIssueComment, "GithubIssueComment", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(body), SAROVEL_FIELD(author), SAROVEL_FIELD(author_avatar),
                     SAROVEL_FIELD(created_at))
SAROVEL_RECORD_NAMED(sarovel::models::GithubRepository, "GithubRepository", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(name), SAROVEL_FIELD(full_name), SAROVEL_FIELD(description),
                     SAROVEL_FIELD(html_url), SAROVEL_FIELD(clone_url), SAROVEL_FIELD(ssh_url),
                     SAROVEL_FIELD_AS(private_, "private"), SAROVEL_FIELD(fork),
                     SAROVEL_FIELD(stargazers_count), SAROVEL_FIELD(language),
                     SAROVEL_FIELD(updated_at))
SAROVEL_RECORD_NAMED(sarovel::models::GithubCheckRun, "GithubCheckRun", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(name), SAROVEL_FIELD(status), SAROVEL_FIELD(conclusion),
                     SAROVEL_FIELD(html_url), SAROVEL_FIELD(started_at),
                     SAROVEL_FIELD(completed_at), SAROVEL_FIELD(app_name))
SAROVEL_RECORD_NAMED(sarovel::models::GithubCiStatus, "GithubCiStatus", SAROVEL_FIELD(state),
                     SAROVEL_FIELD(total_count), SAROVEL_FIELD(check_runs))
