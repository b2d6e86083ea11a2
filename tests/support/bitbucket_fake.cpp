#include "support/bitbucket_fake.h"

#include <algorithm>
#include <thread>

#include "services/hosting/request.h"
#include "support/fake_requests.h"

namespace sarovel::test {
namespace {

using nlohmann::json;
using Reply = BitbucketFake::Reply;

const char* kNow = "2026-12-31T12:00:00.000000+00:00";

json account(const std::string& nick, const std::string& name) {
  return {{"type", "user"},
          {"account_id", "557058:" + nick},
          {"uuid", "{" + nick + "-uuid}"},
          {"nickname", nick},
          {"display_name", name},
          {"links",
           {{"avatar", {{"href", "https://avatar.example/" + nick + ".png"}}},
            {"html", {{"href", "https://bitbucket.org/%7B" + nick + "%7D/"}}}}}};
}

Reply json_reply(int status, const json& v) { return Reply{status, v.dump(), {}, {}}; }
Reply error(int status, const std::string& text) {
  return json_reply(status, json{{"type", "error"}, {"error", {{"message", text}}}});
}

// One page with Bitbucket's paging members. "next" is the same address on this server with the
// request's own query and the following page number, as Bitbucket writes it.
Reply page_of(const std::vector<json>& all, const httplib::Request& req, const std::string& url) {
  int pagelen = req.has_param("pagelen") ? std::stoi(req.get_param_value("pagelen")) : 10;
  int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
  if (pagelen <= 0) pagelen = 10;
  if (pagelen > 100) return error(400, "Invalid pagelen");
  json values = json::array();
  std::size_t from = std::size_t(std::max(page, 1) - 1) * pagelen;
  for (std::size_t i = from; i < all.size() && i < from + pagelen; ++i) values.push_back(all[i]);
  json out = {{"pagelen", pagelen}, {"size", all.size()}, {"page", page}, {"values", values}};
  if (from + pagelen < all.size()) {
    std::string query;
    auto q = req.target.find('?');
    std::string raw = q == std::string::npos ? "" : req.target.substr(q + 1);
    for (std::size_t at = 0; at < raw.size();) {
      auto amp = raw.find('&', at);
      if (amp == std::string::npos) amp = raw.size();
      std::string part = raw.substr(at, amp - at);
      if (!part.empty() && part.rfind("page=", 0) != 0) query += part + "&";
      at = amp + 1;
    }
    out["next"] = url + "?" + query + "page=" + std::to_string(page + 1);
  }
  return json_reply(200, out);
}

// The scope of an API token that a request needs, as Bitbucket's description scopes its
// endpoints; "" for those it does not scope.
std::string scope_of(const std::string& method, const std::vector<std::string>& seg) {
  const auto n = seg.size();
  const bool read = method == "GET";
  if (n == 1 && seg[0] == "user") return "read:user:bitbucket";
  if (n == 2 && seg[0] == "user" && seg[1] == "workspaces") return "read:workspace:bitbucket";
  if (n == 0 || seg[0] != "repositories") return "";
  if (n <= 3) return read ? "read:repository:bitbucket" : "write:repository:bitbucket";
  if (seg[3] == "pullrequests")
    return read ? "read:pullrequest:bitbucket" : "write:pullrequest:bitbucket";
  if (seg[3] == "pipelines") return read ? "read:pipeline:bitbucket" : "write:pipeline:bitbucket";
  if (seg[3] == "issues") return read ? "read:issue:bitbucket" : "write:issue:bitbucket";
  return read ? "read:repository:bitbucket" : "write:repository:bitbucket";
}

// A pull request's text as the published schema holds it: under "summary", rendered from "raw".
// A document shaped with "description" is moved there.
void as_summary(json& pr) {
  auto it = pr.find("description");
  if (it == pr.end()) return;
  json raw = *it;
  pr.erase(it);
  if (raw.is_string())
    pr["summary"] = {{"type", "rendered"}, {"raw", raw}, {"markup", "markdown"}, {"html", ""}};
  else
    pr["summary"] = raw;  // a test's own odd value stays where the reader looks
}

// The account a "{nick-uuid}" names, as the fake's documents spell their accounts' uuids.
std::optional<json> account_of_uuid(const std::string& uuid) {
  const std::string tail = "-uuid}";
  if (uuid.size() <= tail.size() + 1 || uuid.front() != '{' ||
      uuid.compare(uuid.size() - tail.size(), tail.size(), tail) != 0)
    return std::nullopt;
  std::string nick = uuid.substr(1, uuid.size() - tail.size() - 1);
  return account(nick, nick);
}

}  // namespace

BitbucketFake::BitbucketFake(std::string user, std::string password)
    : auth_(services::hosting::basic_auth(user, password)),
      server_({.unrecorded = [this](const httplib::Request& req) {
        return control_ && req.path.rfind("/__control/", 0) == 0;
      }}) {
  server_.answer_all([this](const httplib::Request& req, httplib::Response& res) { handle(req, res); },
                     {"GET", "POST", "PUT", "DELETE"});
  add_repo("team", "app");
}

void BitbucketFake::add_repo(const std::string& workspace, const std::string& slug) {
  std::lock_guard lock(mu_);
  std::string full = workspace + "/" + slug;
  // A repository's workspace is a base record, which carries no name.
  repos_.push_back(
      {{"type", "repository"},
       {"uuid", "{repo-" + std::to_string(++next_id_) + "}"},
       {"slug", slug},
       {"name", slug},
       {"full_name", full},
       {"description", ""},
       {"is_private", true},
       {"mainbranch", {{"type", "branch"}, {"name", "main"}}},
       {"updated_on", kNow},
       {"workspace",
        {{"type", "workspace_base"}, {"slug", workspace}, {"uuid", "{ws-" + workspace + "}"}}},
       {"links",
        {{"html", {{"href", "https://bitbucket.org/" + full}}},
         {"clone",
          {{{"name", "https"}, {"href", "https://bitbucket.org/" + full + ".git"}},
           {{"name", "ssh"}, {"href", "git@bitbucket.org:" + full + ".git"}}}}}}});
}

json& BitbucketFake::add_pr(json pr) {
  std::lock_guard lock(mu_);
  uint64_t id = prs_.size() + 1;
  json full = {
      {"type", "pullrequest"},
      {"id", id},
      {"title", "Change " + std::to_string(id)},
      {"description", ""},
      {"state", "OPEN"},
      {"author", account("bucket", "Bit Bucket")},
      {"source",
       {{"branch", {{"name", "feature-" + std::to_string(id)}}},
        {"commit", {{"hash", "abc123"}}},
        {"repository", {{"full_name", "team/app"}}}}},
      {"destination",
       {{"branch", {{"name", "main"}}}, {"repository", {{"full_name", "team/app"}}}}},
      {"merge_commit", nullptr},
      {"close_source_branch", false},
      {"comment_count", 0},
      {"task_count", 0},
      {"reviewers", json::array()},
      {"participants", json::array()},
      {"created_on", kNow},
      {"updated_on", kNow},
      {"links",
       {{"html",
         {{"href", "https://bitbucket.org/team/app/pull-requests/" + std::to_string(id)}}}}}};
  for (auto& [k, v] : pr.items()) full[k] = v;
  as_summary(full);
  prs_.push_back(full);
  return prs_.back();
}

void BitbucketFake::add_comment(uint64_t pr, json comment) {
  std::lock_guard lock(mu_);
  json full = {{"type", "pullrequest_comment"},
               {"id", ++next_id_},
               {"content", {{"type", "rendered"}, {"raw", "A comment"}, {"markup", "markdown"}}},
               {"user", account("bucket", "Bit Bucket")},
               {"created_on", kNow},
               {"updated_on", kNow},
               {"deleted", false}};
  for (auto& [k, v] : comment.items()) full[k] = v;
  comments_[pr].push_back(full);
}

json& BitbucketFake::add_pipeline(json pipeline) {
  std::lock_guard lock(mu_);
  uint64_t n = pipelines_.size() + 1;
  json full = {
      {"type", "pipeline"},
      {"uuid", "{pipe-" + std::to_string(n) + "}"},
      {"build_number", n},
      {"state",
       {{"type", "pipeline_state_completed"},
        {"name", "COMPLETED"},
        {"result", {{"type", "pipeline_state_completed_successful"}, {"name", "SUCCESSFUL"}}}}},
      {"target", {{"type", "pipeline_ref_target"}, {"ref_type", "branch"}, {"ref_name", "main"}}},
      {"repository",
       {{"type", "repository"},
        {"full_name", "team/app"},
        {"name", "app"},
        {"uuid", "{repo-app}"},
        {"links", {{"html", {{"href", "https://bitbucket.org/team/app"}}}}}}},
      {"created_on", kNow},
      {"completed_on", kNow},
      {"build_seconds_used", 42}};
  for (auto& [k, v] : pipeline.items()) full[k] = v;
  pipelines_.push_back(full);
  return pipelines_.back();
}

void BitbucketFake::add_step(const std::string& pipeline_uuid, json step) {
  std::lock_guard lock(mu_);
  json full = {{"type", "pipeline_step"},
               {"uuid", "{step-" + std::to_string(++next_id_) + "}"},
               {"state",
                {{"type", "pipeline_step_state_completed"},
                 {"name", "COMPLETED"},
                 {"result",
                  {{"type", "pipeline_step_state_completed_successful"}, {"name", "SUCCESSFUL"}}}}},
               {"image", {{"name", "atlassian/default-image:4"}}},
               {"setup_commands", {{{"name", "Clone"}, {"command", "git clone"}}}},
               {"script_commands", {{{"name", "make build"}, {"command", "make build"}}}},
               {"started_on", "2026-12-31T11:59:30.000000+00:00"},
               {"completed_on", kNow}};
  for (auto& [k, v] : step.items()) full[k] = v;
  steps_[pipeline_uuid].push_back(full);
}

void BitbucketFake::add_issue(json issue) {
  std::lock_guard lock(mu_);
  uint64_t id = issues_.size() + 1;
  json full = {
      {"type", "issue"},
      {"id", id},
      {"title", "Issue " + std::to_string(id)},
      {"content", {{"raw", "Body"}}},
      {"state", "new"},
      {"priority", "major"},
      {"kind", "bug"},
      {"reporter", account("bucket", "Bit Bucket")},
      {"created_on", kNow},
      {"updated_on", kNow},
      {"links",
       {{"html", {{"href", "https://bitbucket.org/team/app/issues/" + std::to_string(id)}}}}}};
  for (auto& [k, v] : issue.items()) full[k] = v;
  issues_.push_back(full);
}

json BitbucketFake::pr(uint64_t id) const {
  std::lock_guard lock(mu_);
  return id == 0 || id > prs_.size() ? json() : prs_[id - 1];
}
void BitbucketFake::merge_mode(MergeMode m) {
  std::lock_guard lock(mu_);
  merge_mode_ = m;
}
void BitbucketFake::grant(std::vector<std::string> scopes) {
  std::lock_guard lock(mu_);
  granted_ = std::move(scopes);
}
void BitbucketFake::script(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(mu_);
  scripts_[method + " " + path] = std::move(reply);
}
void BitbucketFake::unscript(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  scripts_.erase(method + " " + path);
}
std::vector<BitbucketFake::Seen> BitbucketFake::seen() const { return server_.seen(); }
void BitbucketFake::forget() { server_.forget(); }

void BitbucketFake::handle(const httplib::Request& req, httplib::Response& res) {
  if (control_ && req.path.rfind("/__control/", 0) == 0) return control_(req, res);
  std::string raw = req.target.substr(0, req.target.find('?'));
  Reply reply;
  std::optional<Reply> scripted;
  {
    std::lock_guard lock(mu_);
    if (raw.rfind("/2.0", 0) == 0) {
      auto it = scripts_.find(req.method + " " + raw.substr(4));
      if (it != scripts_.end()) scripted = it->second;
    }
  }
  if (raw.rfind("/2.0", 0) != 0)
    reply = error(404, "Resource not found");
  else if (scripted)
    reply = *scripted;
  else if (req.get_header_value("Authorization") != auth_)
    reply = Reply{401, "", {{"WWW-Authenticate", "Basic realm=\"Bitbucket.org HTTP\""}}, {}};
  else if (raw.size() > 5 && raw.back() == '/')
    reply = error(404, "Resource not found");  // the API's paths end without a slash
  else if (auto refused = scope_refusal(req.method, raw.substr(4)))
    reply = *refused;
  else
    reply = answer(req.method, raw.substr(4), req);
  reply.write(res);
}

std::optional<Reply> BitbucketFake::scope_refusal(const std::string& method,
                                                  const std::string& path) const {
  std::lock_guard lock(mu_);
  if (!granted_) return std::nullopt;
  std::string needed = scope_of(method, decoded_segments(path));
  if (needed.empty() || std::find(granted_->begin(), granted_->end(), needed) != granted_->end())
    return std::nullopt;
  return json_reply(
      403, json{{"type", "error"},
                {"error",
                 {{"message", "Your credentials lack one or more required privilege scopes."},
                  {"detail", {{"granted", *granted_}, {"required", json::array({needed})}}}}}});
}

Reply BitbucketFake::answer(const std::string& method, const std::string& path,
                            const httplib::Request& req) {
  std::lock_guard lock(mu_);
  auto seg = decoded_segments(path);
  auto n = seg.size();
  const std::string url = base() + "/2.0" + path;
  json body = json::parse(req.body.empty() ? "null" : req.body, nullptr, false);
  const json me = account("bucket", "Bit Bucket");

  if (method == "GET" && n == 1 && seg[0] == "user") return json_reply(200, me);
  // Both gone for good: the caller's workspaces are "/user/workspaces", repositories are listed
  // per workspace.
  if (method == "GET" && n == 1 && (seg[0] == "workspaces" || seg[0] == "repositories"))
    return error(410, "This API is no longer available.");
  if (method == "GET" && n == 2 && seg[0] == "user" && seg[1] == "workspaces") {
    std::vector<json> all;
    std::set<std::string> seen;
    for (auto& r : repos_)
      if (seen.insert(r["workspace"]["slug"].get<std::string>()).second)
        all.push_back(
            {{"type", "workspace_access"},
             {"administrator", false},
             {"workspace", r["workspace"]},
             {"links",
              {{"self",
                {{"href", base() + "/2.0/user/workspaces/" +
                              r["workspace"]["slug"].get<std::string>() + "/permission"}}}}}});
    return page_of(all, req, url);
  }
  if (n == 0 || seg[0] != "repositories") return error(404, "Resource not found");
  if (n == 2 && method == "GET") {
    std::vector<json> all;
    for (auto& r : repos_)
      if (r["workspace"]["slug"] == seg[1] || r["workspace"]["uuid"] == seg[1]) all.push_back(r);
    if (all.empty()) return error(404, "No workspace with identifier '" + seg[1] + "'.");
    return page_of(all, req, url);
  }
  if (n < 3) return error(404, "Resource not found");
  json* repo = nullptr;
  for (auto& r : repos_)
    if (r["full_name"] == seg[1] + "/" + seg[2]) repo = &r;
  if (!repo) return error(404, "Repository " + seg[1] + "/" + seg[2] + " not found");
  if (n == 3 && method == "GET") return json_reply(200, *repo);
  const std::string what = seg[3];

  if (what == "pullrequests") {
    if (n == 4 && method == "GET") {
      std::string state = req.has_param("state") ? req.get_param_value("state") : "OPEN";
      std::vector<json> all;
      for (auto it = prs_.rbegin(); it != prs_.rend(); ++it)
        if ((*it)["state"] == state) all.push_back(*it);
      return page_of(all, req, url);
    }
    if (n == 4 && method == "POST") {
      if (!body.is_object() || !body.contains("title") || !body["title"].is_string())
        return error(400, "title: This field is required.");
      std::string source = body["source"]["branch"]["name"];
      if (source.empty()) return error(400, "source: Branch not found");
      uint64_t id = prs_.size() + 1;
      // Accounts are named by uuid: Bitbucket dropped user names from its API for privacy.
      json reviewers = json::array();
      for (const auto& r : body.value("reviewers", json::array())) {
        auto who = r.is_object() && r.contains("uuid") && r["uuid"].is_string()
                       ? account_of_uuid(r["uuid"].get<std::string>())
                       : std::nullopt;
        if (!who) return error(400, "reviewers: Malformed reviewers list");
        reviewers.push_back(*who);
      }
      json pr = {
          {"type", "pullrequest"},
          {"id", id},
          {"title", body["title"]},
          {"description", body.value("description", "")},
          {"state", "OPEN"},
          {"author", me},
          {"source", {{"branch", {{"name", source}}}, {"repository", {{"full_name", "team/app"}}}}},
          {"destination", {{"branch", body["destination"]["branch"]}}},
          {"close_source_branch", body.value("close_source_branch", false)},
          {"reviewers", reviewers},
          {"participants", json::array()},
          {"comment_count", 0},
          {"task_count", 0},
          {"created_on", kNow},
          {"updated_on", kNow},
          {"links",
           {{"html",
             {{"href", "https://bitbucket.org/team/app/pull-requests/" + std::to_string(id)}}}}}};
      as_summary(pr);
      prs_.push_back(pr);
      return json_reply(201, pr);
    }
    if (n < 5) return error(404, "Resource not found");
    uint64_t id = std::strtoull(seg[4].c_str(), nullptr, 10);
    if (id == 0 || id > prs_.size()) return error(404, "Pull request not found");
    json& pr = prs_[id - 1];
    if (n == 5 && method == "GET") return json_reply(200, pr);
    const std::string action = n >= 6 ? seg[5] : "";
    if (action == "merge" && method == "POST" && n == 6) {
      if (pr["state"] != "OPEN")
        return error(400,
                     "You can't merge a pull request that is " + pr["state"].get<std::string>());
      pr["merge_strategy_sent"] = body.value("merge_strategy", "");
      if (merge_mode_ != MergeMode::Direct) {
        std::string task = "/repositories/team/app/pullrequests/" + std::to_string(id) +
                           "/merge/task-status/t" + std::to_string(id);
        // Accepted with nothing but the address of the task to poll.
        return Reply{202, "", {{"Location", base() + "/2.0" + task}}, {}};
      }
      pr["state"] = "MERGED";
      pr["close_source_branch"] = body.value("close_source_branch", false);
      pr["merge_commit"] = {{"hash", "feedbeef"}};
      return json_reply(200, pr);
    }
    if (action == "merge" && n == 8 && method == "GET") {
      int polls = ++task_polls_[seg[7]];
      if (merge_mode_ == MergeMode::TaskNeverEnds || polls < 2)
        return json_reply(200, json{{"task_status", "PENDING"}});
      pr["state"] = "MERGED";
      pr["merge_commit"] = {{"hash", "feedbeef"}};
      return json_reply(200, json{{"task_status", "SUCCESS"}, {"merge_result", pr}});
    }
    if (action == "decline" && method == "POST") {
      pr["state"] = "DECLINED";
      return json_reply(200, pr);
    }
    if (action == "approve") {
      auto& parts = pr["participants"];
      json kept = json::array();
      for (auto& p : parts)
        if (p["user"].value("uuid", "") != me["uuid"]) kept.push_back(p);
      if (method == "POST") {
        kept.push_back({{"type", "participant"},
                        {"user", me},
                        {"role", "REVIEWER"},
                        {"approved", true},
                        {"state", "approved"}});
        parts = kept;
        return json_reply(200, json{{"type", "participant"}, {"user", me}, {"approved", true}});
      }
      if (method == "DELETE") {
        parts = kept;
        return Reply{204, "", {}, {}};
      }
    }
    if (action == "comments") {
      auto& list = comments_[id];
      if (method == "GET") return page_of(list, req, url);
      if (method == "POST") {
        json c = {{"type", "pullrequest_comment"},
                  {"id", ++next_id_},
                  {"content", {{"raw", body["content"]["raw"]}, {"markup", "markdown"}}},
                  {"user", me},
                  {"created_on", kNow},
                  {"updated_on", kNow},
                  {"deleted", false}};
        list.push_back(c);
        pr["comment_count"] = pr["comment_count"].get<int>() + 1;
        return json_reply(201, c);
      }
    }
    return error(404, "Resource not found");
  }
  if (what == "pipelines" && method == "GET") {
    if (n == 4) {
      std::vector<json> all(pipelines_.rbegin(), pipelines_.rend());
      return page_of(all, req, url);
    }
    if (n == 6 && seg[5] == "steps") {
      auto it = steps_.find(seg[4]);
      bool known = false;
      for (auto& p : pipelines_) known = known || p["uuid"] == seg[4];
      if (!known) return error(404, "Pipeline not found");
      return page_of(it == steps_.end() ? std::vector<json>{} : it->second, req, url);
    }
  }
  if (what == "issues" && method == "GET" && n == 4) {
    std::string q = req.has_param("q") ? req.get_param_value("q") : "";
    std::vector<json> all;
    for (auto it = issues_.rbegin(); it != issues_.rend(); ++it)
      if (q.empty() || q == "state=\"" + (*it)["state"].get<std::string>() + "\"")
        all.push_back(*it);
    return page_of(all, req, url);
  }
  return error(404, "Resource not found");
}

}  // namespace sarovel::test
