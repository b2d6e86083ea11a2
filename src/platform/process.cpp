#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ipc/errors.h"
#include "platform/child_groups.h"
#include "platform/spawn_attributes.h"

extern char** environ;

namespace sarovel::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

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

// execvp's search, done here so that a missing program is an error before any child starts. Like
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

// Everything the child needs, built before it starts: until exec it runs on our memory, where
// it must not allocate.
struct ChildPlan {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string cwd;  // empty: stay where we are
};

struct StartError {
  int errnum;
  std::string text;
};

// A start's failure as the caller's answer `R` (its Result or Status), with the errno handed
// out through `start_errno` when the caller asked for it.
template <class R>
struct StartFailed {
  const std::vector<std::string>& argv;
  int* start_errno;
  R operator()(StartError e) const {
    if (start_errno != nullptr) *start_errno = e.errnum;
    return Err{std::move(e.text)};
  }
  // A system call that failed with `errnum`.
  R os(int errnum) const {
    return (*this)({errnum, "failed to start " + argv[0] + ": " + io_error_text(errnum)});
  }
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
  return std::nullopt;
}

bool can_enter(const std::string& folder) {
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(folder.c_str(), X_OK) == 0;
}

// The child changes folder before it execs, so when the folder can't be entered (now), that
// was the step that failed; otherwise it was the program.
StartError start_failure(const std::vector<std::string>& argv, const ChildPlan& plan, int errnum) {
  std::string text = "failed to start " + argv[0];
  if (!plan.cwd.empty() && !can_enter(plan.cwd)) text += " in " + plan.cwd;
  return StartError{errnum, text + ": " + io_error_text(errnum)};
}

// What the child gets before it execs: the signals as SpawnAttributes leaves them, a process
// group of its own, the standard streams, the folder, and nothing of ours above 2 (whether or
// not someone forgot close-on-exec on it).
class SpawnSetup {
 public:
  SpawnSetup(const ChildPlan& plan, int in_fd, int out_fd, int err_fd, bool own_group,
             bool new_session = false)
      : spawn_(new_session ? SpawnAttributes::Group::NewSession
               : own_group ? SpawnAttributes::Group::Own
                           : SpawnAttributes::Group::Inherit) {
    // The sources are all above 2 (above_stdio), so no dup2 overwrites another source.
    spawn_.dup2(in_fd, 0);
    spawn_.dup2(out_fd, 1);
    spawn_.dup2(err_fd, 2);
    if (!plan.cwd.empty()) spawn_.chdir(plan.cwd.c_str());
    spawn_.close_from(3);
  }

  int error() const { return spawn_.error(); }

  // Safe to call in the middle process of spawn_detached: nothing is allocated or locked.
  int spawn(const ChildPlan& plan, pid_t* pid) const {
    return spawn_.spawn(pid, plan.program.c_str(), plan.argv.data(), plan.envp.data());
  }

 private:
  SpawnAttributes spawn_;
};

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

// Keeps the child's group in the program's record while it runs, and reaps the child however
// the run ends, an exception from a callback included.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid)
      : pid_(pid), recorded_(child_groups().add(pid, ChildGroups::Kind::Run)) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (pid_ > 0) {
      killpg(pid_, SIGKILL);
      reap();
    }
  }
  // False when the program was already ending as the child started.
  bool recorded() const { return recorded_; }
  int reap() {
    // Out of the record first: once reaped, the group's number may go to another process.
    if (recorded_) child_groups().remove(pid_);
    int status = wait_for(pid_);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
  bool recorded_;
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
  const StartFailed<Result<ProcessResult>> fail{argv, start_errno};

  ChildPlan plan;
  if (auto e = make_plan(argv, options, plan)) return fail(std::move(*e));

  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  if (options.stdin_data) {
    if (!make_pipe(in_read, in_write)) return fail.os(errno);
  } else {
    in_read = Fd(above_stdio(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    if (!in_read.valid()) return fail.os(errno);
  }
  if (options.discard_output) {
    out_write = Fd(above_stdio(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
    err_write = Fd(above_stdio(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
    if (!out_write.valid() || !err_write.valid()) return fail.os(errno);
  } else if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
    return fail.os(errno);
  }

  SpawnSetup setup(plan, in_read.get(), out_write.get(), err_write.get(), true,
                   options.new_session);
  if (setup.error() != 0) return fail.os(setup.error());
  pid_t pid = -1;
  if (int e = setup.spawn(plan, &pid); e != 0) return fail(start_failure(argv, plan, e));
  // The child has exec'd by now, as the leader of its own group: a kill from here on reaches
  // the group.
  ChildGuard guard(pid);
  in_read.reset();
  out_write.reset();
  err_write.reset();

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
  if (!guard.recorded()) {
    // The program is ending and has already ended the groups it knew: this one goes too.
    result.cancelled = true;
    killpg(pid, SIGKILL);
    phase = Phase::Killed;
  }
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
    // A run ended at its limit (or cancelled) goes through the kill below first, even when its
    // leader went at SIGTERM: what it started that stays in the group, holding our pipes or
    // not, goes with it.
    if (exited && phase != Phase::Terminating && (!streams_open || phase == Phase::Killed)) {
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
  const StartFailed<Status> fail{argv, start_errno};

  ChildPlan plan;
  if (auto e = make_plan(argv, options, plan)) return fail(std::move(*e));

  Fd null_fd(above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  if (!null_fd.valid()) return fail.os(errno);
  SpawnSetup setup(plan, null_fd.get(), null_fd.get(), null_fd.get(), false);
  if (setup.error() != 0) return fail.os(setup.error());

  // The middle process: a new session, one more start, and gone, so the program is adopted
  // (and in the end reaped) by init and never becomes our zombie. It is cloned vfork-style
  // onto a small stack of its own, sharing our memory (where it writes its answer), so this
  // process is never copied; every signal stays blocked in it, so no handler of ours runs there.
  struct Middle {
    const SpawnSetup* setup;
    const ChildPlan* plan;
    int error = 0;
  } middle{&setup, &plan};
  constexpr std::size_t kStack = 256 * 1024;
  void* stack =
      mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return fail.os(errno);
  auto run_middle = [](void* arg) -> int {
    auto* m = static_cast<Middle*>(arg);
    pid_t program = -1;
    m->error = ::setsid() < 0 ? errno : m->setup->spawn(*m->plan, &program);
    return 0;
  };
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::clone(run_middle, static_cast<char*>(stack) + kStack,
                      CLONE_VM | CLONE_VFORK | SIGCHLD, &middle);
  int clone_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // CLONE_VFORK: the middle has ended by now, so its stack is free.
  munmap(stack, kStack);
  if (pid < 0) return fail.os(clone_errno);
  wait_for(pid);
  if (middle.error != 0) return fail(start_failure(argv, plan, middle.error));
  return {};
}

}  // namespace sarovel::platform
