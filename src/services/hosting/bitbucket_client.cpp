#include "services/hosting/bitbucket_client.h"

#include <chrono>
#include <thread>

#include "services/accounts/provider_credentials.h"
#include "services/hosting/provider_urls.h"
#include "services/hosting/request.h"

namespace sarovel::services::hosting {
namespace {

using nlohmann::json;

Exchange exchange_of(const BitbucketClient& c, const char* method, const std::string& path) {
  Exchange e;
  e.method = method;
  e.url = c.api_base + path;
  std::string auth = basic_auth(c.username, c.app_password);
  e.headers = {{"Authorization", auth}, {"Content-Type", "application/json"}};
  e.secrets = {c.app_password, auth.substr(6)};
  return e;
}

template <class T>
Result<T> failed(const Result<json>& v, const ExchangeError& kind) {
  return err((kind.request_error ? "Request error: " : "Bitbucket API error: ") + v.error());
}

Result<BitbucketReply> post(const BitbucketClient& c, const std::string& path, const json* body) {
  Exchange e = exchange_of(c, "POST", path);
  // A body-less POST still says so with a zero length; servers wait for one otherwise.
  e.body = body ? body->dump() : std::string();
  std::vector<platform::HttpHeader> headers;
  BitbucketReply reply;
  e.reply_headers = &headers;
  e.reply_status = &reply.status;
  e.empty_is_null = body == nullptr;
  ExchangeError kind;
  auto v = exchange(e, &kind);
  if (!v) return failed<BitbucketReply>(v, kind);
  reply.value = std::move(*v);
  for (const auto& h : headers) {
    std::string name = h.name;
    for (auto& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (name == "location") reply.location = h.value;
  }
  return reply;
}

const json& at(const json& v, std::initializer_list<const char*> keys) {
  static const json kNull;
  const json* cur = &v;
  for (const char* k : keys) {
    if (!cur->is_object()) return kNull;
    auto it = cur->find(k);
    if (it == cur->end()) return kNull;
    cur = &*it;
  }
  return *cur;
}

std::optional<std::string> opt(const json& v, std::initializer_list<const char*> keys) {
  const json& x = at(v, keys);
  if (!x.is_string()) return std::nullopt;
  return x.get<std::string>();
}
std::string text(const json& v, std::initializer_list<const char*> keys, const char* dflt = "") {
  return opt(v, keys).value_or(dflt);
}
std::optional<uint64_t> opt_whole(const json& v, std::initializer_list<const char*> keys) {
  const json& x = at(v, keys);
  if (x.is_number_unsigned()) return x.get<uint64_t>();
  if (x.is_number_integer() && x.get<int64_t>() >= 0) return uint64_t(x.get<int64_t>());
  return std::nullopt;
}
uint64_t whole(const json& v, std::initializer_list<const char*> keys) {
  return opt_whole(v, keys).value_or(0);
}
bool flag(const json& v, std::initializer_list<const char*> keys) {
  const json& x = at(v, keys);
  return x.is_boolean() && x.get<bool>();
}
// An account's name: nickname, else username.
std::optional<std::string> name_of(const json& account) {
  if (auto n = opt(account, {"nickname"})) return n;
  return opt(account, {"username"});
}

std::optional<std::string> clone_link(const json& v, const char* name) {
  const json& links = at(v, {"links", "clone"});
  if (!links.is_array()) return std::nullopt;
  for (const auto& l : links) {
    const json& n = at(l, {"name"});
    if (!n.is_string() || n.get<std::string>() != name) continue;
    return opt(l, {"href"});
  }
  return std::nullopt;
}

bool is_pull_request(const json& v) { return opt_whole(v, {"id"}).has_value(); }

}  // namespace

BitbucketClient bitbucket_client_new(const std::string& username, const std::string& password) {
  return BitbucketClient{base_url(Provider::Bitbucket) + "/2.0", username, password};
}

Result<BitbucketClient> bitbucket_client_for_profile(const std::string& profile_id) {
  auto creds = accounts::get_bitbucket_credentials(profile_id);
  if (!creds) return creds.take_error();
  return bitbucket_client_new(creds->username, creds->app_password);
}

Result<json> bitbucket_get(const BitbucketClient& c, const std::string& path) {
  Exchange e = exchange_of(c, "GET", path);
  ExchangeError kind;
  auto v = exchange(e, &kind);
  if (!v) return failed<json>(v, kind);
  return v;
}
Result<BitbucketReply> bitbucket_post(const BitbucketClient& c, const std::string& path) {
  return post(c, path, nullptr);
}
Result<BitbucketReply> bitbucket_post_json(const BitbucketClient& c, const std::string& path,
                                           const json& body) {
  return post(c, path, &body);
}
Status bitbucket_delete(const BitbucketClient& c, const std::string& path) {
  Exchange e = exchange_of(c, "DELETE", path);
  e.empty_is_null = true;
  ExchangeError kind;
  auto v = exchange(e, &kind);
  // A success whose body is not JSON is still a success: only the status counts here.
  if (!v && (kind.request_error || kind.text.rfind("Status ", 0) == 0))
    return err((kind.request_error ? "Request error: " : "Bitbucket API error: ") + v.error());
  return {};
}

std::string bitbucket_state_query(std::string_view state) {
  std::string escaped;
  for (char ch : state) {
    if (ch == '"' || ch == '\\') escaped += '\\';
    escaped += ch;
  }
  return "q=state=%22" + percent_encode(escaped) + "%22";
}

models::BitbucketWorkspace read_bitbucket_workspace(const json& v) {
  return {text(v, {"uuid"}), text(v, {"slug"}), text(v, {"name"})};
}

models::BitbucketRepository read_bitbucket_repository(const json& v) {
  models::BitbucketRepository r;
  r.uuid = text(v, {"uuid"});
  r.slug = text(v, {"slug"});
  r.name = text(v, {"name"});
  r.full_name = text(v, {"full_name"});
  r.description = opt(v, {"description"});
  r.web_url = text(v, {"links", "html", "href"});
  r.clone_https = clone_link(v, "https");
  r.clone_ssh = clone_link(v, "ssh");
  r.is_private = flag(v, {"is_private"});
  r.main_branch = opt(v, {"mainbranch", "name"});
  r.updated_on = opt(v, {"updated_on"});
  return r;
}

std::vector<models::BitbucketParticipant> collect_bitbucket_participants(const json& v) {
  std::vector<models::BitbucketParticipant> out;
  if (!v.is_array()) return out;
  for (const auto& e : v)
    out.push_back({name_of(e).value_or(""), text(e, {"display_name"}), flag(e, {"approved"})});
  return out;
}

models::BitbucketPullRequest read_bitbucket_pull_request(const json& v) {
  models::BitbucketPullRequest p;
  p.id = whole(v, {"id"});
  p.title = text(v, {"title"});
  p.description = opt(v, {"description"});
  p.state = text(v, {"state"}, "OPEN");
  p.web_url = text(v, {"links", "html", "href"});
  p.source_branch = text(v, {"source", "branch", "name"});
  p.destination_branch = text(v, {"destination", "branch", "name"});
  p.source_repo_full_name = opt(v, {"source", "repository", "full_name"});
  const json& author = at(v, {"author"});
  p.author_username = name_of(author).value_or("");
  p.author_display_name = text(author, {"display_name"});
  p.author_avatar = opt(author, {"links", "avatar", "href"});
  p.created_on = text(v, {"created_on"});
  p.updated_on = text(v, {"updated_on"});
  p.merge_commit = opt(v, {"merge_commit", "hash"});
  p.close_source_branch = flag(v, {"close_source_branch"});
  p.comment_count = whole(v, {"comment_count"});
  p.task_count = whole(v, {"task_count"});
  p.reviewers = collect_bitbucket_participants(at(v, {"reviewers"}));
  const json& participants = at(v, {"participants"});
  if (participants.is_array()) {
    for (const auto& part : participants) {
      const json& ok = at(part, {"approved"});
      if (!ok.is_boolean() || !ok.get<bool>()) continue;
      std::string who = name_of(at(part, {"user"})).value_or("");
      for (auto& r : p.reviewers)
        if (r.username == who) {
          r.approved = true;
          break;
        }
    }
  }
  return p;
}

models::BitbucketComment read_bitbucket_comment(const json& v) {
  models::BitbucketComment c;
  c.id = whole(v, {"id"});
  c.content_raw = text(v, {"content", "raw"});
  const json& user = at(v, {"user"});
  c.author_username = name_of(user).value_or("");
  c.author_display_name = text(user, {"display_name"});
  c.author_avatar = opt(user, {"links", "avatar", "href"});
  c.created_on = text(v, {"created_on"});
  c.updated_on = opt(v, {"updated_on"});
  c.is_deleted = flag(v, {"deleted"});
  c.parent_id = opt_whole(v, {"parent", "id"});
  return c;
}

models::BitbucketPipeline read_bitbucket_pipeline(const json& v) {
  models::BitbucketPipeline p;
  p.uuid = text(v, {"uuid"});
  p.state_name = text(v, {"state", "name"}, "PENDING");
  p.state_result = opt(v, {"state", "result", "name"});
  p.build_number = whole(v, {"build_number"});
  p.target_ref_name = opt(v, {"target", "ref_name"});
  p.web_url = text(v, {"links", "html", "href"});
  p.created_on = text(v, {"created_on"});
  p.completed_on = opt(v, {"completed_on"});
  p.duration_in_seconds = opt_whole(v, {"duration_in_seconds"});
  return p;
}

models::BitbucketPipelineStep read_bitbucket_pipeline_step(const json& v) {
  models::BitbucketPipelineStep s;
  s.uuid = text(v, {"uuid"});
  s.name = opt(v, {"name"});
  s.state_name = text(v, {"state", "name"}, "PENDING");
  s.state_result = opt(v, {"state", "result", "name"});
  s.started_on = opt(v, {"started_on"});
  s.completed_on = opt(v, {"completed_on"});
  s.duration_in_seconds = opt_whole(v, {"duration_in_seconds"});
  return s;
}

models::BitbucketIssue read_bitbucket_issue(const json& v) {
  models::BitbucketIssue i;
  i.id = whole(v, {"id"});
  i.title = text(v, {"title"});
  i.content = opt(v, {"content", "raw"});
  i.state = text(v, {"state"}, "new");
  i.priority = opt(v, {"priority"});
  i.kind = opt(v, {"kind"});
  i.reporter_username = name_of(at(v, {"reporter"}));
  i.reporter_display_name = opt(v, {"reporter", "display_name"});
  i.created_on = text(v, {"created_on"});
  i.updated_on = text(v, {"updated_on"});
  i.web_url = text(v, {"links", "html", "href"});
  return i;
}

std::vector<json> bitbucket_values(const json& v) {
  const json& values = at(v, {"values"});
  if (!values.is_array()) return {};
  return std::vector<json>(values.begin(), values.end());
}

Result<std::vector<models::BitbucketPipelineStep>> bitbucket_list_pipeline_steps(
    const BitbucketClient& c, const std::string& workspace, const std::string& slug,
    const std::string& pipeline_uuid) {
  auto v =
      bitbucket_get(c, "/repositories/" + percent_encode(workspace) + "/" + percent_encode(slug) +
                           "/pipelines/" + percent_encode(pipeline_uuid) + "/steps/");
  if (!v) return v.take_error();
  std::vector<models::BitbucketPipelineStep> out;
  for (const auto& s : bitbucket_values(*v)) out.push_back(read_bitbucket_pipeline_step(s));
  return out;
}

Result<models::BitbucketPullRequest> bitbucket_pr_action(const BitbucketClient& c,
                                                         const std::string& pr_path, bool merge,
                                                         const json& body) {
  auto r = merge ? bitbucket_post_json(c, pr_path + "/merge", body)
                 : bitbucket_post(c, pr_path + "/decline");
  if (!r) return r.take_error();
  if (r->status != 202 && is_pull_request(r->value)) return read_bitbucket_pull_request(r->value);
  // A task to wait on, only when it is on the API's own origin: the credentials go nowhere else.
  if (r->location && r->location->rfind(c.api_base + "/", 0) == 0) {
    std::string task = r->location->substr(c.api_base.size());
    for (int i = 0; i < 8; ++i) {
      auto t = bitbucket_get(c, task);
      if (!t || text(*t, {"task_status"}) != "PENDING") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  auto now = bitbucket_get(c, pr_path);
  if (!now) return now.take_error();
  auto pr = read_bitbucket_pull_request(*now);
  if (merge && pr.state == "OPEN")
    return err("The merge of pull request #" + std::to_string(pr.id) +
               " is still running on Bitbucket; refresh it in a moment.");
  return pr;
}

}  // namespace sarovel::services::hosting
