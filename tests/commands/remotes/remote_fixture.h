#pragma once
// A store with profiles, integrations and remote mappings, an in-memory credential store, and
// a git smart-HTTP server on 127.0.0.1 that demands Basic authentication and records what it
// was sent, for the fetch, push and pull commands.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "platform/credential_store.h"
#include "platform/process.h"
#include "services/system_git/command_log.h"
#include "support/app_store.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"
#include "support/temp_env.h"

namespace sarovel::test {

// Every process's command line, read while a request is being served: a token on any of them
// is what the test must never find.
inline bool any_cmdline_contains(const std::string& needle) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    if (!in) continue;
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.find(needle) != std::string::npos) return true;
  }
  return false;
}

// `git http-backend` behind Basic authentication. Repositories live under root().
class GitHttpServer {
 public:
  GitHttpServer(std::filesystem::path root, std::string expected_auth, std::string secret)
      : root_(std::move(root)), expected_(std::move(expected_auth)), secret_(std::move(secret)) {
    git_ = platform::find_program("git").value_or("/usr/bin/git");
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    server_.Get(R"(/.*)", handler);
    server_.Post(R"(/.*)", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~GitHttpServer() {
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& repo) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + repo;
  }
  int port() const { return port_; }
  std::vector<std::string> auth_headers() const {
    std::lock_guard lock(mu_);
    return auth_;
  }
  bool secret_on_a_command_line() const { return secret_seen_; }
  // From now on the replies to POST requests (the packs and push results) leave one byte per
  // `pause`: a remote that never stops sending and never finishes.
  void dribble(std::chrono::milliseconds pause) { dribble_ms_ = static_cast<int>(pause.count()); }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      auth_.push_back(req.get_header_value("Authorization"));
    }
    if (!secret_.empty() && any_cmdline_contains(secret_)) secret_seen_ = true;
    if (req.get_header_value("Authorization") != expected_) {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
      res.set_content("auth required", "text/plain");
      return;
    }
    platform::ProcessOptions opt;
    opt.set("GIT_PROJECT_ROOT", root_.string());
    opt.set("GIT_HTTP_EXPORT_ALL", "1");
    opt.set("PATH_INFO", req.path);
    auto q = req.target.find('?');
    opt.set("QUERY_STRING", q == std::string::npos ? "" : req.target.substr(q + 1));
    opt.set("REQUEST_METHOD", req.method);
    opt.set("CONTENT_TYPE", req.get_header_value("Content-Type"));
    opt.set("CONTENT_LENGTH", std::to_string(req.body.size()));
    opt.set("REMOTE_USER", "tester");
    opt.set("REMOTE_ADDR", "127.0.0.1");
    if (req.has_header("Content-Encoding"))
      opt.set("HTTP_CONTENT_ENCODING", req.get_header_value("Content-Encoding"));
    if (req.has_header("Git-Protocol"))
      opt.set("GIT_PROTOCOL", req.get_header_value("Git-Protocol"));
    opt.stdin_data = req.body;
    auto r = platform::run_process({git_, "http-backend"}, opt);
    if (!r) {
      res.status = 500;
      return;
    }
    std::string& out = r->out;
    auto split = out.find("\r\n\r\n");
    size_t skip = 4;
    if (split == std::string::npos) split = out.find("\n\n"), skip = 2;
    std::string head = out.substr(0, split);
    std::string body = split == std::string::npos ? "" : out.substr(split + skip);
    std::string type = "application/octet-stream";
    res.status = 200;
    size_t pos = 0;
    while (pos < head.size()) {
      auto end = head.find('\n', pos);
      std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string k = line.substr(0, colon), v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        if (k == "Status")
          res.status = std::stoi(v);
        else if (k == "Content-Type")
          type = v;
        else if (k != "Content-Length")
          res.set_header(k, v);
      }
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    if (dribble_ms_ > 0 && req.method == "POST") {
      auto shared = std::make_shared<std::string>(std::move(body));
      auto pause = std::chrono::milliseconds(dribble_ms_.load());
      res.set_chunked_content_provider(type,
                                       [shared, pause](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= shared->size()) {
                                           sink.done();
                                           return true;
                                         }
                                         std::this_thread::sleep_for(pause);
                                         return sink.write(shared->data() + offset, 1);
                                       });
      return;
    }
    res.set_content(body, type);
  }

  std::filesystem::path root_;
  std::string expected_, secret_, git_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> auth_;
  std::atomic<bool> secret_seen_{false};
  std::atomic<int> dribble_ms_{0};
};

inline std::string jq(const std::string& s) { return json::to_json(s); }

class RemoteFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_app_store(env_, h_);
    creds_ = std::make_shared<platform::MemoryCredentialStore>();
    previous_ = platform::set_credential_store(creds_);
    sql_ = std::make_unique<Sql>(db_->file());
    command_log::clear_command_log();
  }
  void TearDown() override { platform::set_credential_store(previous_); }

  static void identity(const GitRepo& r) {
    r.git("config", "user.name", "Test User");
    r.git("config", "user.email", "test@example.com");
  }

  // The bare repository repo.git under `root`, for a GitHttpServer over `root`: empty, or with
  // one commit ("a", a.txt) at each of `branches`; with `receive_pack`, pushes to it are taken.
  static std::filesystem::path served_repo(const std::filesystem::path& root,
                                           const std::vector<std::string>& branches = {},
                                           bool receive_pack = true) {
    GitRepo seed_bare = GitRepo::bare();
    if (!branches.empty()) {
      GitRepo seed = GitRepo::clone(seed_bare.path().string());
      identity(seed);
      seed.commit_file("a.txt", "a\n", "a");
      std::vector<std::string> push = {"push", "-q", "origin"};
      for (const auto& b : branches) push.push_back("HEAD:" + b);
      seed.git_args(push);
    }
    auto served = root / "repo.git";
    seed_bare.git("clone", "-q", "--bare", "--", seed_bare.path().string(), served.string());
    if (receive_pack) seed_bare.git("-C", served.string(), "config", "http.receivepack", "true");
    return served;
  }

  std::string add_row(const GitRepo& r, const std::optional<std::string>& profile = std::nullopt) {
    identity(r);
    models::Repository row;
    row.id = "row-" + std::to_string(++rows_);
    row.name = "r";
    row.path = r.path().string();
    row.profile_id = profile;
    auto up = db_->upsert_repository(row);
    if (!up) throw std::runtime_error(up.error());
    return up->id;
  }
  void add_profile(const std::string& id, const std::string& github_user = "") {
    sql_->exec(
        "INSERT OR IGNORE INTO profiles (id, name, git_name, git_email, github_username, "
        "created_at, updated_at) VALUES ('" +
        id + "', 'P', 'Test User', 'test@example.com', " +
        (github_user.empty() ? "NULL" : "'" + github_user + "'") + ", 0, 0)");
  }
  void add_integration(const std::string& id, const std::string& type, const std::string& owner,
                       const std::string& user, const std::string& method,
                       const std::string& base_url = "", const std::string& key_path = "") {
    auto opt = [](const std::string& v) {
      if (v.empty()) return std::string("NULL");
      std::string q = "'";
      for (char ch : v) q += ch == '\'' ? std::string("''") : std::string(1, ch);
      return q + "'";
    };
    sql_->exec(
        "INSERT INTO integrations (id, integration_type, owner_profile_id, username, auth_method, "
        "ssh_key_path, "
        "base_url, created_at) VALUES ('" +
        id + "', '" + type + "', '" + owner + "', " + opt(user) + ", '" + method + "', " +
        opt(key_path) + ", " + opt(base_url) + ", " + std::to_string(++created_) + ")");
    sql_->exec("INSERT INTO profile_integrations (profile_id, integration_id) VALUES ('" + owner +
               "', '" + id + "')");
  }
  // The row of `r` under profile p1, its origin mapped to the GitHub integration int1 of
  // `base_url` (the test's server) with user alice and `token` in the credential store.
  std::string add_row_with_token(const GitRepo& r, const std::string& base_url,
                                 const std::string& token) {
    add_profile("p1");
    auto row = add_row(r, "p1");
    add_integration("int1", "github", "p1", "alice", "https_token", base_url);
    creds_->put(std::string(platform::kIntGithubService), "int1", token);
    map_remote(row, "origin", "int1");
    return row;
  }
  void map_remote(const std::string& repo_id, const std::string& remote,
                  const std::string& integration) {
    sql_->exec("INSERT INTO remote_integrations (repo_id, remote_name, integration_id) VALUES ('" +
               repo_id + "', '" + remote + "', '" + integration + "')");
  }

  ipc::Reply call(const std::string& name, const std::string& json_args) {
    return h_.invoke(name, json_args);
  }

  // Every text the page or the console could see: events and command-log entries.
  std::string everything_shown() {
    std::string all;
    for (auto& [name, payload] : h_.app().events()) all += name + " " + payload + "\n";
    for (auto& e : command_log::get_command_log()) all += json::to_json(e) + "\n";
    return all;
  }

  std::vector<json::Value> progress_events(const std::string& operation) {
    std::vector<json::Value> out;
    for (auto& [name, payload] : h_.app().events()) {
      if (name != "network-progress") continue;
      auto v = json::Value::parse(payload);
      if (v["operation"] == operation) out.push_back(v);
    }
    return out;
  }

  TempEnv env_;
  Harness h_;
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<platform::MemoryCredentialStore> creds_;
  std::shared_ptr<platform::CredentialStore> previous_;
  std::unique_ptr<Sql> sql_;
  int rows_ = 0;
  int created_ = 0;
};

}  // namespace sarovel::test
