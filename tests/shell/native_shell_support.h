#pragma once
// Running the desktop shell under a display of its own: a private X server and session bus per
// test, programs started in the background with temporary HOME and XDG folders, and the X
// queries the window tests make (xdotool and xprop).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sarovel::test {

// A program running in the background with its own environment; output goes to files.
class Background {
 public:
  Background(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
             const std::filesystem::path& out_file) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> envs;
    for (const auto& [k, v] : merged) envs.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    spawn_error_ = posix_spawnp(&pid_, args[0], &fa, &attr, args.data(), envp.data());
    if (spawn_error_ != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  ~Background() { stop(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return pid_; }
  int spawn_error() const { return spawn_error_; }
  bool started() const { return pid_ > 0; }

  // The exit status once it ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return status_;
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    if (!wait(std::chrono::seconds(5))) {
      kill(-pid_, SIGKILL);
      wait(std::chrono::seconds(5));
    }
  }

 private:
  pid_t pid_ = -1;
  int spawn_error_ = 0;
  std::optional<int> status_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool have_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "");
  std::string dir;
  while (std::getline(ss, dir, ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs a short program to its end and returns its standard output ("" on failure).
inline std::string run_capture(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  char tmpl[] = "/tmp/sarovel-cap-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return "";
  close(fd);
  std::string out;
  {
    Background b(argv, env, tmpl);
    if (b.wait(std::chrono::seconds(30))) out = read_file(tmpl);
  }
  std::filesystem::remove(tmpl);
  return out;
}

// Polls `cond` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit,
                       std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(step);
  }
  return cond();
}

// An X server and a session bus of the test's own, so windows and the single-instance name of
// one test never meet another's.
class PrivateDesktop {
 public:
  explicit PrivateDesktop(const std::filesystem::path& dir) : dir_(dir) {
    if (have_program("Xvfb")) {
      int fds[2];
      if (pipe(fds) == 0) {
        pid_t pid = fork();
        if (pid == 0) {
          close(fds[0]);
          setpgid(0, 0);
          std::string fd = std::to_string(fds[1]);
          int null = open("/dev/null", O_RDWR);
          dup2(null, 0);
          dup2(null, 1);
          dup2(null, 2);
          execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
          _exit(127);
        }
        close(fds[1]);
        xvfb_ = pid;
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
      }
    }
    if (display_.empty()) {
      if (const char* d = std::getenv("DISPLAY")) display_ = d;
    }
    if (have_program("dbus-daemon")) {
      std::string out = run_capture({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"}, {});
      std::stringstream ss(out);
      std::string pid;
      std::getline(ss, bus_);
      std::getline(ss, pid);
      if (!pid.empty()) bus_pid_ = std::atoi(pid.c_str());
    }
  }
  ~PrivateDesktop() {
    if (bus_pid_ > 0) kill(bus_pid_, SIGTERM);
    if (xvfb_ > 0) {
      kill(-xvfb_, SIGTERM);
      int st;
      waitpid(xvfb_, &st, 0);
    }
  }

  const std::string& display() const { return display_; }
  const std::string& bus() const { return bus_; }

  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> e{{"DISPLAY", display_}, {"GDK_BACKEND", "x11"}};
    if (!bus_.empty()) e["DBUS_SESSION_BUS_ADDRESS"] = bus_;
    return e;
  }

  std::string x(const std::vector<std::string>& argv) const { return run_capture(argv, env()); }

 private:
  std::filesystem::path dir_;
  std::string display_;
  std::string bus_;
  pid_t xvfb_ = -1;
  pid_t bus_pid_ = -1;
};

struct XWindow {
  std::string id;
  std::string role;
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;
  std::string props;  // xprop's output
};

// The top-level windows of a process, by their role (the window label).
inline std::map<std::string, XWindow> windows_of(const PrivateDesktop& d, pid_t pid) {
  std::map<std::string, XWindow> out;
  std::stringstream ids(d.x({"xdotool", "search", "--all", "--pid", std::to_string(pid), "--name", "^Sarovel$"}));
  std::string id;
  while (std::getline(ids, id)) {
    if (id.empty()) continue;
    XWindow w;
    w.id = id;
    w.props = d.x({"xprop", "-id", id});
    auto r = w.props.find("WM_WINDOW_ROLE(STRING) = \"");
    if (r == std::string::npos) continue;
    auto start = r + 26;
    w.role = w.props.substr(start, w.props.find('"', start) - start);
    std::string info = d.x({"xwininfo", "-id", id});
    w.viewable = info.find("Map State: IsViewable") != std::string::npos;
    auto num = [&](const std::string& key) {
      auto p = info.find(key);
      return p == std::string::npos ? 0 : std::atoi(info.c_str() + p + key.size());
    };
    w.x = num("Absolute upper-left X:");
    w.y = num("Absolute upper-left Y:");
    w.width = num("Width:");
    w.height = num("Height:");
    out[w.role] = w;
  }
  return out;
}

}  // namespace sarovel::test
