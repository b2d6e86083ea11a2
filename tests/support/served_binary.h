#pragma once
// The real program as a child process in loopback mode (`sarovel --serve --port 0`), for tests
// that kill it in the middle of a write and start it again on the same home. It inherits the
// test's environment (a TempEnv's home and git configuration) plus what the test adds, writes
// its output to a file the test can watch, and is called as the page calls it: the launch
// address exchanged once for the session secret, then POST /ipc/<command> with that secret.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sarovel::test {

class ServedBinary {
 public:
  struct Answer {
    bool ok = false;
    nlohmann::json body;  // the result, or the error text as a JSON string
  };

  // Starts the binary; `extra` is added to the inherited environment. `log` receives its
  // standard output and error.
  ServedBinary(const std::filesystem::path& log, std::map<std::string, std::string> extra = {})
      : log_(log) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env.erase("SAROVEL_KILL_POINT");
    for (auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> envs;
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<std::string> argv{SAROVEL_BINARY, "--serve", "--port", "0"};
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::filesystem::remove(log_);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~ServedBinary() { kill9(); }
  ServedBinary(const ServedBinary&) = delete;
  ServedBinary& operator=(const ServedBinary&) = delete;

  // Waits for the launch address and exchanges it for the session; false when it never came.
  bool ready(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    static const std::regex launch(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))");
    std::smatch m;
    std::string out;
    if (!wait_for(
            [&] {
              out = output();
              return std::regex_search(out, m, launch);
            },
            limit))
      return false;
    port_ = std::stoi(m[1]);
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Get("/?token=" + m[2].str());
    if (!r || r->status != 200) return false;
    const std::string set = r->get_header_value("Set-Cookie");
    cookie_ = set.substr(0, set.find(';'));
    const std::string marker = "<meta name=\"sarovel-session\" content=\"";
    auto at = r->body.find(marker);
    if (at == std::string::npos) return false;
    at += marker.size();
    session_ = r->body.substr(at, r->body.find('"', at) - at);
    return true;
  }

  // One command with its JSON arguments, as the page sends it. `wait` false sends it and does
  // not wait for the answer (the process is to be killed while it runs).
  Answer call(const std::string& command, const nlohmann::json& args,
              std::chrono::seconds limit = std::chrono::seconds(60)) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(limit);
    httplib::Headers h{{"Origin", "http://127.0.0.1:" + std::to_string(port_)},
                       {"X-Sarovel-Session", session_},
                       {"Cookie", cookie_}};
    auto r = c.Post("/ipc/" + command, h, args.dump(), "application/json");
    Answer a;
    if (!r) {
      a.body = "no answer";
      return a;
    }
    a.ok = r->status == 200;
    a.body = nlohmann::json::parse(r->body, nullptr, false);
    return a;
  }
  // Sends a command on a thread of its own; its answer (if any) is dropped.
  void send(const std::string& command, const nlohmann::json& args) {
    callers_.emplace_back([this, command, args] { (void)call(command, args); });
  }

  pid_t pid() const { return pid_; }
  std::string output() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Whether the process announced the kill point within `limit`.
  bool reached(const std::string& point,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_for([&] { return output().find("kill point " + point) != std::string::npos; },
                    limit);
  }

  // Waits for the process to end by itself and reaps it: its wait status, or none when it
  // was still running after `limit` (a guard against a hanging test).
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    std::optional<int> status;
    wait_for(
        [&] {
          int st = 0;
          if (pid_ <= 0 || ::waitpid(pid_, &st, WNOHANG) != pid_) return false;
          status = st;
          pid_ = -1;
          return true;
        },
        limit);
    return status;
  }

  void kill9() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
    }
    for (auto& t : callers_)
      if (t.joinable()) t.join();
    callers_.clear();
  }

  static bool wait_for(const std::function<bool()>& f, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!f()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string cookie_, session_;
  std::vector<std::thread> callers_;
};

}  // namespace sarovel::test
