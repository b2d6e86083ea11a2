#pragma once
// Git servers on 127.0.0.1 for the clone, tag and connection tests: `git daemon` over a folder
// of bare repositories, and `git http-backend` run as CGI behind a small HTTP server that
// demands Basic authentication and records the Authorization headers it receives.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "services/system_git/git_executable.h"

namespace sarovel::test {

// A port that was free a moment ago (the kernel's pick for a socket that is then closed).
inline int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

inline bool port_answers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// `git daemon --export-all` serving every repository under `base`.
class GitDaemon {
 public:
  explicit GitDaemon(const std::filesystem::path& base) {
    auto git = git_executable::cached_system_git_path();
    if (!git) throw std::runtime_error("no git for the daemon");
    port_ = free_loopback_port();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      std::string base_arg = "--base-path=" + base.string();
      std::string port_arg = "--port=" + std::to_string(port_);
      ::execl(git->c_str(), "git", "daemon", "--export-all", base_arg.c_str(), port_arg.c_str(),
              "--listen=127.0.0.1", "--reuseaddr", base.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !port_answers(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~GitDaemon() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  std::string url(const std::string& repo) const { return "git://127.0.0.1:" + std::to_string(port_) + "/" + repo; }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};

// `git http-backend` behind Basic authentication with one user and password.
class AuthHttpGit {
 public:
  AuthHttpGit(std::filesystem::path root, std::string user, std::string password)
      : root_(std::move(root)), expected_(git_executable::basic_auth_header(user, password)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~AuthHttpGit() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& repo) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + repo; }
  // Every Authorization header received ("" for a request without one).
  std::vector<std::string> authorizations() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    std::string auth = req.get_header_value("Authorization");
    {
      std::lock_guard lock(mu_);
      seen_.push_back("Authorization: " + auth);
    }
    if ("Authorization: " + auth != expected_) {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"git\"");
      res.set_content("unauthorised", "text/plain");
      return;
    }
    auto git = git_executable::cached_system_git_path();
    platform::ProcessOptions o;
    o.set("GIT_PROJECT_ROOT", root_.string());
    o.set("GIT_HTTP_EXPORT_ALL", "1");
    o.set("REQUEST_METHOD", req.method);
    o.set("PATH_INFO", req.path);
    std::string query;
    for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
    o.set("QUERY_STRING", query);
    o.set("CONTENT_TYPE", req.get_header_value("Content-Type"));
    o.set("CONTENT_LENGTH", std::to_string(req.body.size()));
    o.set("REMOTE_USER", "user");
    o.set("REMOTE_ADDR", "127.0.0.1");
    if (req.has_header("Git-Protocol")) o.set("GIT_PROTOCOL", req.get_header_value("Git-Protocol"));
    if (req.has_header("Content-Encoding")) o.set("HTTP_CONTENT_ENCODING", req.get_header_value("Content-Encoding"));
    o.stdin_data = req.body;
    auto r = platform::run_process({*git, "http-backend"}, o);
    if (!r || r->exit_code != 0) {
      res.status = 500;
      return;
    }
    const std::string& out = r->out;
    auto end = out.find("\r\n\r\n");
    std::size_t skip = 4;
    if (end == std::string::npos) {
      end = out.find("\n\n");
      skip = 2;
    }
    std::string head = out.substr(0, end);
    std::string body = end == std::string::npos ? std::string() : out.substr(end + skip);
    std::string type = "application/octet-stream";
    res.status = 200;
    std::size_t pos = 0;
    while (pos < head.size()) {
      auto nl = head.find('\n', pos);
      std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? head.size() : nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (key == "Status")
        res.status = std::stoi(value);
      else if (key == "Content-Type")
        type = value;
      else
        res.set_header(key, value);
    }
    res.set_content(body, type);
  }

  std::filesystem::path root_;
  std::string expected_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

}  // namespace sarovel::test
