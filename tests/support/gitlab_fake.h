#pragma once
// A GitLab v4 server on 127.0.0.1 of our own: projects, merge requests with their notes and
// pipelines, issues and jobs, held as GitLab documents them and changed by the calls that change
// them (create, merge, close, add a note). It answers under "{prefix}/api/v4", so one instance can
// stand for a self-hosted server at "{base}{prefix}" and another for the public service, checks
// PRIVATE-TOKEN, pages lists with X-Next-Page and a Link header on its own address, and records
// each request's raw target, headers and body. It plays one GitLab version (set_version): the
// version and metadata answers, detailed_merge_status (15.6 on) beside merge_status, and
// auto_merge (17.11 on; an older one drops it as it drops any unknown parameter). A scripted
// reply replaces the answer of one method and path: a status with a body, headers
// (Retry-After, Location, Link), an empty or non-JSON body, or a delay.
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/local_server.h"

namespace sarovel::test {

class GitlabFake {
 public:
  using Seen = SeenRequest;
  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    // Sends the reply after its delay.
    void write(httplib::Response& res) const {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      res.status = status;
      for (const auto& [k, v] : headers) res.set_header(k, v);
      if (!body.empty()) res.set_content(body, "application/json");
    }
  };

  explicit GitlabFake(std::string prefix = "", std::string token = "glpat-fake-Token1");

  std::string base() const { return server_.base() + prefix_; }
  LocalServer& server() { return server_; }

  // The documents, for a test to shape before it calls.
  nlohmann::json& project(uint64_t id);  // created on first use
  nlohmann::json& add_mr(uint64_t project, nlohmann::json mr);
  void add_note(uint64_t project, uint64_t iid, nlohmann::json note);
  void add_issue(uint64_t project, nlohmann::json issue);
  nlohmann::json& add_pipeline(uint64_t project, nlohmann::json pipeline,
                               std::optional<uint64_t> mr_iid = std::nullopt);
  void add_jobs(uint64_t pipeline, int count, const std::string& status = "success");
  void add_job(uint64_t pipeline, nlohmann::json job);
  nlohmann::json mr(uint64_t project, uint64_t iid) const;

  // The version the server reports, "18.2.1-ee" at first; an empty one answers neither
  // /version nor /metadata.
  void set_version(std::string version);
  // Merges refused without the `sha` of the head the caller saw, as a group's setting can ask.
  void require_merge_sha(bool on) {
    std::lock_guard lock(mu_);
    merge_requires_sha_ = on;
  }

  // `path` is the part after "/api/v4", without the query.
  void script(const std::string& method, const std::string& path, Reply reply);
  void clear_scripts();

  std::vector<Seen> seen() const;
  void forget();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  std::optional<Reply> answer(const std::string& method, const std::string& path,
                              const httplib::Request& req);
  // A merge request as this server's version writes it.
  nlohmann::json view(const nlohmann::json& mr) const;

  std::string prefix_;
  std::string token_;
  std::string version_ = "18.2.1-ee";
  bool merge_requires_sha_ = false;
  mutable std::mutex mu_;
  std::map<uint64_t, nlohmann::json> projects_;
  std::map<uint64_t, std::vector<nlohmann::json>> mrs_;
  std::map<std::pair<uint64_t, uint64_t>, std::vector<nlohmann::json>> notes_;
  std::map<uint64_t, std::vector<nlohmann::json>> issues_;
  std::map<uint64_t, std::vector<nlohmann::json>> pipelines_;
  std::map<std::pair<uint64_t, uint64_t>, std::vector<uint64_t>> mr_pipelines_;
  std::map<uint64_t, std::vector<nlohmann::json>> jobs_;
  std::map<std::string, Reply> scripts_;
  uint64_t next_id_ = 1000;
  RecordingServer server_;  // last: it stops before the state it reads goes
};

}  // namespace sarovel::test
