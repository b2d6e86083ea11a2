#include "services/hosting/azure.h"

#include <glib.h>

#include <algorithm>
#include <limits>

#include "ipc/errors.h"
#include "ipc/json.h"
#include "platform/credential_store.h"
#include "services/hosting/json_members.h"
#include "services/hosting/provider_urls.h"
#include "services/hosting/request.h"

namespace sarovel::services::hosting::azure {
namespace {

constexpr const char* kPrefix = "Azure DevOps API error: ";

std::string short_branch(std::string ref) {
  static const std::string prefix = "refs/heads/";
  for (auto at = ref.find(prefix); at != std::string::npos; at = ref.find(prefix, at))
    ref.erase(at, prefix.size());
  return ref;
}

std::vector<std::string> secrets_of(const std::string& pat) {
  return {pat, basic_auth("", pat).substr(6)};
}

std::string pr_path(const Target& t, uint64_t pr_id) {
  return "git/repositories/" + segment(t.repo_id) + "/pullrequests/" + std::to_string(pr_id);
}

std::string lower(std::string_view in) {
  std::string out;
  if (!g_utf8_validate(in.data(), static_cast<gssize>(in.size()), nullptr)) return std::string(in);
  for (const char* p = in.data(); p < in.data() + in.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    char buf[6];
    if (c == 0x0130) {  // full lower case of "İ" is "i" and a combining dot
      out += "i\xCC\x87";
      continue;
    }
    out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(g_unichar_tolower(c), buf)));
  }
  return out;
}

}  // namespace

Result<std::string> require_token(const std::string& profile_id) {
  auto pat = platform::get_azure_token(profile_id);
  if (!pat) return err(kNotConfigured);
  return *pat;
}

std::string segment(std::string_view value) { return percent_encode(value, {.dot_segment = true}); }

std::string url(const std::string& organization, const std::optional<std::string>& project,
                std::string_view path, std::string_view query) {
  std::string out = base_url(Provider::Azure) + "/" + segment(organization);
  if (project) out += "/" + segment(*project);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  out += "/_apis/";
  out += path;
  out += "?";
  if (!query.empty()) {
    out += query;
    out += "&";
  }
  out += "api-version=7.1";
  return out;
}

std::vector<platform::HttpHeader> auth_headers(const std::string& pat) {
  return {{"Authorization", basic_auth("", pat)}, {"Accept", "application/json"}};
}

Exchange exchange_of(const std::string& pat, const Request& r) {
  Exchange e;
  e.method = r.method;
  e.url = r.url;
  e.headers = auth_headers(pat);
  if (r.body) {
    e.headers.push_back({"Content-Type", r.content_type});
    e.body = sarovel::json::to_json(*r.body);
  }
  e.read_json = r.read_json;
  e.reply_headers = r.reply_headers;
  e.secrets = secrets_of(pat);
  e.invalid_json = "Invalid JSON response";
  // A redirect or a 203 is the service's sign-in page, never the answer.
  e.max_redirects = 0;
  e.total_timeout = std::chrono::milliseconds(0);
  e.refused_statuses = {203};
  e.refusal_text = r.refusal_text;
  return e;
}

Result<json> call(const std::string& pat, const Request& r, ExchangeError* kind) {
  auto v = exchange(exchange_of(pat, r), kind);
  if (!v) return err(kPrefix + v.error());
  return v;
}

// ---- Lists read whole ------------------------------------------------------------------------

namespace {

std::string with_paging(const std::string& query, const std::string& paging) {
  return query.empty() ? paging : query + "&" + paging;
}

std::size_t append_values(const json& page, std::vector<json>& out) {
  const json& list = at(page, "value");
  if (!list.is_array()) return 0;
  for (const auto& x : list) out.push_back(x);
  return list.size();
}

}  // namespace

Result<Listed> list_by_skip(const std::string& pat, const std::string& organization,
                            const std::optional<std::string>& project, const std::string& path,
                            const std::string& query, std::size_t limit) {
  Listed out;
  auto page = [&](std::size_t top, std::size_t skip) -> Result<json> {
    Request r;
    r.url =
        url(organization, project, path,
            with_paging(query, "$top=" + std::to_string(top) + "&$skip=" + std::to_string(skip)));
    return call(pat, r);
  };
  while (out.items.size() < limit) {
    std::size_t want = std::min(kPageSize, limit - out.items.size());
    auto v = page(want, out.items.size());
    if (!v) return err(v.error());
    std::size_t got = append_values(*v, out.items);
    if (got < want) return out;
  }
  if (out.items.size() > limit) {  // a service that gave more than it was asked for
    out.items.resize(limit);
    out.cut = true;
    return out;
  }
  // A full last page at the bound: one item more tells whether the list goes on.
  auto more = page(1, out.items.size());
  if (!more) return err(more.error());
  std::vector<json> extra;
  out.cut = append_values(*more, extra) > 0;
  return out;
}

Result<Listed> list_by_continuation(const std::string& pat, const std::string& organization,
                                    const std::optional<std::string>& project,
                                    const std::string& path, std::size_t limit) {
  Listed out;
  std::string token;
  for (;;) {
    Request r;
    r.url = url(organization, project, path,
                token.empty() ? std::string() : "continuationToken=" + segment(token));
    std::vector<platform::HttpHeader> headers;
    r.reply_headers = &headers;
    auto v = call(pat, r);
    if (!v) return err(v.error());
    std::size_t got = append_values(*v, out.items);
    std::string next = header_in(headers, "x-ms-continuationtoken").value_or("");
    if (out.items.size() >= limit) {
      out.cut = out.items.size() > limit || !next.empty();
      out.items.resize(limit);
      return out;
    }
    // A page that brings nothing, or the token it came with, would never end.
    if (next.empty() || got == 0 || next == token) return out;
    token = std::move(next);
  }
}

// ---- Readers ------------------------------------------------------------------------------

std::vector<models::AzurePrReviewer> collect_reviewers(const json& v) {
  std::vector<models::AzurePrReviewer> out;
  if (!v.is_array()) return out;
  for (const auto& r : v) {
    models::AzurePrReviewer x;
    x.id = text(r, "id");
    x.display_name = text(r, "displayName");
    x.unique_name = opt_text(r, "uniqueName");
    x.image_url = opt_text(r, "imageUrl");
    const json& vote = at(r, "vote");
    // The low 32 bits of a signed 64-bit number; anything else is no vote.
    if (vote.is_number_integer() &&
        !(vote.is_number_unsigned() &&
          vote.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
      x.vote = static_cast<int32_t>(static_cast<uint32_t>(vote.get<int64_t>() & 0xFFFFFFFF));
    x.is_required = flag(r, "isRequired");
    out.push_back(std::move(x));
  }
  return out;
}

models::AzurePullRequest read_pull_request(const json& v, const std::string& organization,
                                           const std::string& project) {
  models::AzurePullRequest p;
  p.id = id_of(v, "pullRequestId");
  p.title = text(v, "title");
  p.description = opt_text(v, "description");
  p.status = text(v, "status", "active");
  p.source_branch = short_branch(text(v, "sourceRefName"));
  p.target_branch = short_branch(text(v, "targetRefName"));
  const json& by = at(v, "createdBy");
  p.author = text(by, "displayName");
  p.author_id = text(by, "id");
  p.author_avatar = opt_text(by, "imageUrl");
  p.created_date = text(v, "creationDate");
  const json& repo = at(v, "repository");
  p.url = base_url(Provider::Azure) + "/" + segment(organization) + "/" + segment(project) +
          "/_git/" + segment(text(repo, "name")) + "/pullrequest/" + std::to_string(p.id);
  p.reviewers = collect_reviewers(at(v, "reviewers"));
  p.merge_status = opt_text(v, "mergeStatus");
  p.repository_id = text(repo, "id");
  return p;
}

models::AzurePrComment read_comment(const json& v) {
  models::AzurePrComment c;
  c.id = id_of(v, "id");
  c.parent_comment_id = id_of(v, "parentCommentId");
  c.content = text(v, "content");
  const json& a = at(v, "author");
  c.author = text(a, "displayName");
  c.author_id = text(a, "id");
  c.author_avatar = opt_text(a, "imageUrl");
  c.published_date = text(v, "publishedDate");
  c.last_updated_date = text(v, "lastUpdatedDate");
  c.comment_type = text(v, "commentType", "text");
  c.is_deleted = flag(v, "isDeleted");
  return c;
}

models::AzurePrThread read_thread(const json& v) {
  models::AzurePrThread t;
  t.id = id_of(v, "id");
  t.status = text(v, "status", "unknown");
  if (const json& cs = at(v, "comments"); cs.is_array())
    for (const auto& c : cs) t.comments.push_back(read_comment(c));
  if (const json& ctx = at(v, "threadContext"); ctx.is_object()) {
    models::AzureThreadContext c;
    c.file_path = opt_text(ctx, "filePath");
    auto pos = [&](const char* key) -> std::optional<models::AzureThreadPosition> {
      const json& p = at(ctx, key);
      if (!p.is_object()) return std::nullopt;
      return models::AzureThreadPosition{static_cast<uint32_t>(id_of(p, "line")),
                                         static_cast<uint32_t>(id_of(p, "offset"))};
    };
    c.right_file_start = pos("rightFileStart");
    c.right_file_end = pos("rightFileEnd");
    t.thread_context = std::move(c);
  }
  t.is_deleted = flag(v, "isDeleted");
  t.published_date = text(v, "publishedDate");
  t.last_updated_date = text(v, "lastUpdatedDate");
  return t;
}

models::AzureRepo read_repo(const json& v, const std::string& organization) {
  models::AzureRepo r;
  r.id = text(v, "id");
  r.name = text(v, "name");
  r.project_name = text(at(v, "project"), "name");
  r.organization = organization;
  if (auto b = opt_text(v, "defaultBranch")) r.default_branch = short_branch(*b);
  r.remote_url = text(v, "remoteUrl");
  r.ssh_url = text(v, "sshUrl");
  r.web_url = text(v, "webUrl");
  const json& size = at(v, "size");
  if (size.is_number_integer() &&
      !(size.is_number_unsigned() &&
        size.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
    r.size = size.get<int64_t>();
  return r;
}

// ---- Operations ---------------------------------------------------------------------------

Result<models::AzureUser> current_user(const std::string& pat) {
  // connectionData names the token's user on most organisations; its failures only send us on.
  Request first;
  first.url = base_url(Provider::Azure) + "/_apis/connectionData?api-version=7.1";
  if (auto found = call(pat, first)) {
    const json& v = *found;
    {
      const json& user = at(v, "authenticatedUser");
      std::string id = text(user, "id");
      if (!id.empty() && id != "00000000-0000-0000-0000-000000000000") {
        models::AzureUser u;
        u.id = id;
        u.display_name =
            text(user, "providerDisplayName", text(at(v, "authorizedUser"), "providerDisplayName"));
        const json& mail = at(at(at(user, "properties"), "Account"), "$value");
        if (mail.is_string()) u.email_address = mail.get<std::string>();
        return u;
      }
    }
  }
  Request second;
  second.url = base_url(Provider::AzureProfile) + "/_apis/profile/profiles/me?api-version=7.1";
  ExchangeError kind;
  auto found = call(pat, second, &kind);
  if (!found && kind.request_error) return err(found.error());
  // A refusal or an answer that is no JSON still leaves the token usable.
  if (!found) return models::AzureUser{"Azure DevOps User", std::nullopt, std::nullopt, "pat-user"};
  const json& v = *found;
  models::AzureUser u;
  u.id = text(v, "id");
  u.display_name = text(v, "displayName");
  u.email_address = opt_text(v, "emailAddress");
  u.public_alias = opt_text(v, "publicAlias");
  return u;
}

Result<std::vector<models::AzureProject>> list_projects(const std::string& pat,
                                                        const std::string& organization) {
  auto listed = list_by_continuation(pat, organization, std::nullopt, "projects");
  if (!listed) return err(listed.error());
  std::vector<models::AzureProject> out;
  for (const auto& p : listed->items) {
    models::AzureProject a;
    a.id = text(p, "id");
    a.name = text(p, "name");
    a.url = text(p, "url");
    a.state = text(p, "state");
    a.description = opt_text(p, "description");
    a.visibility = text(p, "visibility", "private");
    out.push_back(std::move(a));
  }
  if (listed->cut && !out.empty()) out.back().list_cut = true;
  return out;
}

// The service lists every repository in one answer: the API has no paging.
Result<std::vector<models::AzureRepo>> list_repositories(
    const std::string& pat, const std::string& organization,
    const std::optional<std::string>& project) {
  Request r;
  r.url = url(organization, project, "git/repositories");
  auto v = call(pat, r);
  if (!v) return err(v.error());
  std::vector<models::AzureRepo> out;
  if (const json& list = at(*v, "value"); list.is_array())
    for (const auto& x : list) out.push_back(read_repo(x, organization));
  return out;
}

std::vector<models::AzureRepo> filter_repositories(std::vector<models::AzureRepo> repos,
                                                   const std::string& query) {
  const std::string q = lower(query);
  std::vector<models::AzureRepo> out;
  for (auto& r : repos)
    if (lower(r.name).find(q) != std::string::npos ||
        lower(r.project_name).find(q) != std::string::npos)
      out.push_back(std::move(r));
  return out;
}

Result<std::vector<models::AzurePullRequest>> list_pull_requests(
    const std::string& pat, const Target& t, const std::optional<std::string>& status) {
  auto listed = list_by_skip(pat, t.organization, t.project,
                             "git/repositories/" + segment(t.repo_id) + "/pullrequests",
                             "searchCriteria.status=" + segment(status.value_or("active")));
  if (!listed) return err(listed.error());
  std::vector<models::AzurePullRequest> out;
  for (const auto& x : listed->items)
    out.push_back(read_pull_request(x, t.organization, t.project));
  if (listed->cut && !out.empty()) out.back().list_cut = true;
  return out;
}

Result<models::AzurePullRequest> create_pull_request(const std::string& pat, const Target& t,
                                                     const models::CreateAzurePrInput& in) {
  json body = json::object();
  body["sourceRefName"] = "refs/heads/" + in.source_branch;
  body["targetRefName"] = "refs/heads/" + in.target_branch;
  body["title"] = in.title;
  body["description"] = in.description.value_or("");
  if (in.reviewers) {
    body["reviewers"] = json::array();
    for (const auto& rv : *in.reviewers)
      body["reviewers"].push_back({{"id", rv.id}, {"isRequired", rv.is_required}});
  }
  if (in.work_item_ids) {
    body["workItemRefs"] = json::array();
    for (uint64_t id : *in.work_item_ids)
      body["workItemRefs"].push_back({{"id", std::to_string(id)}});
  }
  Request r;
  r.method = "POST";
  r.url =
      url(t.organization, t.project, "git/repositories/" + segment(t.repo_id) + "/pullrequests");
  r.body = std::move(body);
  auto v = call(pat, r);
  if (!v) return err(v.error());
  return read_pull_request(*v, t.organization, t.project);
}

Result<models::AzurePullRequest> update_pull_request(
    const std::string& pat, const Target& t, uint64_t pr_id,
    const std::optional<std::string>& title, const std::optional<std::string>& description,
    const std::optional<std::vector<uint64_t>>& work_item_ids) {
  json body = json::object();
  if (title) body["title"] = *title;
  if (description) body["description"] = *description;
  Request r;
  r.method = "PATCH";
  r.url = url(t.organization, t.project, pr_path(t, pr_id));
  r.body = std::move(body);
  auto v = call(pat, r);
  if (!v) return err(v.error());
  auto pr = read_pull_request(*v, t.organization, t.project);
  if (!work_item_ids) return pr;
  // The service names the pull request's artifact by ids in its answer; the names the caller
  // used are the fallback.
  std::string artifact = text(*v, "artifactId",
                              "vstfs:///Git/PullRequestId/" + t.project + "%2F" + t.repo_id +
                                  "%2F" + std::to_string(pr_id));
  json link = json::array({{{"op", "add"},
                            {"path", "/relations/-"},
                            {"value",
                             {{"rel", "ArtifactLink"},
                              {"url", artifact},
                              {"attributes", {{"name", "Pull Request"}}}}}}});
  std::string failures;
  for (uint64_t id : *work_item_ids) {
    Request l;
    l.method = "PATCH";
    l.url = url(t.organization, t.project, "wit/workitems/" + std::to_string(id));
    l.body = link;
    l.content_type = "application/json-patch+json";
    auto done = call(pat, l);
    if (!done) {
      std::string cause = done.error();
      if (cause.rfind(kPrefix, 0) == 0) cause.erase(0, std::string(kPrefix).size());
      failures += (failures.empty() ? "" : "; ") + std::to_string(id) + ": " + cause;
    }
  }
  if (!failures.empty())
    return err("Pull request #" + std::to_string(pr_id) +
               " updated, but work items could not be linked: " + failures);
  return pr;
}

std::string merge_strategy(const std::string& asked) {
  if (asked == "squash" || asked == "rebase" || asked == "rebaseMerge") return asked;
  return "noFastForward";
}

Result<models::AzurePullRequest> complete_pull_request(const std::string& pat, const Target& t,
                                                       uint64_t pr_id,
                                                       const std::string& strategy) {
  Request read;
  read.url = url(t.organization, t.project, pr_path(t, pr_id));
  auto current = call(pat, read);
  if (!current) return err(current.error());
  Request r;
  r.method = "PATCH";
  r.url = read.url;
  r.body = json{{"status", "completed"},
                {"lastMergeSourceCommit",
                 {{"commitId", text(at(*current, "lastMergeSourceCommit"), "commitId")}}},
                {"completionOptions", {{"mergeStrategy", merge_strategy(strategy)}}}};
  auto v = call(pat, r);
  if (!v) return err(v.error());
  return read_pull_request(*v, t.organization, t.project);
}

Result<models::AzurePullRequest> abandon_pull_request(const std::string& pat, const Target& t,
                                                      uint64_t pr_id) {
  Request r;
  r.method = "PATCH";
  r.url = url(t.organization, t.project, pr_path(t, pr_id));
  r.body = json{{"status", "abandoned"}};
  auto v = call(pat, r);
  if (!v) return err(v.error());
  return read_pull_request(*v, t.organization, t.project);
}

namespace {
std::string reviewer_url(const Target& t, uint64_t pr_id, const std::string& reviewer_id) {
  return url(t.organization, t.project, pr_path(t, pr_id) + "/reviewers/" + segment(reviewer_id));
}
}  // namespace

Status add_reviewer(const std::string& pat, const Target& t, uint64_t pr_id,
                    const std::string& reviewer_id, bool is_required) {
  Request r;
  r.method = "PUT";
  r.url = reviewer_url(t, pr_id, reviewer_id);
  r.body = json{{"isRequired", is_required}, {"vote", 0}};
  auto v = call(pat, r);
  if (!v) return err(v.error());
  return {};
}

Status remove_reviewer(const std::string& pat, const Target& t, uint64_t pr_id,
                       const std::string& reviewer_id) {
  Request r;
  r.method = "DELETE";
  r.url = reviewer_url(t, pr_id, reviewer_id);
  r.read_json = false;
  r.refusal_text = [](const platform::HttpResponse& resp) {
    return "Failed to remove reviewer: " + cut(resp.body, 500);
  };
  auto v = call(pat, r);
  if (!v) return err(v.error());
  return {};
}

Status update_vote(const std::string& pat, const Target& t, uint64_t pr_id,
                   const std::string& reviewer_id, int32_t vote) {
  Request r;
  r.method = "PUT";
  r.url = reviewer_url(t, pr_id, reviewer_id);
  r.body = json{{"vote", vote}};
  auto v = call(pat, r);
  if (!v) return err(v.error());
  return {};
}

Result<std::vector<models::AzurePrThread>> list_threads(const std::string& pat, const Target& t,
                                                        uint64_t pr_id) {
  Request r;
  r.url = url(t.organization, t.project, pr_path(t, pr_id) + "/threads");
  auto v = call(pat, r);
  if (!v) return err(v.error());
  std::vector<models::AzurePrThread> out;
  if (const json& list = at(*v, "value"); list.is_array())
    for (const auto& x : list) out.push_back(read_thread(x));
  return out;
}

Result<models::AzurePrThread> create_thread(const std::string& pat, const Target& t, uint64_t pr_id,
                                            const models::CreateAzurePrThreadInput& in) {
  json body = {{"comments", json::array({{{"content", in.content}, {"commentType", 1}}})}};
  if (in.status) body["status"] = *in.status;
  Request r;
  r.method = "POST";
  r.url = url(t.organization, t.project, pr_path(t, pr_id) + "/threads");
  r.body = std::move(body);
  auto v = call(pat, r);
  if (!v) return err(v.error());
  return read_thread(*v);
}

Result<models::AzurePrComment> reply_to_thread(const std::string& pat, const Target& t,
                                               uint64_t pr_id, uint64_t thread_id,
                                               const models::ReplyAzurePrThreadInput& in) {
  Request r;
  r.method = "POST";
  r.url = url(t.organization, t.project,
              pr_path(t, pr_id) + "/threads/" + std::to_string(thread_id) + "/comments");
  r.body =
      json{{"content", in.content}, {"parentCommentId", in.parent_comment_id}, {"commentType", 1}};
  auto v = call(pat, r);
  if (!v) return err(v.error());
  return read_comment(*v);
}

Status update_thread_status(const std::string& pat, const Target& t, uint64_t pr_id,
                            uint64_t thread_id, const std::string& status) {
  Request r;
  r.method = "PATCH";
  r.url =
      url(t.organization, t.project, pr_path(t, pr_id) + "/threads/" + std::to_string(thread_id));
  r.body = json{{"status", status}};
  auto v = call(pat, r);
  if (!v) return err(v.error());
  return {};
}

}  // namespace sarovel::services::hosting::azure
