#pragma once
// Azure DevOps repositories and pull requests: one request layer (Basic auth with an empty user
// and the PAT, no redirects followed, one status and JSON check), the readers that turn the
// service's JSON into records, and the operations of the pull-request commands. Every error text
// starts with "Azure DevOps API error: " and never carries the PAT.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ipc/result.h"
#include "models/azure.h"
#include "models/hosting.h"
#include "platform/http_client.h"
#include "services/hosting/request.h"

namespace sarovel::services::hosting::azure {

using nlohmann::json;

inline constexpr const char* kNotConfigured =
    "Azure DevOps token not configured. Add your PAT in the profile settings.";

// The profile's stored PAT, or the not-configured text.
Result<std::string> require_token(const std::string& profile_id);

// One value put into a path or a query, percent-encoded so that it stays one segment or value.
std::string segment(std::string_view value);

// "{base}/{org}[/{project}]/_apis/{path}?{query&}api-version=7.1"; `path` is already encoded
// and may start with "/" or not.
std::string url(const std::string& organization, const std::optional<std::string>& project,
                std::string_view path, std::string_view query = {});

// The two headers of every request.
std::vector<platform::HttpHeader> auth_headers(const std::string& pat);

struct Request {
  std::string method = "GET";
  std::string url;
  std::optional<json> body;  // sent as written by our JSON writer
  std::string content_type = "application/json";
  bool read_json = true;  // false: a success's body is not looked at
  // When set, receives the headers of a successful reply (paging tokens).
  std::vector<platform::HttpHeader>* reply_headers = nullptr;
  // When set, the text of a failing status in place of "Status {code} {reason}: {500 bytes}".
  std::function<std::string(const platform::HttpResponse&)> refusal_text;
};

// One exchange over hosting::exchange, without following redirects: the answer's JSON, or
// "Status {code} {reason}: {500 bytes}" for a status outside 200 to 299 or a 203 (the service's
// sign-in page for a refused token), "Invalid JSON response ({}): {200 bytes}" for a body that
// is not JSON, and the request's own error when no answer came; each with the API prefix.
// `kind`, when given, tells whether an answer came at all.
Result<json> call(const std::string& pat, const Request& r, ExchangeError* kind = nullptr);

// ---- Lists read whole ---------------------------------------------------------------------
// At most this many items of a list the page shows whole; the last record of a list cut there
// carries `list_cut`.
inline constexpr std::size_t kListLimit = 1000;
// Items asked for per page where the service takes $top and $skip.
inline constexpr std::size_t kPageSize = 100;

struct Listed {
  std::vector<json> items;
  bool cut = false;  // the service had more than kListLimit
};
// The `value` items of "{org}[/{project}]/_apis/{path}", page after page with $top and $skip
// until a page comes back short, up to `limit`. `query` goes before the paging parameters.
Result<Listed> list_by_skip(const std::string& pat, const std::string& organization,
                            const std::optional<std::string>& project, const std::string& path,
                            const std::string& query = {}, std::size_t limit = kListLimit);
// The same for a list paged by the x-ms-continuationtoken header, handed back as the
// continuationToken query value to the same address only.
Result<Listed> list_by_continuation(const std::string& pat, const std::string& organization,
                                    const std::optional<std::string>& project,
                                    const std::string& path, std::size_t limit = kListLimit);

// ---- Readers: they never fail; missing or mistyped members take their defaults. ---------
models::AzurePullRequest read_pull_request(const json& v, const std::string& organization,
                                           const std::string& project);
std::vector<models::AzurePrReviewer> collect_reviewers(const json& v);
models::AzurePrThread read_thread(const json& v);
models::AzurePrComment read_comment(const json& v);
models::AzureRepo read_repo(const json& v, const std::string& organization);

// ---- Operations --------------------------------------------------------------------------
// connectionData names the token's user; when it fails, the profile host's own profile does.
Result<models::AzureUser> current_user(const std::string& pat);
Result<std::vector<models::AzureProject>> list_projects(const std::string& pat,
                                                        const std::string& organization);
Result<std::vector<models::AzureRepo>> list_repositories(const std::string& pat,
                                                         const std::string& organization,
                                                         const std::optional<std::string>& project);
// Repositories whose name or project name holds the query, compared in full Unicode lower case.
std::vector<models::AzureRepo> filter_repositories(std::vector<models::AzureRepo> repos,
                                                   const std::string& query);

struct Target {
  std::string organization;
  std::string project;
  std::string repo_id;
};

Result<std::vector<models::AzurePullRequest>> list_pull_requests(
    const std::string& pat, const Target& t, const std::optional<std::string>& status);
Result<models::AzurePullRequest> create_pull_request(const std::string& pat, const Target& t,
                                                     const models::CreateAzurePrInput& in);
Result<models::AzurePullRequest> update_pull_request(
    const std::string& pat, const Target& t, uint64_t pr_id,
    const std::optional<std::string>& title, const std::optional<std::string>& description,
    const std::optional<std::vector<uint64_t>>& work_item_ids);
Result<models::AzurePullRequest> complete_pull_request(const std::string& pat, const Target& t,
                                                       uint64_t pr_id,
                                                       const std::string& merge_strategy);
Result<models::AzurePullRequest> abandon_pull_request(const std::string& pat, const Target& t,
                                                      uint64_t pr_id);
// The strategy the service is asked for: squash, rebase, rebaseMerge, else noFastForward.
std::string merge_strategy(const std::string& asked);

Status add_reviewer(const std::string& pat, const Target& t, uint64_t pr_id,
                    const std::string& reviewer_id, bool is_required);
Status remove_reviewer(const std::string& pat, const Target& t, uint64_t pr_id,
                       const std::string& reviewer_id);
Status update_vote(const std::string& pat, const Target& t, uint64_t pr_id,
                   const std::string& reviewer_id, int32_t vote);

Result<std::vector<models::AzurePrThread>> list_threads(const std::string& pat, const Target& t,
                                                        uint64_t pr_id);
Result<models::AzurePrThread> create_thread(const std::string& pat, const Target& t, uint64_t pr_id,
                                            const models::CreateAzurePrThreadInput& in);
Result<models::AzurePrComment> reply_to_thread(const std::string& pat, const Target& t,
                                               uint64_t pr_id, uint64_t thread_id,
                                               const models::ReplyAzurePrThreadInput& in);
Status update_thread_status(const std::string& pat, const Target& t, uint64_t pr_id,
                            uint64_t thread_id, const std::string& status);

}  // namespace sarovel::services::hosting::azure
