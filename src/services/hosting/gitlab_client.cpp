#include "services/hosting/gitlab_client.h"

#include <set>

#include "services/accounts/provider_credentials.h"
#include "services/hosting/json_members.h"
#include "services/hosting/provider_urls.h"
#include "services/hosting/request.h"

namespace sarovel::services::hosting {
namespace {

using nlohmann::json;
using platform::HttpHeader;

// Pages one list may take; the bound of items needs ten of GitLab's largest pages.
constexpr std::size_t kMaxPages = 100;

Result<json> send(const GitlabClient& c, const char* method, const std::string& path,
                  const json* body, std::vector<HttpHeader>* reply_headers = nullptr) {
  Exchange e;
  e.method = method;
  e.url = c.base_url + "/api/v4" + path;
  e.headers = {{"PRIVATE-TOKEN", header_safe(c.token)}, {"content-type", "application/json"}};
  if (body) e.body = body->dump();
  e.secrets = {c.token};
  e.reply_headers = reply_headers;
  ExchangeError kind;
  auto v = exchange(e, &kind);
  if (!v) return err((kind.request_error ? "Request error: " : "GitLab API error: ") + v.error());
  return v;
}

Result<std::vector<json>> as_list(Result<json> v) {
  if (!v) return v.take_error();
  if (!v->is_array())
    return err("GitLab API error: Invalid JSON (expected an array, found " +
               std::string(v->type_name()) + "): " + v->dump().substr(0, 200));
  return std::vector<json>(v->begin(), v->end());
}

// The request path of the page after this one: its number from X-Next-Page put on `path`, or the
// Link address taken back to a path under "{base}/api/v4". None on the last page.
Result<std::optional<std::string>> next_page(const GitlabClient& c, const std::string& path,
                                             const std::vector<HttpHeader>& headers) {
  if (auto n = header_in(headers, "x-next-page"); n && !n->empty()) {
    // Only a page number is taken from this header, never an address.
    bool digits = n->size() < 10;
    for (char ch : *n) digits = digits && ch >= '0' && ch <= '9';
    if (!digits) return std::optional<std::string>();
    return std::optional<std::string>(path + (path.find('?') == std::string::npos ? "?" : "&") +
                                      "page=" + *n);
  }
  auto link = header_in(headers, "link");
  if (!link) return std::optional<std::string>();
  auto next = next_link(*link);
  if (!next) return std::optional<std::string>();
  const std::string root = c.base_url + "/api/v4";
  const std::string root_path = root.substr(origin_of(root).size());
  const std::string origin = origin_of(*next);
  if (origin.empty() || origin != origin_of(root) ||
      next->compare(origin.size(), root_path.size() + 1, root_path + "/") != 0)
    return err("GitLab API error: the next page is not on this server: " + next->substr(0, 200));
  return std::optional<std::string>(next->substr(origin.size() + root_path.size()));
}

// "major.minor" at the start of a version text ("17.11.2-ee", "15.2-pre").
std::optional<std::pair<int, int>> major_minor(const std::string& version) {
  int major = 0, minor = 0;
  std::size_t i = 0;
  auto number = [&](int& into) {
    std::size_t start = i;
    while (i < version.size() && i - start < 6 && version[i] >= '0' && version[i] <= '9')
      into = into * 10 + (version[i++] - '0');
    return i > start;
  };
  if (!number(major) || i >= version.size() || version[i++] != '.' || !number(minor))
    return std::nullopt;
  return std::make_pair(major, minor);
}

std::vector<std::string> labels_at(const json& v) {
  std::vector<std::string> out;
  const json& x = at(v, "labels");
  if (!x.is_array()) return out;
  for (const auto& l : x)
    if (l.is_string()) out.push_back(l.get<std::string>());
  return out;
}

}  // namespace

GitlabClient gitlab_client_new(const std::string& token, const std::optional<std::string>& base) {
  std::string url = base ? *base : base_url(Provider::Gitlab);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return GitlabClient{std::move(url), token};
}

Result<GitlabClient> gitlab_client_for_profile(db::Database& db, const std::string& profile_id) {
  auto creds = accounts::gitlab_credentials_for_profile(db, profile_id);
  if (!creds) return creds.take_error();
  return gitlab_client_new(creds->token, creds->base_url);
}

Result<json> gitlab_get(const GitlabClient& c, const std::string& path) {
  return send(c, "GET", path, nullptr);
}
Result<std::vector<json>> gitlab_get_list(const GitlabClient& c, const std::string& path) {
  return as_list(send(c, "GET", path, nullptr));
}
Result<GitlabListed> gitlab_get_all(const GitlabClient& c, const std::string& path,
                                    std::size_t limit) {
  GitlabListed out;
  std::string current = path;
  // Pages already asked for: a server that names one of them again (a repeated X-Next-Page)
  // would be read forever, so that ends the walk, as does the bound of pages.
  std::set<std::string> asked = {path};
  for (;;) {
    std::vector<HttpHeader> headers;
    auto list = as_list(send(c, "GET", current, nullptr, &headers));
    if (!list) return list.take_error();
    for (auto& item : *list) out.items.push_back(std::move(item));
    auto next = next_page(c, path, headers);
    if (!next) return next.take_error();
    if (out.items.size() >= limit) {
      out.cut = out.items.size() > limit || next->has_value();
      out.items.resize(limit);
      return out;
    }
    // An empty page ends the list even when the server names another.
    if (!*next || list->empty()) return out;
    if (asked.size() >= kMaxPages || !asked.insert(**next).second) {
      out.cut = true;
      return out;
    }
    current = std::move(**next);
  }
}

std::optional<bool> gitlab_knows_auto_merge(const GitlabClient& c) {
  // The metadata answer came with GitLab 15.2; the version answer, its older twin, is older.
  for (const char* path : {"/metadata", "/version"}) {
    auto v = send(c, "GET", path, nullptr);
    if (!v) continue;
    auto version = major_minor(text(*v, "version"));
    if (!version) return std::nullopt;
    return *version >= std::make_pair(17, 11);
  }
  return std::nullopt;
}

Result<json> gitlab_put(const GitlabClient& c, const std::string& path, const json& body) {
  return send(c, "PUT", path, &body);
}
Result<json> gitlab_post(const GitlabClient& c, const std::string& path, const json& body) {
  return send(c, "POST", path, &body);
}

models::GitlabProject parse_gitlab_project(const json& v) {
  models::GitlabProject p;
  p.id = id_of(v, "id");
  p.name = text(v, "name");
  p.path_with_namespace = text(v, "path_with_namespace");
  p.description = opt_text(v, "description");
  p.web_url = text(v, "web_url");
  p.ssh_url_to_repo = opt_text(v, "ssh_url_to_repo");
  p.http_url_to_repo = opt_text(v, "http_url_to_repo");
  p.default_branch = opt_text(v, "default_branch");
  p.visibility = opt_text(v, "visibility");
  p.last_activity_at = opt_text(v, "last_activity_at");
  return p;
}

namespace {

// The merge status in the words of the older `merge_status` (whether git can merge the
// branches), read from `detailed_merge_status` where the server sends it.
std::optional<std::string> merge_status_of(const json& v) {
  auto detailed = opt_text(v, "detailed_merge_status");
  if (!detailed) return opt_text(v, "merge_status");
  if (*detailed == "unchecked" || *detailed == "checking" || *detailed == "preparing")
    return detailed;
  if (*detailed == "conflict" || flag(v, "has_conflicts")) return "cannot_be_merged";
  return "can_be_merged";
}

}  // namespace

models::GitlabMergeRequest parse_gitlab_merge_request(const json& v) {
  models::GitlabMergeRequest m;
  m.id = id_of(v, "id");
  m.iid = id_of(v, "iid");
  m.title = text(v, "title");
  m.description = opt_text(v, "description");
  m.state = text(v, "state", "opened");
  m.draft = flag(v, "draft") || flag(v, "work_in_progress");
  m.web_url = text(v, "web_url");
  m.source_branch = text(v, "source_branch");
  m.target_branch = text(v, "target_branch");
  const json& author = at(v, "author");
  m.author_username = text(author, "username");
  m.author_name = text(author, "name");
  m.author_avatar = opt_text(author, "avatar_url");
  m.created_at = text(v, "created_at");
  m.updated_at = text(v, "updated_at");
  m.merged_at = opt_text(v, "merged_at");
  m.merge_status = merge_status_of(v);
  m.has_conflicts = flag(v, "has_conflicts");
  m.labels = labels_at(v);
  m.user_notes_count = id_of(v, "user_notes_count");
  m.pipeline_status = opt_text(at(v, "head_pipeline"), "status");
  if (!m.pipeline_status) m.pipeline_status = opt_text(at(v, "pipeline"), "status");
  m.sha = opt_text(v, "sha");
  return m;
}

models::GitlabNote parse_gitlab_note(const json& v) {
  models::GitlabNote n;
  n.id = id_of(v, "id");
  n.body = text(v, "body");
  const json& author = at(v, "author");
  n.author_username = text(author, "username");
  n.author_name = text(author, "name");
  n.author_avatar = opt_text(author, "avatar_url");
  n.created_at = text(v, "created_at");
  n.updated_at = opt_text(v, "updated_at");
  n.system = flag(v, "system");
  n.noteable_type = opt_text(v, "noteable_type");
  return n;
}

models::GitlabIssue parse_gitlab_issue(const json& v) {
  models::GitlabIssue i;
  i.id = id_of(v, "id");
  i.iid = id_of(v, "iid");
  i.title = text(v, "title");
  i.description = opt_text(v, "description");
  i.state = text(v, "state", "opened");
  const json& author = at(v, "author");
  i.author_username = text(author, "username");
  i.author_avatar = opt_text(author, "avatar_url");
  i.labels = labels_at(v);
  i.created_at = text(v, "created_at");
  i.updated_at = text(v, "updated_at");
  i.web_url = text(v, "web_url");
  i.user_notes_count = id_of(v, "user_notes_count");
  return i;
}

models::GitlabPipeline parse_gitlab_pipeline(const json& v) {
  models::GitlabPipeline p;
  p.id = id_of(v, "id");
  p.status = text(v, "status", "unknown");
  p.ref_name = text(v, "ref");
  p.sha = text(v, "sha");
  p.web_url = text(v, "web_url");
  p.created_at = text(v, "created_at");
  p.updated_at = opt_text(v, "updated_at");
  p.source = opt_text(v, "source");
  return p;
}

models::GitlabJob parse_gitlab_job(const json& v) {
  models::GitlabJob j;
  j.id = id_of(v, "id");
  j.name = text(v, "name");
  j.stage = text(v, "stage");
  j.status = text(v, "status", "unknown");
  j.web_url = opt_text(v, "web_url");
  j.created_at = text(v, "created_at");
  j.started_at = opt_text(v, "started_at");
  j.finished_at = opt_text(v, "finished_at");
  const json& d = at(v, "duration");
  if (d.is_number()) j.duration = d.get<double>();
  j.allow_failure = flag(v, "allow_failure");
  return j;
}

Result<std::vector<models::GitlabJob>> gitlab_fetch_pipeline_jobs(const GitlabClient& c,
                                                                  uint64_t project_id,
                                                                  uint64_t pipeline_id) {
  auto listed = gitlab_get_all(c, "/projects/" + std::to_string(project_id) + "/pipelines/" +
                                      std::to_string(pipeline_id) +
                                      "/jobs?per_page=" + std::to_string(kGitlabPageSize));
  if (!listed) return listed.take_error();
  std::vector<models::GitlabJob> jobs;
  for (const auto& j : listed->items) jobs.push_back(parse_gitlab_job(j));
  if (listed->cut && !jobs.empty()) jobs.back().list_cut = true;
  return jobs;
}

}  // namespace sarovel::services::hosting
