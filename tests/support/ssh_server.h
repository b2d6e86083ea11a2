#pragma once
// An OpenSSH server on 127.0.0.1 for one test, run without privileges of its own: its own host
// key, configuration and authorised keys in a temporary folder, a free high port. Every login
// gets the greeting of a Git host ("Hi git! You've successfully authenticated, ...") and exit
// status 1, as hosting services answer `ssh -T`; a banner may come before authentication.
//
// `ssh` takes its user's home from the password database, not from $HOME, so the tests reach
// the server through a recording wrapper named `ssh` placed first on PATH: it appends its
// arguments to a log, maps the destination `git@<any host>` onto this server's port and the
// user the tests run as, and keeps the client to the test's own known-hosts file and to the
// key it was given (no default keys of the real home).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace sarovel::test {

class SshServer {
 public:
  // `root` is a folder of the test's own; `banner`, when not empty, is shown before login.
  SshServer(const std::filesystem::path& root, const std::string& banner = "")
      : dir_(root / "sshd") {
    namespace fs = std::filesystem;
    fs::create_directories(dir_);
    fs::create_directories(dir_ / "bin");
    run("ssh-keygen -q -t ed25519 -N '' -f '" + (dir_ / "host_key").string() + "'");
    std::ofstream(dir_ / "authorized_keys").close();
    if (!banner.empty()) std::ofstream(dir_ / "banner") << banner << "\n";
    port_ = free_port();
    std::ofstream cfg(dir_ / "sshd_config");
    cfg << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << (dir_ / "host_key").string()
        << "\nPidFile none\nAuthorizedKeysFile " << (dir_ / "authorized_keys").string()
        << "\nStrictModes no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
           "PubkeyAuthentication yes\nPermitRootLogin prohibit-password\nUsePAM no\n"
        << (banner.empty() ? "" : "Banner " + (dir_ / "banner").string() + "\n")
        << "ForceCommand echo \"Hi git! You've successfully authenticated, but GitHub does not "
           "provide shell "
           "access.\" >&2; exit 1\n";
    cfg.close();
    write_wrapper();

    std::string config = (dir_ / "sshd_config").string(), log = (dir_ / "sshd.log").string();
    std::vector<std::string> args = {"/usr/sbin/sshd", "-D", "-e", "-f", config, "-E", log};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    EXPECT_GT(pid_, 0) << "sshd did not start";
    wait_listening();
  }
  ~SshServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  int port() const { return port_; }
  // The folder holding the wrapper `ssh`; put it first on PATH.
  std::filesystem::path bin_dir() const { return dir_ / "bin"; }
  // Every argument vector the wrapper was started with, one per line.
  std::string wrapper_log() const {
    std::ifstream in(dir_ / "ssh-args.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void authorize(const std::filesystem::path& public_key) {
    std::ifstream in(public_key);
    std::ofstream(dir_ / "authorized_keys", std::ios::app)
        << std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

  static int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  void wait_listening() {
    for (int i = 0; i < 1000; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "sshd is not listening on " << port_;
  }

  void write_wrapper() {
    const passwd* pw = ::getpwuid(::getuid());
    std::string user = pw ? pw->pw_name : "root";
    auto path = dir_ / "bin" / "ssh";
    std::ofstream w(path);
    w << "#!/bin/sh\n"
      << "printf '%s\\n' \"$*\" >> '" << (dir_ / "ssh-args.log").string() << "'\n"
      << "for a do shift; case \"$a\" in git@*) a='" << user
      << "@127.0.0.1';; esac; set -- \"$@\" \"$a\"; done\n"
      << "exec /usr/bin/ssh -F /dev/null -p " << port_
      << " -o IdentitiesOnly=yes -o UserKnownHostsFile=\"$HOME/.ssh/known_hosts\" \"$@\"\n";
    w.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace sarovel::test
