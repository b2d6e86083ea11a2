#include "platform/pty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "ipc/errors.h"
#include "platform/child_groups.h"
#include "platform/spawn_attributes.h"

extern char** environ;

namespace sarovel::platform {

namespace {

constexpr auto kKillGrace = std::chrono::seconds(2);

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program as a path the child can execute directly (the lookup happens before the child starts,
// where allocating is allowed).
std::string resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = ::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return program;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// How the shell starts, in posix_spawn's order: a new session; the signals as SpawnAttributes
// leaves them; the terminal opened by its name, which makes it the session's controlling
// terminal, as all three standard streams; the folder; nothing else of ours.
int spawn_shell(pid_t* pid, const char* terminal, const char* cwd, const char* path,
                char* const* argv, char* const* envp) {
  SpawnAttributes spawn(SpawnAttributes::Group::NewSession);
  spawn.open(0, terminal, O_RDWR);
  spawn.dup2(0, 1);
  spawn.dup2(0, 2);
  spawn.chdir(cwd);
  spawn.close_from(3);
  return spawn.spawn(pid, path, argv, envp);
}

}  // namespace

struct PtyProcess::Reaper {
  pid_t pid = -1;
  int term = -1;  // eventfd: terminate() was asked for
  mutable std::mutex mu;
  bool reaped = false;

  ~Reaper() { close_fd(term); }

  // Waits for the child, signalling its group when asked; the only place that signals or reaps
  // it, so a signal never reaches a recycled process id.
  static void run(std::shared_ptr<Reaper> self) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, self->pid, 0));
    bool asked = false;
    bool killed = false;
    auto deadline = std::chrono::steady_clock::now();
    while (true) {
      int timeout = -1;
      if (asked && !killed) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        timeout = left.count() < 0 ? 0 : static_cast<int>(left.count());
      }
      bool exited = false;
      bool term_now = false;
      if (pidfd >= 0) {
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {self->term, POLLIN, 0}};
        int n = ::poll(fds, asked ? 1 : 2, timeout);
        if (n < 0 && errno != EINTR) exited = true;  // cannot wait: fall back to a blocking wait
        if (n > 0) {
          exited = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
          term_now = !asked && (fds[1].revents & POLLIN) != 0;
        }
      } else {
        // No process descriptors on this kernel: look every 50 ms.
        siginfo_t info{};
        if (::waitid(P_PID, self->pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == self->pid)
          exited = true;
        else if (!asked) {
          pollfd fd{self->term, POLLIN, 0};
          term_now = ::poll(&fd, 1, 50) > 0;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
      if (exited) break;
      if (term_now) {
        asked = true;
        ::kill(-self->pid, SIGHUP);
        deadline = std::chrono::steady_clock::now() + kKillGrace;
        continue;
      }
      if (asked && !killed && std::chrono::steady_clock::now() >= deadline) {
        ::kill(-self->pid, SIGKILL);
        killed = true;
      }
    }
    // Out of the program's record before the number can go to another process.
    child_groups().remove(self->pid);
    int status = 0;
    while (::waitpid(self->pid, &status, 0) < 0 && errno == EINTR) {
    }
    close_fd(pidfd);
    std::lock_guard lock(self->mu);
    self->reaped = true;
  }
};

std::string default_shell() {
  if (const char* shell = ::getenv("SHELL"); shell != nullptr && *shell != '\0') return shell;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_shell != nullptr && *found->pw_shell != '\0')
    return found->pw_shell;
  return "/bin/sh";
}

std::vector<std::string> environment_with(std::string_view name, std::string_view value) {
  std::vector<std::string> env;
  std::string prefix = std::string(name) + "=";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.substr(0, prefix.size()) == prefix) continue;
    env.emplace_back(entry);
  }
  env.push_back(prefix + std::string(value));
  return env;
}

Result<std::shared_ptr<PtyProcess>> PtyProcess::spawn(const PtyOptions& options) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return err(io_error_text(errno));
  std::shared_ptr<PtyProcess> self(new PtyProcess());
  self->master_ = master;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) return err(io_error_text(errno));
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) return err(io_error_text(errno));
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return err(io_error_text(errno));
  winsize ws{};
  ws.ws_row = options.rows;
  ws.ws_col = options.cols;
  ::ioctl(slave, TIOCSWINSZ, &ws);

  self->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int term = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (self->wake_ < 0 || term < 0) {
    int e = errno;
    ::close(slave);
    if (term >= 0) ::close(term);
    return err(io_error_text(e));
  }

  // Everything the child needs is built before it starts.
  std::string path = resolve_program(options.program);
  std::vector<std::string> args;
  args.push_back(options.program);
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = options.env;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int failed = spawn_shell(&pid, name, options.cwd.c_str(), path.c_str(), argv.data(), envp.data());
  // The child opened the terminal by its name; ours only set the size.
  ::close(slave);
  if (failed != 0) {
    ::close(term);
    return err(io_error_text(failed));
  }
  self->pid_ = pid;
  // The user's session ends with the program (never at a time limit: it has none). When the
  // program is already ending, it ends at once.
  if (!child_groups().add(pid, ChildGroups::Kind::Terminal)) ::kill(-pid, SIGKILL);
  self->reaper_ = std::make_shared<Reaper>();
  self->reaper_->pid = pid;
  self->reaper_->term = term;
  try {
    std::thread(Reaper::run, self->reaper_).detach();
  } catch (const std::system_error&) {
    // Without a reaper the child would stay a zombie: wait for it here after ending it.
    ::kill(-pid, SIGKILL);
    child_groups().remove(pid);
    ::waitpid(pid, nullptr, 0);
    self->reaper_->reaped = true;
    return err("cannot start a thread");
  }

  int flags = ::fcntl(master, F_GETFL);
  ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
  return self;
}

PtyProcess::~PtyProcess() {
  stop();
  terminate();
  close_fd(master_);
  close_fd(wake_);
}

PtyProcess::ReadResult PtyProcess::read_some(char* buffer, std::size_t size) {
  while (true) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {ReadStatus::End, 0, errno};
    }
    if (fds[1].revents & POLLIN) return {ReadStatus::Stopped};
    if (fds[0].revents == 0) continue;
    ssize_t got = ::read(master_, buffer, size);
    if (got > 0) return {ReadStatus::Data, static_cast<std::size_t>(got)};
    if (got == 0) return {ReadStatus::End};
    if (errno == EINTR || errno == EAGAIN) continue;
    // EIO: every slave descriptor is closed, the end of the session's output.
    return {ReadStatus::End, 0, errno == EIO ? 0 : errno};
  }
}

Status PtyProcess::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(master_, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return err(io_error_text(errno));
    pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno != EINTR) return err(io_error_text(errno));
    if (r > 0 && (fds[1].revents & POLLIN)) return err("the terminal session has ended");
  }
  return {};
}

Status PtyProcess::resize(uint16_t rows, uint16_t cols) {
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) return err(io_error_text(errno));
  return {};
}

void PtyProcess::stop() {
  if (wake_ < 0) return;
  uint64_t one = 1;
  ssize_t ignored = ::write(wake_, &one, sizeof one);
  (void)ignored;
}

void PtyProcess::terminate() {
  if (!reaper_ || reaper_->term < 0) return;
  uint64_t one = 1;
  ssize_t ignored = ::write(reaper_->term, &one, sizeof one);
  (void)ignored;
}

bool PtyProcess::reaped() const {
  if (!reaper_) return true;
  std::lock_guard lock(reaper_->mu);
  return reaper_->reaped;
}

}  // namespace sarovel::platform
