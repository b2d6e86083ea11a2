#pragma once
// `sshd` from openssh-server on a loopback port, with a host key and an authorized client key
// generated for the test, an `ssh-agent` of the test's own, and a wrapper `ssh` that keeps the
// system ssh away from the real home (ssh finds known_hosts and its config through the password
// database, not $HOME) and writes down every argument vector it was given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "services/remotes/clone_servers.h"
#include "support/temp_dir.h"

namespace sarovel::test {

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs a program to completion; the reason it failed, or none.
inline std::optional<std::string> run_tool(const std::vector<std::string>& argv,
                                           platform::ProcessOptions opt = {}) {
  auto r = platform::run_process(argv, opt);
  if (!r) return argv.front() + ": " + r.error();
  if (!r->success()) return argv.front() + " failed: " + r->err + r->out;
  return std::nullopt;
}

// Starts a program in a process group of its own with its output in `log`; the pid.
inline pid_t start_in_background(const std::vector<std::string>& argv,
                                 const std::filesystem::path& log) {
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  std::string log_path = log.string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  return pid;
}

// What a server says besides serving git: a banner before authentication, and a command that
// every session runs instead of the client's (as hosting services greet `ssh -T`).
struct SshServerGreeting {
  std::string banner;
  std::string force_command;
};

class SshServer {
 public:
  // Empty when the server is running; otherwise why it could not start (the test skips).
  std::string unavailable;

  explicit SshServer(const SshServerGreeting& greeting = {}) {
    namespace fs = std::filesystem;
    if (!fs::exists(kSshd)) {
      unavailable = "sshd from openssh-server is not installed";
      return;
    }
    for (const char* tool : {"ssh", "ssh-keygen", "ssh-agent", "ssh-add"}) {
      if (!platform::find_program(tool)) {
        unavailable = std::string(tool) + " from openssh-client is not installed";
        return;
      }
    }
    if (::geteuid() != 0) {
      unavailable = "sshd needs root here: its sessions log in as the user that runs the tests";
      return;
    }
    // sshd refuses to start without its (empty) privilege separation folder, which the
    // package's boot-time set-up normally creates.
    std::error_code ec;
    if (!fs::exists("/run/sshd")) {
      fs::create_directories("/run/sshd", ec);
      ::chmod("/run/sshd", 0755);
    }
    if (!fs::is_directory("/run/sshd")) {
      unavailable = "sshd's privilege separation folder /run/sshd is missing";
      return;
    }
    if (auto e = run_tool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "host", "-f",
                           host_key().string()})) {
      unavailable = *e;
      return;
    }
    if (auto e = run_tool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "client", "-f",
                           client_key().string()})) {
      unavailable = *e;
      return;
    }
    write_text(dir_.path() / "authorized_keys", read_text(client_key().string() + ".pub"));
    auto l = listen_on_free_port([&](int port) {
      write_text(dir_.path() / "sshd_config",
                 "Port " + std::to_string(port) + "\n" +
                     "ListenAddress 127.0.0.1\n"
                     "HostKey " +
                     host_key().string() + "\n" + "AuthorizedKeysFile " +
                     (dir_.path() / "authorized_keys").string() + "\n" +
                     "StrictModes no\n"
                     "UsePAM no\n"
                     "PidFile none\n"
                     "PasswordAuthentication no\n"
                     "KbdInteractiveAuthentication no\n"
                     "PermitRootLogin prohibit-password\n"
                     "PrintMotd no\n" +
                     greeting_lines(greeting));
      return start_in_background({kSshd, "-D", "-e", "-f", (dir_.path() / "sshd_config").string()},
                                 dir_.path() / "sshd.log");
    });
    pid_ = l.pid;
    port_ = l.port;
    if (pid_ <= 0) unavailable = "sshd did not start: " + log();
  }
  ~SshServer() { stop_background(pid_); }
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::filesystem::path& bare) const {
    return "ssh://root@127.0.0.1:" + std::to_string(port_) + bare.string();
  }
  // The client key that authorized_keys lets in, and its public half.
  std::filesystem::path client_key() const { return dir_.path() / "client_key"; }
  std::filesystem::path host_key() const { return dir_.path() / "host_key"; }
  // The known_hosts line that trusts this server.
  std::string known_hosts_line() const {
    std::istringstream pub(read_text(host_key().string() + ".pub"));
    std::string type, key;
    pub >> type >> key;
    return "[127.0.0.1]:" + std::to_string(port_) + " " + type + " " + key + "\n";
  }
  // A line for this server with a key that is not its own.
  std::string wrong_known_hosts_line() const {
    std::filesystem::path other = dir_.path() / "other_host_key";
    if (!std::filesystem::exists(other))
      run_tool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other.string()});
    std::istringstream pub(read_text(other.string() + ".pub"));
    std::string type, key;
    pub >> type >> key;
    return "[127.0.0.1]:" + std::to_string(port_) + " " + type + " " + key + "\n";
  }
  std::string log() const { return read_text(dir_.path() / "sshd.log"); }
  // Lets in one more public key.
  void authorize(const std::filesystem::path& public_key) const {
    write_text(dir_.path() / "authorized_keys",
               read_text(dir_.path() / "authorized_keys") + read_text(public_key));
  }

 private:
  static constexpr const char* kSshd = "/usr/sbin/sshd";
  std::string greeting_lines(const SshServerGreeting& g) const {
    std::string out;
    if (!g.banner.empty()) {
      write_text(dir_.path() / "banner", g.banner + "\n");
      out += "Banner " + (dir_.path() / "banner").string() + "\n";
    }
    if (!g.force_command.empty()) out += "ForceCommand " + g.force_command + "\n";
    return out;
  }
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// `ssh-agent -D` on a socket of the test's own.
class SshAgent {
 public:
  SshAgent() {
    auto agent = platform::find_program("ssh-agent");
    if (!agent) return;
    pid_ = start_in_background({*agent, "-D", "-a", socket().string()}, dir_.path() / "agent.log");
    for (int i = 0; i < 500 && !std::filesystem::exists(socket()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~SshAgent() { stop_background(pid_); }
  SshAgent(const SshAgent&) = delete;
  SshAgent& operator=(const SshAgent&) = delete;

  std::filesystem::path socket() const { return dir_.path() / "agent.sock"; }
  std::optional<std::string> add(const std::filesystem::path& key) const {
    platform::ProcessOptions opt;
    opt.set("SSH_AUTH_SOCK", socket().string());
    return run_tool({"ssh-add", "-q", key.string()}, opt);
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

// A folder with an `ssh` for the front of PATH: it notes its arguments (one per line, a blank
// line after each run) and runs the real ssh with our known_hosts file and no user config.
//
// With `git_host_port`, the destination `git@<any host>` (as a hosting service's address is
// written) goes to root@127.0.0.1 on that port, and the client offers only the keys it is given.
class SshWrapper {
 public:
  explicit SshWrapper(const std::string& real_ssh,
                      std::optional<int> git_host_port = std::nullopt) {
    auto script = dir_.path() / "ssh";
    std::string mapping, options;
    if (git_host_port) {
      mapping =
          "for a do shift; case \"$a\" in git@*) a='root@127.0.0.1';; esac; set -- \"$@\" \"$a\"; "
          "done\n";
      options = " -p " + std::to_string(*git_host_port) + " -o IdentitiesOnly=yes";
    }
    write_text(script,
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                   calls().string() +
                   "'\n"
                   "echo >> '" +
                   calls().string() + "'\n" + mapping + "exec '" + real_ssh +
                   "' -F /dev/null -o UserKnownHostsFile='" + known_hosts().string() +
                   "' -o GlobalKnownHostsFile=/dev/null" + options + " \"$@\"\n");
    ::chmod(script.c_str(), 0755);
  }
  std::filesystem::path folder() const { return dir_.path(); }
  std::filesystem::path known_hosts() const { return dir_.path() / "known_hosts"; }
  std::filesystem::path calls() const { return dir_.path() / "calls"; }
  // Every run's arguments.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(read_text(calls()));
    std::string line;
    std::vector<std::string> cur;
    while (std::getline(in, line)) {
      if (line.empty()) {
        out.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(line);
      }
    }
    return out;
  }

 private:
  TempDir dir_;
};

}  // namespace sarovel::test
