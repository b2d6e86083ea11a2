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
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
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

// Stops a program started in a process group of its own, and all it started there.
inline void stop_background(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  int st = 0;
  ::waitpid(pid, &st, 0);
  pid = -1;
}

// Whether a process of the group `group` holds the socket listening on 127.0.0.1:`port`. A
// connection alone would not tell: the port may be another test's server's, taken between the
// pick and our server's bind.
inline bool group_listens_on(pid_t group, int port) {
  char local[16];
  std::snprintf(local, sizeof local, "%08X:%04X", htonl(INADDR_LOOPBACK), port);
  std::set<std::string> sockets;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    // sl local remote state queues timer retransmits uid timeout inode
    std::istringstream f(line);
    std::string field[10];
    for (auto& x : field) f >> x;
    if (field[1] == local && field[3] == "0A") sockets.insert("socket:[" + field[9] + "]");
  }
  if (sockets.empty()) return false;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(proc.path() / "stat");
    std::string text;
    if (!std::getline(stat, text) || text.rfind(')') == std::string::npos) continue;
    // After the command's name in parentheses: state, parent, process group.
    std::istringstream rest(text.substr(text.rfind(')') + 1));
    std::string state;
    pid_t parent = 0, pgrp = 0;
    if (!(rest >> state >> parent >> pgrp) || pgrp != group) continue;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", ec))
      if (sockets.count(std::filesystem::read_symlink(fd.path(), ec).string())) return true;
  }
  return false;
}

// A server started by `start` (in a process group of its own, on the port it is given) on a free
// loopback port. A server that loses its port to another test between the pick and its bind
// fails, and is started again on another. The pid and port; the pid is -1 when none listened.
struct Listener {
  pid_t pid = -1;
  int port = 0;
};
inline Listener listen_on_free_port(const std::function<pid_t(int port)>& start) {
  Listener l;
  for (int attempt = 0; attempt < 5 && l.pid <= 0; ++attempt) {
    l.port = free_loopback_port();
    l.pid = start(l.port);
    for (int i = 0; i < 500 && l.pid > 0 && !group_listens_on(l.pid, l.port); ++i) {
      int st = 0;
      if (::waitpid(l.pid, &st, WNOHANG) == l.pid) l.pid = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (l.pid > 0 && !group_listens_on(l.pid, l.port)) stop_background(l.pid);
  }
  return l;
}

// `git daemon --export-all` serving every repository under `base`.
class GitDaemon {
 public:
  explicit GitDaemon(const std::filesystem::path& base) {
    auto git = git_executable::cached_system_git_path();
    if (!git) throw std::runtime_error("no git for the daemon");
    auto l = listen_on_free_port([&](int port) {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::setpgid(0, 0);
        std::string base_arg = "--base-path=" + base.string();
        std::string port_arg = "--port=" + std::to_string(port);
        ::execl(git->c_str(), "git", "daemon", "--export-all", base_arg.c_str(), port_arg.c_str(),
                "--listen=127.0.0.1", "--reuseaddr", base.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      return pid;
    });
    pid_ = l.pid;
    port_ = l.port;
  }
  ~GitDaemon() { stop_background(pid_); }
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
