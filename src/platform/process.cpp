#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ipc/errors.h"

extern char** environ;

namespace sarovel::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// Stages the child reports through its report pipe when it can't get to the program.
enum Stage : int { kStageChdir = 1, kStageExec = 2, kStageFork = 3 };

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Keeps our descriptors off 0, 1 and 2 (in case we were started with those closed), so the
// child's dup2 calls can't overwrite one pipe end with another.
int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  int r = above_stdio(fds[0]);
  int w = above_stdio(fds[1]);
  read_end = Fd(r);
  write_end = Fd(w);
  return r >= 0 && w >= 0;
}

void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool is_executable_file(const std::string& path, int* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = EACCES;
    return false;
  }
  if (::access(path.c_str(), X_OK) != 0) {
    *error = errno;
    return false;
  }
  return true;
}

// execvp's search, done here so that a missing program is an error before any fork. Like
// execvp, a match that is not executable is remembered (EACCES) but the search goes on.
std::optional<std::string> lookup(std::string_view name, std::string_view path_value, int* error) {
  *error = ENOENT;
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    if (is_executable_file(p, error)) return p;
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string_view dir = path_value.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    int e = 0;
    if (is_executable_file(candidate, &e)) return candidate;
    if (e == EACCES) *error = EACCES;
  }
  return std::nullopt;
}

std::string current_path_value() {
  const char* p = std::getenv("PATH");
  return p != nullptr ? std::string(p) : std::string(kDefaultPath);
}

struct EnvVar {
  std::string name;
  std::string value;
};

std::vector<EnvVar> child_environment(const ProcessOptions& o) {
  std::vector<EnvVar> vars;
  if (!o.clear_env) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      vars.push_back({std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1))});
    }
  }
  auto remove = [&](const std::string& name) {
    std::erase_if(vars, [&](const EnvVar& v) { return v.name == name; });
  };
  auto put = [&](const std::string& name, const std::string& value) {
    for (auto& v : vars) {
      if (v.name == name) {
        v.value = value;
        return;
      }
    }
    vars.push_back({name, value});
  };
  for (const auto& name : o.unset_env) remove(name);
  if (o.parse_output) {
    put("LC_ALL", "C");
    put("LANG", "C");
  }
  for (const auto& [name, value] : o.set_env) put(name, value);
  return vars;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Everything the child needs, built before fork: between fork and exec the child may only
// make async-signal-safe calls, so it must not allocate.
struct ChildPlan {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string cwd;  // empty: stay where we are
  int max_fd = 1024;
};

struct StartError {
  int errnum;
  std::string text;
};

// Builds the plan, or says why the program can't be started.
std::optional<StartError> make_plan(const std::vector<std::string>& argv,
                                    const ProcessOptions& options, ChildPlan& plan) {
  if (argv.empty()) return StartError{EINVAL, "failed to start: no program given"};
  const std::string& shown = argv[0];
  auto invalid = [&](const char* what) {
    return StartError{EINVAL, "failed to start " + shown + ": " + what};
  };
  for (const auto& a : argv) {
    if (has_nul(a)) return invalid("an argument contains a NUL byte");
  }

  std::vector<EnvVar> vars = child_environment(options);
  std::string path_value = current_path_value();
  for (const auto& v : vars) {
    if (v.name.find('=') != std::string::npos || has_nul(v.name) || has_nul(v.value))
      return invalid("an environment variable has an invalid name or value");
    if (v.name == "PATH") path_value = v.value;
  }

  int error = 0;
  auto program = lookup(argv[0], path_value, &error);
  if (!program) return StartError{error, "failed to start " + shown + ": " + io_error_text(error)};

  if (options.cwd) {
    plan.cwd = options.cwd->string();
    if (plan.cwd.empty()) plan.cwd = ".";
    if (has_nul(plan.cwd)) return invalid("the folder name contains a NUL byte");
  }

  plan.program = std::move(*program);
  plan.args = argv;
  plan.env.reserve(vars.size());
  for (auto& v : vars) plan.env.push_back(v.name + "=" + v.value);
  for (auto& a : plan.args) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  for (auto& e : plan.env) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);

  struct rlimit rl {};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    plan.max_fd = static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1 << 20));
  return std::nullopt;
}

StartError child_failure(const std::vector<std::string>& argv, const ChildPlan& plan, int stage,
                         int errnum) {
  std::string text = "failed to start " + argv[0];
  if (stage == kStageChdir) text += " in " + plan.cwd;
  return StartError{errnum, text + ": " + io_error_text(errnum)};
}

// Async-signal-safe from here to exec.

void child_report(int fd, int stage, int errnum) {
  int msg[2] = {stage, errnum};
  const char* p = reinterpret_cast<const char*>(msg);
  std::size_t left = sizeof msg;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void close_range_safe(unsigned first, unsigned last, int max_fd) {
  if (first > last) return;
  if (syscall(SYS_close_range, first, last, 0) == 0) return;
  unsigned stop = std::min(last, static_cast<unsigned>(max_fd));
  for (unsigned fd = first; fd <= stop; ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void exec_child(const ChildPlan& plan, int in_fd, int out_fd, int err_fd,
                             int report_fd, bool own_group) {
  // Handlers and ignored signals are ours, not the program's: SIGPIPE in particular must
  // kill a program writing to a closed pipe, as it expects.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (own_group) setpgid(0, 0);

  // The sources are all above 2 (above_stdio), so no dup2 overwrites another source.
  if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) {
    child_report(report_fd, kStageExec, errno);
    _exit(127);
  }
  if (!plan.cwd.empty() && chdir(plan.cwd.c_str()) != 0) {
    child_report(report_fd, kStageChdir, errno);
    _exit(127);
  }
  // Nothing of ours above 2 reaches the program; the report pipe closes on exec by itself.
  unsigned report = static_cast<unsigned>(report_fd);
  if (report > 3) close_range_safe(3, report - 1, plan.max_fd);
  close_range_safe(report + 1, ~0U, plan.max_fd);

  execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  child_report(report_fd, kStageExec, errno);
  _exit(127);
}

// End of the async-signal-safe part.

// Forks with every signal blocked, so no handler of ours runs in the child before it has
// reset them; the parent's mask is back in place on return.
pid_t fork_blocked() {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = fork();
  int saved = errno;
  if (pid != 0) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return pid;
}

// What the child reported before exec; nullopt once exec succeeded (the pipe closed).
std::optional<std::pair<int, int>> read_report(int fd) {
  int msg[2] = {0, 0};
  char* p = reinterpret_cast<char*>(msg);
  std::size_t got = 0;
  while (got < sizeof msg) {
    ssize_t n = ::read(fd, p + got, sizeof msg - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof msg) return std::nullopt;
  return std::make_pair(msg[0], msg[1]);
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

// Reaps the child however the run ends, an exception from a callback included.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (pid_ > 0) {
      killpg(pid_, SIGKILL);
      wait_for(pid_);
    }
  }
  int reap() {
    int status = wait_for(pid_);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

bool exited_without_reaping(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno == ECHILD;
  return info.si_pid != 0;
}

struct Stream {
  Fd fd;
  std::string* store;
  const std::function<void(std::string_view)>* callback;
};

}  // namespace

std::optional<std::string> find_program(std::string_view name) {
  int error = 0;
  return lookup(name, current_path_value(), &error);
}

Result<ProcessResult> run_process(const std::vector<std::string>& argv,
                                  const ProcessOptions& options, int* start_errno) {
  auto fail = [&](StartError e) -> Result<ProcessResult> {
    if (start_errno != nullptr) *start_errno = e.errnum;
    return Err{std::move(e.text)};
  };
  auto fail_os = [&](int errnum) {
    return fail({errnum, "failed to start " + argv[0] + ": " + io_error_text(errnum)});
  };

  ChildPlan plan;
  if (auto e = make_plan(argv, options, plan)) return fail(std::move(*e));

  Fd in_read, in_write, out_read, out_write, err_read, err_write, report_read, report_write;
  if (options.stdin_data) {
    if (!make_pipe(in_read, in_write)) return fail_os(errno);
  } else {
    in_read = Fd(above_stdio(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    if (!in_read.valid()) return fail_os(errno);
  }
  if (options.discard_output) {
    out_write = Fd(above_stdio(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
    err_write = Fd(above_stdio(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
    if (!out_write.valid() || !err_write.valid()) return fail_os(errno);
  } else if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
    return fail_os(errno);
  }
  if (!make_pipe(report_read, report_write)) return fail_os(errno);

  pid_t pid = fork_blocked();
  if (pid < 0) return fail_os(errno);
  if (pid == 0)
    exec_child(plan, in_read.get(), out_write.get(), err_write.get(), report_write.get(), true);

  ChildGuard guard(pid);
  // Also from this side, so that a kill right after fork already reaches the group.
  setpgid(pid, pid);
  in_read.reset();
  out_write.reset();
  err_write.reset();
  report_write.reset();

  if (auto report = read_report(report_read.get())) {
    guard.reap();
    return fail(child_failure(argv, plan, report->first, report->second));
  }
  report_read.reset();

  const auto started = Clock::now();
  // A limit of centuries (a caller meaning "as long as it takes") must not overflow the clock.
  const auto deadline = options.timeout > std::chrono::hours(24 * 365 * 50)
                            ? Clock::time_point::max()
                            : started + options.timeout;
  ProcessResult result;

  std::string_view input = options.stdin_data ? std::string_view(*options.stdin_data) : "";
  if (in_write.valid()) {
    if (input.empty())
      in_write.reset();
    else
      set_nonblocking(in_write.get());
  }

  Stream streams[2] = {{std::move(out_read), &result.out, &options.on_stdout},
                       {std::move(err_read), &result.err, &options.on_stderr}};
  for (auto& s : streams) set_nonblocking(s.fd.get());

  Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  bool exited = false;
  enum class Phase { Running, Terminating, Killed } phase = Phase::Running;
  Clock::time_point kill_at{};
  std::vector<char> buffer(64 * 1024);

  enum class ReadOutcome { Data, Again, End };
  auto read_once = [&](Stream& s) {
    ssize_t n = ::read(s.fd.get(), buffer.data(), buffer.size());
    if (n < 0) return errno == EINTR || errno == EAGAIN ? ReadOutcome::Again : ReadOutcome::End;
    if (n == 0) return ReadOutcome::End;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    std::size_t kept = s.store->size();
    std::size_t room = options.max_output > kept ? options.max_output - kept : 0;
    if (chunk.size() > room) result.truncated = true;
    s.store->append(chunk.substr(0, std::min(room, chunk.size())));
    if (*s.callback) (*s.callback)(chunk);
    return ReadOutcome::Data;
  };

  while (true) {
    if (!exited && !pidfd.valid()) exited = exited_without_reaping(pid);
    bool streams_open = streams[0].fd.valid() || streams[1].fd.valid();
    if (exited && (!streams_open || phase == Phase::Killed)) {
      // After a kill, descendants that left the group may still hold the pipes: take what is
      // there and stop.
      for (auto& s : streams) {
        while (s.fd.valid() && read_once(s) == ReadOutcome::Data) {
        }
        s.fd.reset();
      }
      break;
    }

    auto now = Clock::now();
    if (phase == Phase::Running) {
      bool cancel = options.cancel != nullptr && options.cancel->load();
      if (cancel || now >= deadline) {
        (cancel ? result.cancelled : result.timed_out) = true;
        killpg(pid, SIGTERM);
        kill(pid, SIGTERM);
        phase = Phase::Terminating;
        kill_at = now + options.kill_grace;
      }
    }
    if (phase == Phase::Terminating && (exited || now >= kill_at)) {
      // The leader is at most a zombie here, so its group id can't have been reused.
      killpg(pid, SIGKILL);
      kill(pid, SIGKILL);
      phase = Phase::Killed;
      continue;
    }

    int wait_ms = -1;
    auto wake = phase == Phase::Running ? deadline : kill_at;
    if (phase != Phase::Killed) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left, 1, 60'000));
    }
    auto cap = [&](int ms) { wait_ms = wait_ms < 0 ? ms : std::min(wait_ms, ms); };
    if (options.cancel != nullptr && phase == Phase::Running) cap(50);
    if (!pidfd.valid() && !exited) cap(20);

    pollfd fds[4] = {
        {streams[0].fd.get(), POLLIN, 0},
        {streams[1].fd.get(), POLLIN, 0},
        {in_write.get(), POLLOUT, 0},
        {exited ? -1 : pidfd.get(), POLLIN, 0},
    };
    int ready = ::poll(fds, 4, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Nothing sensible is left to wait on; end the run rather than spin.
      killpg(pid, SIGKILL);
      phase = Phase::Killed;
      exited = true;
      continue;
    }

    if (fds[2].revents != 0 && in_write.valid()) {
      if (fds[2].revents & POLLOUT) {
        std::size_t len = std::min<std::size_t>(input.size(), 64 * 1024);
        ssize_t n = ::write(in_write.get(), input.data(), len);
        if (n > 0) {
          input.remove_prefix(static_cast<std::size_t>(n));
          if (input.empty()) in_write.reset();
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
          // EPIPE: the program stopped reading, which is its own business.
          in_write.reset();
        }
      } else {
        in_write.reset();  // POLLERR / POLLHUP: the read end is gone
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents != 0 && streams[i].fd.valid() && read_once(streams[i]) == ReadOutcome::End)
        streams[i].fd.reset();
    }
    if (fds[3].revents != 0) exited = true;
  }

  in_write.reset();
  int status = guard.reap();
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
    result.signal = 0;
  } else if (WIFSIGNALED(status)) {
    result.exit_code = -1;
    result.signal = WTERMSIG(status);
  }
  return result;
}

Status spawn_detached(const std::vector<std::string>& argv, const ProcessOptions& options,
                      int* start_errno) {
  auto fail = [&](StartError e) -> Status {
    if (start_errno != nullptr) *start_errno = e.errnum;
    return Err{std::move(e.text)};
  };
  auto fail_os = [&](int errnum) {
    return fail({errnum, "failed to start " + argv[0] + ": " + io_error_text(errnum)});
  };

  ChildPlan plan;
  if (auto e = make_plan(argv, options, plan)) return fail(std::move(*e));

  Fd null_fd(above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  if (!null_fd.valid()) return fail_os(errno);
  Fd report_read, report_write;
  if (!make_pipe(report_read, report_write)) return fail_os(errno);

  pid_t pid = fork_blocked();
  if (pid < 0) return fail_os(errno);
  if (pid == 0) {
    // The middle process: a new session, one more fork, and gone, so the program is
    // adopted (and in the end reaped) by init and never becomes our zombie. _Fork, since
    // fork's handlers are not safe in the child of a threaded process.
    setsid();
    pid_t grandchild = _Fork();
    if (grandchild < 0) {
      child_report(report_write.get(), kStageFork, errno);
      _exit(127);
    }
    if (grandchild > 0) _exit(0);
    exec_child(plan, null_fd.get(), null_fd.get(), null_fd.get(), report_write.get(), false);
  }
  report_write.reset();
  null_fd.reset();
  wait_for(pid);
  if (auto report = read_report(report_read.get()))
    return fail(child_failure(argv, plan, report->first, report->second));
  return {};
}

}  // namespace sarovel::platform
