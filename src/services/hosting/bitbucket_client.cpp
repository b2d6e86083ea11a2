#include "services/hosting/bitbucket_client.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "services/accounts/provider_credentials.h"
#include "services/hosting/json_members.h"
#include "services/hosting/provider_urls.h"
#include "services/hosting/request.h"

namespace sarovel::services::hosting {
namespace {

using nlohmann::json;

// Bitbucket's refusal of a token that lacks a scope the request needs, in words: which scopes
// it lacks. Its body is an error whose detail names the scopes required and those granted.
std::optional<std::string> missing_scopes_text(const platform::HttpResponse& r) {
  if (r.status != 403) return std::nullopt;
  json v = json::parse(r.body, nullptr, false);
  const json& required = at(v, {"error", "detail", "required"});
  if (!required.is_array()) return std::nullopt;
  const json& granted = at(v, {"error", "detail", "granted"});
  std::vector<std::string> missing;
  for (const auto& scope : required) {
    if (!scope.is_string()) continue;
    bool has = false;
    if (granted.is_array())
      for (const auto& g : granted) has = has || g == scope;
    if (!has && missing.size() < 20) missing.push_back(cut(scope.get<std::string>(), 100));
  }
  if (missing.empty()) return std::nullopt;
  std::string list;
  for (std::size_t i = 0; i < missing.size(); ++i)
    list += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
  return "Status 403 Forbidden: the token lacks the " +
         std::string(missing.size() == 1 ? "scope " : "scopes ") + list +
         ". Create an API token with every scope the Bitbucket account form lists.";
}

Exchange exchange_of(const BitbucketClient& c, const char* method, const std::string& path) {
  Exchange e;
  e.method = method;
  e.url = c.api_base + path;
  std::string auth = basic_auth(c.username, c.app_password);
  e.headers = {{"Authorization", auth}, {"Content-Type", "application/json"}};
  e.secrets = {c.app_password, auth.substr(6)};
  e.refusal_text = [](const platform::HttpResponse& r) {
    if (auto words = missing_scopes_text(r)) return *words;
    return status_text(r, 500);
  };
  return e;
}

template <class T>
Result<T> failed(const Result<json>& v, const ExchangeError& kind) {
  return err((kind.request_error ? "Request error: " : "Bitbucket API error: ") + v.error());
}

// `empty_ok`: an empty success reads as null (a body-less POST, or a merge, which Bitbucket may
// accept with a 202 that carries nothing but a Location).
Result<BitbucketReply> post(const BitbucketClient& c, const std::string& path, const json* body,
                            bool empty_ok) {
  Exchange e = exchange_of(c, "POST", path);
  // A body-less POST still says so with a zero length; servers wait for one otherwise.
  e.body = body ? body->dump() : std::string();
  std::vector<platform::HttpHeader> headers;
  BitbucketReply reply;
  e.reply_headers = &headers;
  e.reply_status = &reply.status;
  e.empty_is_null = empty_ok;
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

// An account's name: nickname, else username.
std::optional<std::string> name_of(const json& account) {
  if (auto n = opt_text(account, {"nickname"})) return n;
  return opt_text(account, {"username"});
}

std::optional<std::string> clone_link(const json& v, const char* name) {
  const json& links = at(v, {"links", "clone"});
  if (!links.is_array()) return std::nullopt;
  for (const auto& l : links) {
    const json& n = at(l, {"name"});
    if (!n.is_string() || n.get<std::string>() != name) continue;
    return opt_text(l, {"href"});
  }
  return std::nullopt;
}

bool is_pull_request(const json& v) { return opt_id(at(v, {"id"})).has_value(); }

// Pages a list may take before the walk gives up on it; the bound of elements needs ten of
// Bitbucket's largest pages, and a page that brings nothing ends it.
constexpr std::size_t kMaxPages = 100;

// Milliseconds since the epoch of one of Bitbucket's times, "2026-01-02T03:04:05.678901+00:00"
// or with "Z"; none for any other text.
std::optional<int64_t> epoch_ms(const std::string& t) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used) != 6 ||
      used != 19)
    return std::nullopt;
  std::size_t at = 19;
  int64_t ms = 0;
  if (at < t.size() && t[at] == '.') {
    int64_t scale = 100;
    for (++at; at < t.size() && std::isdigit(static_cast<unsigned char>(t[at])); ++at, scale /= 10)
      ms += (t[at] - '0') * scale;
  }
  int64_t offset_min = 0;
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    ++at;
  } else if (at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && t[at + 3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(t.c_str() + at + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    offset_min = (oh * 60 + om) * (t[at] == '+' ? 1 : -1);
    at += 6;
  }
  if (at != t.size() || mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  // Days from 1970-01-01 of a date of the proleptic Gregorian calendar.
  int64_t yy = y - (mo <= 2 ? 1 : 0);
  int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  int64_t yoe = yy - era * 400;
  int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  return ((days * 24 + h) * 60 + mi - offset_min) * 60000 + int64_t(sec) * 1000 + ms;
}

// A step's label when Bitbucket gives it no name: its first script command, else its image.
std::optional<std::string> step_label(const json& v) {
  if (auto n = opt_text(v, {"name"})) return n;
  const json& script = at(v, {"script_commands"});
  if (script.is_array())
    for (const auto& cmd : script)
      if (auto n = opt_text(cmd, {"name"}); n && !n->empty()) return n;
  auto image = opt_text(v, {"image", "name"});
  if (image && !image->empty()) return image;
  return std::nullopt;
}

// Whole seconds from one of a record's times to another, rounded; none when either is missing.
std::optional<uint64_t> seconds_between(const json& v, const char* from_key, const char* to_key) {
  auto started = opt_text(v, {from_key});
  auto completed = opt_text(v, {to_key});
  if (!started || !completed) return std::nullopt;
  auto from = epoch_ms(*started);
  auto to = epoch_ms(*completed);
  if (!from || !to || *to < *from) return std::nullopt;
  return uint64_t((*to - *from + 500) / 1000);
}

// Seconds from the step's start to its end, when Bitbucket does not count them itself.
std::optional<uint64_t> step_seconds(const json& v) {
  if (auto s = opt_id(at(v, {"duration_in_seconds"}))) return s;
  return seconds_between(v, "started_on", "completed_on");
}

// A pipeline's duration: the build seconds Bitbucket counted, else from its creation to its end.
std::optional<uint64_t> pipeline_seconds(const json& v) {
  if (auto s = opt_id(at(v, {"build_seconds_used"}))) return s;
  return seconds_between(v, "created_on", "completed_on");
}

// The pipeline's page on the web: under its repository's web address, by build number.
std::string pipeline_link(const json& v, uint64_t build_number) {
  std::string repo = text(v, {"repository", "links", "html", "href"});
  while (!repo.empty() && repo.back() == '/') repo.pop_back();
  if (repo.empty() || build_number == 0) return "";
  return repo + "/pipelines/results/" + std::to_string(build_number);
}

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
  return post(c, path, nullptr, true);
}
Result<BitbucketReply> bitbucket_post_json(const BitbucketClient& c, const std::string& path,
                                           const json& body) {
  return post(c, path, &body, false);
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

Result<BitbucketPages> bitbucket_get_pages(const BitbucketClient& c, const std::string& path,
                                           std::size_t limit) {
  BitbucketPages out;
  std::string next = path;
  for (std::size_t pages = 1;; ++pages) {
    auto v = bitbucket_get(c, next);
    if (!v) return v.take_error();
    auto values = bitbucket_values(*v);
    for (auto& x : values) {
      if (out.values.size() == limit) {
        out.cut = true;
        return out;
      }
      out.values.push_back(std::move(x));
    }
    auto link = opt_text(*v, {"next"});
    // A page that brings nothing ends the list, whatever it names after it.
    if (!link || values.empty()) return out;
    if (out.values.size() == limit || pages == kMaxPages) {
      out.cut = true;
      return out;
    }
    if (link->rfind(c.api_base + "/", 0) != 0)
      return err("Bitbucket API error: the next page " + *link + " is not under " + c.api_base);
    next = link->substr(c.api_base.size());
  }
}

Result<BitbucketPages> bitbucket_member_repositories(const BitbucketClient& c, std::size_t limit) {
  auto spaces = bitbucket_get_pages(c, "/user/workspaces?pagelen=100");
  if (!spaces) return spaces.take_error();
  BitbucketPages out;
  out.cut = spaces->cut;
  for (const auto& access : spaces->values) {
    auto ws = read_bitbucket_workspace(access);
    const std::string& id = ws.slug.empty() ? ws.uuid : ws.slug;
    if (id.empty()) continue;
    // Workspaces left unread may hold more.
    if (out.values.size() == limit) {
      out.cut = true;
      break;
    }
    auto repos =
        bitbucket_get_pages(c, "/repositories/" + percent_encode(id) + "?role=member&pagelen=100",
                            limit - out.values.size());
    if (!repos) return repos.take_error();
    for (auto& r : repos->values) out.values.push_back(std::move(r));
    if (repos->cut) {
      out.cut = true;
      break;
    }
  }
  return out;
}

models::BitbucketWorkspace read_bitbucket_workspace(const json& v) {
  const json& inner = at(v, {"workspace"});
  const json& w = inner.is_object() ? inner : v;
  models::BitbucketWorkspace out;
  out.uuid = text(w, {"uuid"});
  out.slug = text(w, {"slug"});
  // A workspace as a member sees it may carry no name: its slug is what Bitbucket shows then.
  out.name = text(w, {"name"});
  if (out.name.empty()) out.name = text(v, {"name"});
  if (out.name.empty()) out.name = out.slug;
  return out;
}

models::BitbucketRepository read_bitbucket_repository(const json& v) {
  models::BitbucketRepository r;
  r.uuid = text(v, {"uuid"});
  r.slug = text(v, {"slug"});
  r.name = text(v, {"name"});
  r.full_name = text(v, {"full_name"});
  r.description = opt_text(v, {"description"});
  r.web_url = text(v, {"links", "html", "href"});
  r.clone_https = clone_link(v, "https");
  r.clone_ssh = clone_link(v, "ssh");
  r.is_private = flag(v, {"is_private"});
  r.main_branch = opt_text(v, {"mainbranch", "name"});
  r.updated_on = opt_text(v, {"updated_on"});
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
  p.id = id_of(v, {"id"});
  p.title = text(v, {"title"});
  p.description = opt_text(v, {"summary", "raw"});
  if (!p.description) p.description = opt_text(v, {"description"});
  p.state = text(v, {"state"}, "OPEN");
  p.web_url = text(v, {"links", "html", "href"});
  p.source_branch = text(v, {"source", "branch", "name"});
  p.destination_branch = text(v, {"destination", "branch", "name"});
  p.source_repo_full_name = opt_text(v, {"source", "repository", "full_name"});
  const json& author = at(v, {"author"});
  p.author_username = name_of(author).value_or("");
  p.author_display_name = text(author, {"display_name"});
  p.author_avatar = opt_text(author, {"links", "avatar", "href"});
  p.created_on = text(v, {"created_on"});
  p.updated_on = text(v, {"updated_on"});
  p.merge_commit = opt_text(v, {"merge_commit", "hash"});
  p.close_source_branch = flag(v, {"close_source_branch"});
  p.comment_count = id_of(v, {"comment_count"});
  p.task_count = id_of(v, {"task_count"});
  const json& reviewers = at(v, {"reviewers"});
  p.reviewers = collect_bitbucket_participants(reviewers);
  const json& participants = at(v, {"participants"});
  if (participants.is_array()) {
    for (const auto& part : participants) {
      const json& ok = at(part, {"approved"});
      if (!ok.is_boolean() || !ok.get<bool>()) continue;
      const json& user = at(part, {"user"});
      std::string who = name_of(user).value_or("");
      std::string uuid = text(user, {"uuid"});
      // Nicknames need not be unique; the uuid says who it is where both sides have one.
      for (std::size_t i = 0; i < p.reviewers.size(); ++i) {
        std::string reviewer_uuid = text(reviewers[i], {"uuid"});
        bool same = !uuid.empty() && !reviewer_uuid.empty() ? uuid == reviewer_uuid
                                                            : p.reviewers[i].username == who;
        if (same) {
          p.reviewers[i].approved = true;
          break;
        }
      }
    }
  }
  return p;
}

models::BitbucketComment read_bitbucket_comment(const json& v) {
  models::BitbucketComment c;
  c.id = id_of(v, {"id"});
  c.content_raw = text(v, {"content", "raw"});
  const json& user = at(v, {"user"});
  c.author_username = name_of(user).value_or("");
  c.author_display_name = text(user, {"display_name"});
  c.author_avatar = opt_text(user, {"links", "avatar", "href"});
  c.created_on = text(v, {"created_on"});
  c.updated_on = opt_text(v, {"updated_on"});
  c.is_deleted = flag(v, {"deleted"});
  c.parent_id = opt_id(at(v, {"parent", "id"}));
  return c;
}

models::BitbucketPipeline read_bitbucket_pipeline(const json& v) {
  models::BitbucketPipeline p;
  p.uuid = text(v, {"uuid"});
  p.state_name = text(v, {"state", "name"}, "PENDING");
  p.state_result = opt_text(v, {"state", "result", "name"});
  p.build_number = id_of(v, {"build_number"});
  p.target_ref_name = opt_text(v, {"target", "ref_name"});
  p.web_url = pipeline_link(v, p.build_number);
  p.created_on = text(v, {"created_on"});
  p.completed_on = opt_text(v, {"completed_on"});
  p.duration_in_seconds = pipeline_seconds(v);
  return p;
}

models::BitbucketPipelineStep read_bitbucket_pipeline_step(const json& v) {
  models::BitbucketPipelineStep s;
  s.uuid = text(v, {"uuid"});
  s.name = step_label(v);
  s.state_name = text(v, {"state", "name"}, "PENDING");
  s.state_result = opt_text(v, {"state", "result", "name"});
  s.started_on = opt_text(v, {"started_on"});
  s.completed_on = opt_text(v, {"completed_on"});
  s.duration_in_seconds = step_seconds(v);
  return s;
}

models::BitbucketIssue read_bitbucket_issue(const json& v) {
  models::BitbucketIssue i;
  i.id = id_of(v, {"id"});
  i.title = text(v, {"title"});
  i.content = opt_text(v, {"content", "raw"});
  i.state = text(v, {"state"}, "new");
  i.priority = opt_text(v, {"priority"});
  i.kind = opt_text(v, {"kind"});
  i.reporter_username = name_of(at(v, {"reporter"}));
  i.reporter_display_name = opt_text(v, {"reporter", "display_name"});
  i.created_on = text(v, {"created_on"});
  i.updated_on = text(v, {"updated_on"});
  i.web_url = text(v, {"links", "html", "href"});
  return i;
}

Result<json> bitbucket_reviewer(const std::string& reviewer) {
  bool uuid = reviewer.size() >= 3 && reviewer.front() == '{' && reviewer.back() == '}' &&
              reviewer.find_first_of("{}", 1) == reviewer.size() - 1;
  // User names left Bitbucket's API: a reviewer sent by one is refused, or worse, dropped.
  if (!uuid)
    return err("Bitbucket takes a reviewer by the account's UUID in braces ({…}); \"" +
               cut(reviewer, 100) + "\" is not one.");
  return json{{"uuid", reviewer}};
}

std::vector<json> bitbucket_values(const json& v) {
  const json& values = at(v, {"values"});
  if (!values.is_array()) return {};
  return std::vector<json>(values.begin(), values.end());
}

Result<std::vector<models::BitbucketPipelineStep>> bitbucket_list_pipeline_steps(
    const BitbucketClient& c, const std::string& workspace, const std::string& slug,
    const std::string& pipeline_uuid) {
  auto v = bitbucket_get_pages(c, "/repositories/" + percent_encode(workspace) + "/" +
                                      percent_encode(slug) + "/pipelines/" +
                                      percent_encode(pipeline_uuid) + "/steps");
  if (!v) return v.take_error();
  std::vector<models::BitbucketPipelineStep> out;
  for (const auto& s : v->values) out.push_back(read_bitbucket_pipeline_step(s));
  return out;
}

Result<models::BitbucketPullRequest> bitbucket_pr_action(const BitbucketClient& c,
                                                         const std::string& pr_path, bool merge,
                                                         const json& body) {
  auto r =
      merge ? post(c, pr_path + "/merge", &body, true) : bitbucket_post(c, pr_path + "/decline");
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
