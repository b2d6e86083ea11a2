#pragma once
// The Bitbucket Cloud 2.0 client under every Bitbucket command: the profile's stored user and
// secret sent as Basic authorisation (the user as typed: the account's e-mail with an API token,
// its user name with an app password), requests with the JSON content type, the "next" pages of
// a list followed on the API's own origin only, and the API's objects read into the page's
// records. Error texts: "Bitbucket API error: {}" around "Status {}: {}" or "Invalid JSON ({}):
// {}", and "Request error: {}" when no reply came.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ipc/result.h"
#include "models/bitbucket.h"

namespace sarovel::services::hosting {

struct BitbucketClient {
  std::string api_base;  // "{base}/2.0"
  std::string username;
  std::string app_password;
};

BitbucketClient bitbucket_client_new(const std::string& username, const std::string& password);
// The text of the profile's credential read ("Bitbucket credentials not configured" ...).
Result<BitbucketClient> bitbucket_client_for_profile(const std::string& profile_id);

struct BitbucketReply {
  nlohmann::json value;
  int status = 0;
  std::optional<std::string> location;
};

Result<nlohmann::json> bitbucket_get(const BitbucketClient& c, const std::string& path);
// POST without a body; an empty success reads as null.
Result<BitbucketReply> bitbucket_post(const BitbucketClient& c, const std::string& path);
Result<BitbucketReply> bitbucket_post_json(const BitbucketClient& c, const std::string& path,
                                           const nlohmann::json& body);
// DELETE; a success's body is not looked at.
Status bitbucket_delete(const BitbucketClient& c, const std::string& path);

// The most elements read for a list that the page shows whole.
inline constexpr std::size_t kBitbucketListBound = 1000;

struct BitbucketPages {
  std::vector<nlohmann::json> values;
  bool cut = false;  // Bitbucket holds more than were read
};
// The "values" of `path` and of the pages its "next" links name, at most `limit` of them. A next
// page that is not under the client's API base is refused: the credentials go nowhere else.
Result<BitbucketPages> bitbucket_get_pages(const BitbucketClient& c, const std::string& path,
                                           std::size_t limit = kBitbucketListBound);

// Every repository the account is a member of, workspace by workspace (of "/user/workspaces"),
// at most `limit` in all.
Result<BitbucketPages> bitbucket_member_repositories(const BitbucketClient& c,
                                                     std::size_t limit = kBitbucketListBound);

// `q=state="…"` for the issue filter, the state's quotes and backslashes escaped.
std::string bitbucket_state_query(std::string_view state);

// An element of "/user/workspaces" (a workspace-access record, whose "workspace" is read) or a
// workspace itself.
models::BitbucketWorkspace read_bitbucket_workspace(const nlohmann::json& v);
models::BitbucketRepository read_bitbucket_repository(const nlohmann::json& v);
models::BitbucketPullRequest read_bitbucket_pull_request(const nlohmann::json& v);
models::BitbucketComment read_bitbucket_comment(const nlohmann::json& v);
models::BitbucketPipeline read_bitbucket_pipeline(const nlohmann::json& v);
models::BitbucketPipelineStep read_bitbucket_pipeline_step(const nlohmann::json& v);
models::BitbucketIssue read_bitbucket_issue(const nlohmann::json& v);
std::vector<models::BitbucketParticipant> collect_bitbucket_participants(const nlohmann::json& v);

// A reviewer of a new pull request, by "uuid" ("{…}"); any other text is refused with a sentence.
Result<nlohmann::json> bitbucket_reviewer(const std::string& reviewer);

// The elements of the reply's "values", empty when it has none.
std::vector<nlohmann::json> bitbucket_values(const nlohmann::json& v);

// Every step of one pipeline, through all its pages.
Result<std::vector<models::BitbucketPipelineStep>> bitbucket_list_pipeline_steps(
    const BitbucketClient& c, const std::string& workspace, const std::string& slug,
    const std::string& pipeline_uuid);

// Merge or decline, then the pull request as it stands: an answer that is no pull request (a
// 202 task, an empty body) is followed by one read of it, after waiting on the task (bounded)
// when Bitbucket named one. A merge that has not finished by then is reported as running.
Result<models::BitbucketPullRequest> bitbucket_pr_action(const BitbucketClient& c,
                                                         const std::string& pr_path, bool merge,
                                                         const nlohmann::json& body);

}  // namespace sarovel::services::hosting
