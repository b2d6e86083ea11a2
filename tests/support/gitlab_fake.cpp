#include "support/gitlab_fake.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>

#include "support/fake_requests.h"

namespace sarovel::test {
namespace {

using nlohmann::json;
using Reply = GitlabFake::Reply;

bool is_number(const std::string& s) {
  return !s.empty() && s.size() < 12 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const char* kNow = "2026-12-31T12:00:00.000Z";

json user() {
  return {{"id", 42},
          {"username", "tanuki"},
          {"name", "Tan Uki"},
          {"state", "active"},
          {"avatar_url", "https://gitlab.example/uploads/tanuki.png"},
          {"web_url", "https://gitlab.example/tanuki"}};
}

Reply json_reply(int status, const json& v) { return Reply{status, v.dump(), {}, {}}; }
Reply message(int status, const std::string& text) {
  return json_reply(status, json{{"message", text}});
}

std::string param(const httplib::Request& req, const char* key, const std::string& fallback) {
  return req.has_param(key) ? req.get_param_value(key) : fallback;
}

std::string query_value(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The address of another page of this request: every parameter it came with, `page` replaced.
std::string page_url(const std::string& url, const httplib::Request& req, int page) {
  std::string query;
  for (const auto& [k, v] : req.params)
    if (k != "page") query += query_value(k) + "=" + query_value(v) + "&";
  return url + "?" + query + "page=" + std::to_string(page);
}

// One page of a list, with the paging headers GitLab sends: per_page is 20 when not given and
// at most 100; X-Next-Page and a Link header with next (when there is one), first and last.
Reply page_of(const std::vector<json>& all, const httplib::Request& req, const std::string& url,
              int default_per_page) {
  int per_page = std::stoi(param(req, "per_page", std::to_string(default_per_page)));
  int page = std::max(1, std::stoi(param(req, "page", "1")));
  if (per_page <= 0) per_page = default_per_page;
  per_page = std::min(per_page, 100);
  int last = std::max(1, int((all.size() + per_page - 1) / per_page));
  json out = json::array();
  std::size_t from = std::size_t(page - 1) * per_page;
  for (std::size_t i = from; i < all.size() && i < from + per_page; ++i) out.push_back(all[i]);
  Reply r = json_reply(200, out);
  r.headers.push_back({"X-Total", std::to_string(all.size())});
  r.headers.push_back({"X-Per-Page", std::to_string(per_page)});
  r.headers.push_back({"X-Page", std::to_string(page)});
  r.headers.push_back({"X-Total-Pages", std::to_string(last)});
  std::string link;
  if (from + per_page < all.size()) {
    r.headers.push_back({"X-Next-Page", std::to_string(page + 1)});
    link = "<" + page_url(url, req, page + 1) + ">; rel=\"next\", ";
  } else {
    r.headers.push_back({"X-Next-Page", ""});
  }
  link += "<" + page_url(url, req, 1) + ">; rel=\"first\", <" + page_url(url, req, last) +
          ">; rel=\"last\"";
  r.headers.push_back({"Link", link});
  return r;
}

// "major.minor" of a version text as one number, 1711 for "17.11.2-ee".
int version_number(const std::string& v) {
  int major = 0, minor = 0;
  if (std::sscanf(v.c_str(), "%d.%d", &major, &minor) != 2) return 0;
  return major * 100 + minor;
}

}  // namespace

void GitlabFake::set_version(std::string version) {
  std::lock_guard lock(mu_);
  version_ = std::move(version);
}

json GitlabFake::view(const json& mr) const {
  json out = mr;
  // detailed_merge_status came with 15.6; a test may also set it itself.
  if (version_number(version_) < 1506) {
    out.erase("detailed_merge_status");
  } else if (!mr.contains("detailed_merge_status")) {
    std::string pipeline;
    if (auto it = mr.find("head_pipeline"); it != mr.end() && it->is_object())
      pipeline = it->value("status", "");
    out["detailed_merge_status"] = mr.value("state", "") != "opened"  ? "not_open"
                                   : mr.value("has_conflicts", false) ? "conflict"
                                   : mr.value("draft", false)         ? "draft_status"
                                   : pipeline == "running" || pipeline == "pending"
                                       ? "ci_still_running"
                                       : "mergeable";
  }
  return out;
}

GitlabFake::GitlabFake(std::string prefix, std::string token)
    : prefix_(std::move(prefix)), token_(std::move(token)) {
  server_.answer_all([this](const httplib::Request& req, httplib::Response& res) { handle(req, res); },
                     {"GET", "POST", "PUT", "DELETE"});
}

json& GitlabFake::project(uint64_t id) {
  std::lock_guard lock(mu_);
  auto& p = projects_[id];
  if (p.is_null()) {
    std::string path = "grp/sub/app" + (id == 7 ? std::string() : std::to_string(id));
    p = {{"id", id},
         {"name", "app"},
         {"name_with_namespace", "grp / sub / app"},
         {"path", "app"},
         {"path_with_namespace", path},
         {"description", nullptr},
         {"default_branch", "main"},
         {"visibility", "private"},
         {"ssh_url_to_repo", "git@gitlab.example:" + path + ".git"},
         {"http_url_to_repo", "https://gitlab.example/" + path + ".git"},
         {"web_url", "https://gitlab.example/" + path},
         {"last_activity_at", kNow}};
  }
  return p;
}

json& GitlabFake::add_mr(uint64_t project_id, json mr) {
  project(project_id);
  std::lock_guard lock(mu_);
  auto& list = mrs_[project_id];
  uint64_t iid = list.size() + 1;
  json full = {
      {"id", ++next_id_},
      {"iid", iid},
      {"project_id", project_id},
      {"title", "Change " + std::to_string(iid)},
      {"description", ""},
      {"state", "opened"},
      {"draft", false},
      {"work_in_progress", false},
      {"source_branch", "feature-" + std::to_string(iid)},
      {"target_branch", "main"},
      {"author", user()},
      {"created_at", kNow},
      {"updated_at", kNow},
      {"merged_at", nullptr},
      {"merge_status", "can_be_merged"},
      {"has_conflicts", false},
      {"labels", json::array()},
      {"user_notes_count", 0},
      {"sha", "0123456789abcdef0123456789abcdef01234567"},
      {"head_pipeline", nullptr},
      {"merge_when_pipeline_succeeds", false},
      {"squash", false},
      {"web_url", "https://gitlab.example/grp/sub/app/-/merge_requests/" + std::to_string(iid)}};
  for (auto& [k, v] : mr.items()) full[k] = v;
  list.push_back(full);
  return list.back();
}

void GitlabFake::add_note(uint64_t project_id, uint64_t iid, json note) {
  std::lock_guard lock(mu_);
  json full = {{"id", ++next_id_},    {"type", nullptr},    {"body", "A note"},
               {"author", user()},    {"created_at", kNow}, {"updated_at", kNow},
               {"system", false},     {"noteable_id", iid}, {"noteable_type", "MergeRequest"},
               {"noteable_iid", iid}, {"resolvable", false}};
  for (auto& [k, v] : note.items()) full[k] = v;
  notes_[{project_id, iid}].push_back(full);
}

void GitlabFake::add_issue(uint64_t project_id, json issue) {
  std::lock_guard lock(mu_);
  auto& list = issues_[project_id];
  uint64_t iid = list.size() + 1;
  json full = {{"id", ++next_id_},
               {"iid", iid},
               {"project_id", project_id},
               {"title", "Issue " + std::to_string(iid)},
               {"description", nullptr},
               {"state", "opened"},
               {"author", user()},
               {"labels", json::array()},
               {"created_at", kNow},
               {"updated_at", kNow},
               {"user_notes_count", 0},
               {"web_url", "https://gitlab.example/grp/sub/app/-/issues/" + std::to_string(iid)}};
  for (auto& [k, v] : issue.items()) full[k] = v;
  list.push_back(full);
}

json& GitlabFake::add_pipeline(uint64_t project_id, json pipeline, std::optional<uint64_t> mr_iid) {
  std::lock_guard lock(mu_);
  json full = {
      {"id", ++next_id_},
      {"iid", next_id_},
      {"project_id", project_id},
      {"sha", "0123456789abcdef0123456789abcdef01234567"},
      {"ref", "main"},
      {"status", "success"},
      {"source", "push"},
      {"created_at", kNow},
      {"updated_at", kNow},
      {"web_url", "https://gitlab.example/grp/sub/app/-/pipelines/" + std::to_string(next_id_)}};
  for (auto& [k, v] : pipeline.items()) full[k] = v;
  auto& list = pipelines_[project_id];
  list.push_back(full);
  if (mr_iid) mr_pipelines_[{project_id, *mr_iid}].push_back(full["id"].get<uint64_t>());
  return list.back();
}

void GitlabFake::add_job(uint64_t pipeline, json job) {
  std::lock_guard lock(mu_);
  json full = {
      {"id", ++next_id_},
      {"name", "job-" + std::to_string(next_id_)},
      {"stage", "test"},
      {"status", "success"},
      {"ref", "main"},
      {"allow_failure", false},
      {"created_at", kNow},
      {"started_at", kNow},
      {"finished_at", kNow},
      {"duration", 12.5},
      {"queued_duration", 0.4},
      {"web_url", "https://gitlab.example/grp/sub/app/-/jobs/" + std::to_string(next_id_)}};
  for (auto& [k, v] : job.items()) full[k] = v;
  jobs_[pipeline].push_back(full);
}

void GitlabFake::add_jobs(uint64_t pipeline, int count, const std::string& status) {
  for (int i = 0; i < count; ++i) add_job(pipeline, {{"status", status}});
}

json GitlabFake::mr(uint64_t project_id, uint64_t iid) const {
  std::lock_guard lock(mu_);
  auto it = mrs_.find(project_id);
  if (it == mrs_.end() || iid == 0 || iid > it->second.size()) return nullptr;
  return it->second[iid - 1];
}

void GitlabFake::script(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(mu_);
  scripts_[method + " " + path] = std::move(reply);
}
void GitlabFake::clear_scripts() {
  std::lock_guard lock(mu_);
  scripts_.clear();
}

std::vector<GitlabFake::Seen> GitlabFake::seen() const { return server_.seen(); }
void GitlabFake::forget() { server_.forget(); }

void GitlabFake::handle(const httplib::Request& req, httplib::Response& res) {
  std::string raw = req.target.substr(0, req.target.find('?'));
  std::optional<Reply> reply;
  const std::string root = prefix_ + "/api/v4";
  if (raw.rfind(root, 0) != 0) {
    reply = message(404, "404 Not Found");
  } else {
    std::string path = raw.substr(root.size());
    std::optional<Reply> scripted;
    {
      std::lock_guard lock(mu_);
      auto it = scripts_.find(req.method + " " + path);
      if (it != scripts_.end()) scripted = it->second;
    }
    if (scripted) {
      reply = scripted;
    } else if (!req.has_header("PRIVATE-TOKEN") ||
               req.get_header_value("PRIVATE-TOKEN") != token_) {
      reply = message(401, "401 Unauthorized");
    } else {
      reply = answer(req.method, path, req);
    }
  }
  reply->write(res);
}

std::optional<Reply> GitlabFake::answer(const std::string& method, const std::string& path,
                                        const httplib::Request& req) {
  std::lock_guard lock(mu_);
  auto seg = decoded_segments(path);
  auto n = seg.size();
  const std::string url = base() + "/api/v4" + path;
  json body = json::parse(req.body.empty() ? "null" : req.body, nullptr, false);

  if (method == "GET" && n == 1 && seg[0] == "user") return json_reply(200, user());
  // /metadata came with 15.2; /version is older and answers the same since 15.5.
  if (method == "GET" && n == 1 && (seg[0] == "version" || seg[0] == "metadata")) {
    if (version_.empty() || (seg[0] == "metadata" && version_number(version_) < 1502))
      return message(404, "404 Not Found");
    return json_reply(200, json{{"version", version_},
                                {"revision", "c401a659d0c"},
                                {"kas", {{"enabled", false}, {"externalUrl", nullptr}}},
                                {"enterprise", false}});
  }
  if (n == 0 || seg[0] != "projects") return message(404, "404 Not Found");
  if (method == "GET" && n == 1) {
    std::vector<json> all;
    for (auto& [id, p] : projects_) all.push_back(p);
    return page_of(all, req, url, 20);
  }
  // A project by id or by its whole path as one segment.
  json* project = nullptr;
  if (n >= 2) {
    for (auto& [id, p] : projects_)
      if ((is_number(seg[1]) && std::to_string(id) == seg[1]) || p["path_with_namespace"] == seg[1])
        project = &p;
  }
  if (!project) return message(404, "404 Project Not Found");
  uint64_t pid = (*project)["id"].get<uint64_t>();
  if (method == "GET" && n == 2) return json_reply(200, *project);

  auto& mrs = mrs_[pid];
  if (n >= 3 && seg[2] == "merge_requests") {
    if (n == 3 && method == "GET") {
      std::string state = param(req, "state", "all");
      std::vector<json> all;
      for (auto it = mrs.rbegin(); it != mrs.rend(); ++it)
        if (state == "all" || (*it)["state"] == state) all.push_back(*it);
      std::stable_sort(all.begin(), all.end(), [](const json& a, const json& b) {
        return a["updated_at"].get<std::string>() > b["updated_at"].get<std::string>();
      });
      for (auto& mr : all) mr = view(mr);
      return page_of(all, req, url, 20);
    }
    if (n == 3 && method == "POST") {
      for (const char* k : {"source_branch", "target_branch", "title"})
        if (!body.is_object() || !body.contains(k) || !body[k].is_string())
          return json_reply(400, json{{"error", std::string(k) + " is missing"}});
      uint64_t iid = mrs.size() + 1;
      json mr = {{"id", ++next_id_},
                 {"iid", iid},
                 {"project_id", pid},
                 {"state", "opened"},
                 {"author", user()},
                 {"created_at", kNow},
                 {"updated_at", kNow},
                 {"labels", json::array()},
                 {"draft", false},
                 {"merge_status", "checking"},
                 {"has_conflicts", false},
                 {"user_notes_count", 0},
                 {"head_pipeline", nullptr},
                 {"web_url",
                  "https://gitlab.example/grp/sub/app/-/merge_requests/" + std::to_string(iid)}};
      for (const char* k : {"source_branch", "target_branch", "title", "description"})
        if (body.contains(k)) mr[k] = body[k];
      mr["force_remove_source_branch"] = body.value("remove_source_branch", false);
      mr["squash"] = body.value("squash", false);
      mrs.push_back(mr);
      return json_reply(201, view(mr));
    }
    if (n < 4 || !is_number(seg[3])) return message(404, "404 Not Found");
    uint64_t iid = std::stoull(seg[3]);
    if (iid == 0 || iid > mrs.size()) return message(404, "404 Not found");
    json& mr = mrs[iid - 1];
    if (n == 4 && method == "GET") return json_reply(200, view(mr));
    if (n == 4 && method == "PUT") {
      if (body.is_object() && body.value("state_event", "") == "close") mr["state"] = "closed";
      if (body.is_object() && body.value("state_event", "") == "reopen") mr["state"] = "opened";
      mr["updated_at"] = "2026-12-31T13:00:00.000Z";
      return json_reply(200, view(mr));
    }
    if (n == 5 && seg[4] == "merge" && method == "PUT") {
      if (mr["state"] != "opened") return message(405, "405 Method Not Allowed");
      if (mr["has_conflicts"] == true) return message(406, "Branch cannot be merged");
      // The head the caller saw must still be the head; a project may insist on being told it.
      std::string sha = body.is_object() && body.contains("sha") && body["sha"].is_string()
                            ? body["sha"].get<std::string>()
                            : std::string();
      if (sha.empty() && merge_requires_sha_)
        return message(409, "SHA must be provided when merging");
      if (!sha.empty() && sha != mr.value("sha", ""))
        return message(409, "SHA does not match HEAD of source branch: " + mr.value("sha", ""));
      // A server before 17.11 does not know auto_merge and, like any unknown parameter, drops it.
      bool when_green = body.is_object() &&
                        (body.value("merge_when_pipeline_succeeds", false) ||
                         (version_number(version_) >= 1711 && body.value("auto_merge", false)));
      std::string pipeline =
          mr["head_pipeline"].is_object() ? mr["head_pipeline"].value("status", "") : std::string();
      mr["squash"] = body.is_object() && body.value("squash", false);
      if (when_green && (pipeline == "running" || pipeline == "pending")) {
        mr["merge_when_pipeline_succeeds"] = true;
      } else {
        mr["state"] = "merged";
        mr["merged_at"] = "2026-12-31T13:00:00.000Z";
      }
      mr["updated_at"] = "2026-12-31T13:00:00.000Z";
      return json_reply(200, view(mr));
    }
    if (n == 5 && seg[4] == "notes") {
      auto& notes = notes_[{pid, iid}];
      if (method == "GET") {
        std::vector<json> all(notes.begin(), notes.end());
        if (param(req, "sort", "desc") == "desc") std::reverse(all.begin(), all.end());
        return page_of(all, req, url, 20);
      }
      if (method == "POST") {
        if (!body.is_object() || !body.contains("body") || !body["body"].is_string() ||
            body["body"].get<std::string>().empty())
          return json_reply(400, json{{"message", {{"note", {"can't be blank"}}}}});
        json note = {
            {"id", ++next_id_},   {"type", nullptr},         {"body", body["body"]},
            {"author", user()},   {"created_at", kNow},      {"updated_at", kNow},
            {"system", false},    {"noteable_id", mr["id"]}, {"noteable_type", "MergeRequest"},
            {"noteable_iid", iid}};
        notes.push_back(note);
        mr["user_notes_count"] = mr.value("user_notes_count", 0) + 1;
        return json_reply(201, note);
      }
    }
    if (n == 5 && seg[4] == "pipelines" && method == "GET") {
      std::vector<json> all;
      for (uint64_t id : mr_pipelines_[{pid, iid}])
        for (auto& p : pipelines_[pid])
          if (p["id"] == id) all.push_back(p);
      std::reverse(all.begin(), all.end());
      return page_of(all, req, url, 20);
    }
    return message(404, "404 Not Found");
  }
  if (n == 3 && seg[2] == "issues" && method == "GET") {
    std::string state = param(req, "state", "all");
    std::vector<json> all;
    for (auto it = issues_[pid].rbegin(); it != issues_[pid].rend(); ++it)
      if (state == "all" || (*it)["state"] == state) all.push_back(*it);
    return page_of(all, req, url, 20);
  }
  if (n >= 3 && seg[2] == "pipelines" && method == "GET") {
    if (n == 3) {
      bool any_ref = !req.has_param("ref");
      std::string ref = param(req, "ref", "");
      std::vector<json> all;
      for (auto it = pipelines_[pid].rbegin(); it != pipelines_[pid].rend(); ++it)
        if (any_ref || (*it)["ref"] == ref) all.push_back(*it);
      return page_of(all, req, url, 20);
    }
    if (n == 5 && seg[4] == "jobs" && is_number(seg[3])) {
      uint64_t id = std::stoull(seg[3]);
      bool found = false;
      for (auto& p : pipelines_[pid]) found = found || p["id"] == id;
      if (!found) return message(404, "404 Not found");
      return page_of(jobs_[id], req, url, 20);
    }
  }
  return message(404, "404 Not Found");
}

}  // namespace sarovel::test
