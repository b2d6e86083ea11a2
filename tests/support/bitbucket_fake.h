#pragma once
// A Bitbucket Cloud 2.0 server on 127.0.0.1 of our own: the caller's workspace-access records
// ("/user/workspaces"), repositories per workspace, pull requests with reviewers, participants
// and comments, pipelines with steps (uuids in braces) and issues, held as Bitbucket documents
// them and changed by the calls that change them (create, approve, merge, decline, comment).
// Accounts go by uuid ("{nick-uuid}"), never by user name. The listings Bitbucket removed
// ("/workspaces", "/repositories") answer 410. It checks Basic authorisation, pages with "next"
// links on its own address (the request's query kept, at most 100 a page), records each
// request's raw target, headers and body, and can answer a merge with a 202 task (an empty body
// and the task's Location). A path ending in "/" is not found. Given the scopes of an API token,
// it refuses each request whose scope the token lacks with Bitbucket's 403 naming the scopes
// required and granted. A scripted reply replaces the answer of one method and path.
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/gitlab_fake.h"
#include "support/local_server.h"

namespace sarovel::test {

class BitbucketFake {
 public:
  using Seen = GitlabFake::Seen;
  using Reply = GitlabFake::Reply;
  enum class MergeMode { Direct, Task, TaskNeverEnds };

  BitbucketFake(std::string user, std::string password);

  std::string base() const { return server_.base(); }

  // Documents of the repository "team/app", for a test to shape before it calls.
  nlohmann::json& add_pr(nlohmann::json pr);
  void add_comment(uint64_t pr, nlohmann::json comment);
  nlohmann::json& add_pipeline(nlohmann::json pipeline);  // newest last
  void add_step(const std::string& pipeline_uuid, nlohmann::json step);
  void add_issue(nlohmann::json issue);
  void add_repo(const std::string& workspace, const std::string& slug);
  nlohmann::json pr(uint64_t id) const;
  void merge_mode(MergeMode m);
  // The token's scopes ("read:user:bitbucket" …); until called, every request is in scope.
  void grant(std::vector<std::string> scopes);

  // `path` is the part after "/2.0", without the query.
  void script(const std::string& method, const std::string& path, Reply reply);
  void unscript(const std::string& method, const std::string& path);
  std::vector<Seen> seen() const;
  void forget();

  // Requests under "/__control/" go to `handler`, unrecorded: a program serving the fake to
  // other tests shapes the documents and reads the record through it. Set before the first
  // request.
  using Control = std::function<void(const httplib::Request&, httplib::Response&)>;
  void set_control(Control handler) { control_ = std::move(handler); }

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  Reply answer(const std::string& method, const std::string& path, const httplib::Request& req);
  std::optional<Reply> scope_refusal(const std::string& method, const std::string& path) const;

  std::string auth_;
  mutable std::mutex mu_;
  std::vector<nlohmann::json> prs_;
  std::map<uint64_t, std::vector<nlohmann::json>> comments_;
  std::vector<nlohmann::json> pipelines_;
  std::map<std::string, std::vector<nlohmann::json>> steps_;
  std::vector<nlohmann::json> issues_;
  std::vector<nlohmann::json> repos_;
  std::map<std::string, Reply> scripts_;
  std::map<std::string, int> task_polls_;
  MergeMode merge_mode_ = MergeMode::Direct;
  std::optional<std::vector<std::string>> granted_;
  Control control_;
  uint64_t next_id_ = 500;
  RecordingServer server_;  // last: it stops before the state it reads goes
};

}  // namespace sarovel::test
