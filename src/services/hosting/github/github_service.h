#pragma once
// The GitHub operations behind the commands, the API's objects read into the page's records.
// The lists the page shows whole (pull requests, issues, labels, milestones, comments,
// assignees, organisations, repositories without a page) follow GitHub's next-page links, on
// the client's own API root only, up to kListLimit items; the CI state reads all its check runs.
// Errors are the client's description of the failure; the commands put them into their own
// sentences.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/result.h"
#include "models/github.h"
#include "services/hosting/github/github_client.h"

namespace sarovel::services::hosting::github {

// Readings of the API's objects. A pull request without "number" or the "ref" of "head" and
// "base", or an issue without "number", cannot be read.
Result<models::GithubPullRequest> pull_request_from_api(const nlohmann::json& v, bool single);
Result<models::GithubIssue> issue_from_api(const nlohmann::json& v);
// "merged" when merged_at is set, "open" when there is no state, else the state in lower case.
std::string pr_state_text(const nlohmann::json& v);
// A whole list ends after this many items (the page says so when it holds that many).
inline constexpr std::size_t kListLimit = 1000;

// The overall state of a commit's check runs and combined status.
std::string ci_state(const std::vector<models::GithubCheckRun>& runs, const std::string& combined);

// "all" and "closed" select themselves; every other text selects "open".
std::string list_state(const std::optional<std::string>& state);
// "squash" and "rebase" select themselves; every other text selects "merge".
std::string merge_method(const std::optional<std::string>& method);

struct Repo {
  std::string owner;
  std::string name;
};

Result<std::vector<models::GithubPullRequest>> list_pull_requests(const Client& c, const Repo& r,
                                                                  const std::string& state);
Result<models::GithubPullRequest> get_pull_request(const Client& c, const Repo& r, uint64_t n);
Result<models::GithubPullRequest> create_pull_request(const Client& c, const Repo& r,
                                                      const models::CreatePullRequestInput& in);
Result<bool> merge_pull_request(const Client& c, const Repo& r, uint64_t n,
                                const std::string& method);
Result<bool> close_pull_request(const Client& c, const Repo& r, uint64_t n);
Result<models::GithubCiStatus> ci_status(const Client& c, const Repo& r, const std::string& ref);

Result<std::vector<models::GithubIssue>> list_issues(const Client& c, const Repo& r,
                                                     const std::string& state);
Result<models::GithubIssue> get_issue(const Client& c, const Repo& r, uint64_t n);
Result<bool> close_issue(const Client& c, const Repo& r, uint64_t n);
struct NewIssue {
  std::string title;
  std::optional<std::string> body;
  std::vector<std::string> labels;
  std::vector<std::string> assignees;
  std::optional<uint64_t> milestone;
};
Result<models::GithubIssue> create_issue(const Client& c, const Repo& r, const NewIssue& in);
Result<std::vector<models::GithubLabel>> list_labels(const Client& c, const Repo& r);
Result<std::vector<models::GithubMilestone>> list_milestones(const Client& c, const Repo& r);
Result<std::vector<models::GithubIssueComment>> list_issue_comments(const Client& c, const Repo& r,
                                                                    uint64_t n);
Result<models::GithubIssueComment> add_issue_comment(const Client& c, const Repo& r, uint64_t n,
                                                     const std::string& body);
Result<std::vector<models::GithubAccount>> list_assignees(const Client& c, const Repo& r);

Result<std::vector<models::GithubAccount>> list_orgs(const Client& c);
// The page of a repository list that the caller pages through itself (30 items unless asked),
// or, without `page`, the whole list (100 items a request unless asked).
struct Paging {
  std::optional<uint32_t> page;
  std::optional<uint32_t> per_page;
};
Result<std::vector<models::GithubRepository>> list_repos(const Client& c, Paging p);
Result<std::vector<models::GithubRepository>> list_org_repos(const Client& c,
                                                             const std::string& org, Paging p);
Result<std::vector<models::GithubRepository>> search_repos(const Client& c,
                                                           const std::string& query, Paging p);

}  // namespace sarovel::services::hosting::github
