#pragma once
// The GitLab REST v4 client under every GitLab command: the profile's token and server, one
// request per call with the token header (a list read whole, one per page), and GitLab's objects
// read into the page's records. Error texts: "GitLab API error: {}" around "Status {}: {}",
// "Invalid JSON ({}): {}" or "the next page is not on this server: {}", and "Request error: {}"
// when no reply came.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "ipc/result.h"
#include "models/gitlab.h"
#include "services/hosting/request.h"

namespace sarovel::services::hosting {

struct GitlabClient {
  std::string base_url;  // without trailing "/"; the public service when none is configured
  std::string token;
};

GitlabClient gitlab_client_new(const std::string& token, const std::optional<std::string>& base);
// "GitLab token not configured. Add your PAT in the profile settings." or the store's error.
Result<GitlabClient> gitlab_client_for_profile(db::Database& db, const std::string& profile_id);

// `path` begins with "/" and may carry a query; it is sent under "{base}/api/v4".
Result<nlohmann::json> gitlab_get(const GitlabClient& c, const std::string& path);
Result<std::vector<nlohmann::json>> gitlab_get_list(const GitlabClient& c, const std::string& path);
Result<nlohmann::json> gitlab_put(const GitlabClient& c, const std::string& path,
                                  const nlohmann::json& body);
Result<nlohmann::json> gitlab_post(const GitlabClient& c, const std::string& path,
                                   const nlohmann::json& body);

// At most this many items of a list the page shows whole, read 100 to a page.
inline constexpr std::size_t kGitlabListLimit = 1000;
inline constexpr std::size_t kGitlabPageSize = 100;

struct GitlabListed {
  std::vector<nlohmann::json> items;
  bool cut = false;  // the server had more than the bound
};
// A list read to its end or to `limit` items: `path` carries its query without `page`; the next
// page is the X-Next-Page number, else (keyset paging) the Link rel="next" address, which must
// lie under the client's own "{base}/api/v4/" or the read fails.
Result<GitlabListed> gitlab_get_all(const GitlabClient& c, const std::string& path,
                                    std::size_t limit = kGitlabListLimit);

// Whether the server takes `auto_merge` when a merge request is accepted (GitLab 17.11 on),
// from its /metadata answer: none when the answer does not tell.
std::optional<bool> gitlab_knows_auto_merge(const GitlabClient& c);

models::GitlabProject parse_gitlab_project(const nlohmann::json& v);
models::GitlabMergeRequest parse_gitlab_merge_request(const nlohmann::json& v);
models::GitlabNote parse_gitlab_note(const nlohmann::json& v);
models::GitlabIssue parse_gitlab_issue(const nlohmann::json& v);
models::GitlabPipeline parse_gitlab_pipeline(const nlohmann::json& v);
models::GitlabJob parse_gitlab_job(const nlohmann::json& v);

// The jobs of one pipeline, read whole (gitlab_get_all).
Result<std::vector<models::GitlabJob>> gitlab_fetch_pipeline_jobs(const GitlabClient& c,
                                                                  uint64_t project_id,
                                                                  uint64_t pipeline_id);

}  // namespace sarovel::services::hosting
