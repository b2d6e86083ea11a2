#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/caller_signals.h"
#include "platform/fork_probe.h"
#include "platform/process_groups.h"
#include "support/temp_dir.h"

namespace sarovel::platform {
namespace {

using namespace std::chrono_literals;

ProcessResult run_ok(const std::vector<std::string>& argv, const ProcessOptions& options = {}) {
  auto r = run_process(argv, options);
  if (!r) throw std::runtime_error(r.error());
  return std::move(r).value();
}

// Waits (boundedly) for a process we don't own to be gone or a zombie awaiting its reaper.
bool dead_or_zombie(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(ProcessTest, DrainsLargeInterleavedOutputOfBothStreams) {
  // 64 rounds of 64 KiB to each stream: far beyond a pipe's buffer, so reading one stream to
  // its end before the other would stall the child for good.
  const char* script =
      "i=0; while [ $i -lt 64 ]; do head -c 65536 /dev/zero; head -c 65536 /dev/zero >&2; "
      "i=$((i+1)); done; exit 7";
  std::size_t seen_out = 0, seen_err = 0;
  ProcessOptions o;
  o.on_stdout = [&](std::string_view c) { seen_out += c.size(); };
  o.on_stderr = [&](std::string_view c) { seen_err += c.size(); };
  auto r = run_ok({"sh", "-c", script}, o);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.signal, 0);
  EXPECT_FALSE(r.success());
  EXPECT_EQ(r.out.size(), 64u << 16);
  EXPECT_EQ(r.err.size(), 64u << 16);
  EXPECT_EQ(seen_out, r.out.size());
  EXPECT_EQ(seen_err, r.err.size());
  EXPECT_FALSE(r.truncated);

  // Past the cap the output is still drained (the child ends normally) but no longer kept.
  o.max_output = 100000;
  seen_out = 0;
  r = run_ok({"sh", "-c", script}, o);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.out.size(), 100000u);
  EXPECT_EQ(r.err.size(), 100000u);
  EXPECT_EQ(seen_out, 64u << 16);
}

TEST(ProcessTest, FeedsStandardInput) {
  // cat echoes while we are still writing: input and output must flow at the same time.
  std::string input;
  for (int i = 0; input.size() < (3u << 20); ++i) input += "line " + std::to_string(i) + "\n";
  ProcessOptions o;
  o.stdin_data = input;
  auto r = run_ok({"cat"}, o);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.out, input);

  // A program that reads nothing and exits: the broken pipe is its business, not an error.
  o.stdin_data = std::string(8u << 20, 'x');
  r = run_ok({"true"}, o);
  EXPECT_TRUE(r.success());

  // Without input the program reads /dev/null and sees its end at once.
  r = run_ok({"cat"});
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.out, "");
}

TEST(ProcessTest, ReportsExitCodesAndSignals) {
  struct Case {
    const char* script;
    int exit_code;
    int signal;
  } cases[] = {
      {"exit 0", 0, 0},
      {"echo out; echo err >&2; exit 3", 3, 0},
      {"kill -TERM $$", -1, SIGTERM},
      {"kill -KILL $$", -1, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = run_ok({"sh", "-c", c.script});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.success(), c.exit_code == 0 && c.signal == 0);
    EXPECT_FALSE(r.timed_out);
  }
  auto r = run_ok({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");

  // "No limit" spelt as the largest limit must not wrap around into an immediate time-out.
  ProcessOptions unlimited;
  unlimited.timeout = std::chrono::milliseconds::max();
  r = run_ok({"true"}, unlimited);
  EXPECT_TRUE(r.success());
  EXPECT_FALSE(r.timed_out);
}

TEST(ProcessTest, ChildStartsWithDefaultSignalsAndNothingBlocked) {
  // We ignore SIGPIPE; a child that inherited that would see EPIPE errors where it expects to
  // die quietly (`yes | head` would complain).
  auto r = run_ok({"cat", "/proc/self/status"});
  ASSERT_TRUE(r.success());
  EXPECT_NE(r.out.find("SigIgn:\t0000000000000000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << r.out;

  r = run_ok({"sh", "-c", "yes | head -c 10 >/dev/null"});
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.err, "");
}

TEST(ProcessTest, TimeOutKillsTheWholeProcessGroup) {
  ProcessOptions o;
  o.timeout = 300ms;
  // The background sleep keeps our stdout pipe open: only a kill of the group ends the run.
  auto r = run_ok({"sh", "-c", "sleep 100 & echo $!; sleep 100"}, o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.cancelled);
  EXPECT_FALSE(r.success());
  EXPECT_EQ(r.signal, SIGTERM);
  pid_t grandchild = std::stoi(r.out);
  EXPECT_TRUE(dead_or_zombie(grandchild));

  // A group that ignores SIGTERM gets SIGKILL after the grace period.
  o.kill_grace = 200ms;
  r = run_ok({"sh", "-c", "trap '' TERM; sleep 100 & echo $!; sleep 100; sleep 100"}, o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_TRUE(dead_or_zombie(std::stoi(r.out)));

  // The leader goes at SIGTERM, and a grandchild that ignores it and holds none of our pipes
  // stays in the group: it is killed with the group all the same, not left to run on.
  r = run_ok({"sh", "-c",
              "(trap '' TERM; exec sleep 100) >/dev/null 2>&1 </dev/null & echo $$ $!; sleep 100"},
             o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGTERM);
  std::istringstream pids(r.out);
  pid_t leader = 0, stubborn = 0;
  ASSERT_TRUE(pids >> leader >> stubborn) << r.out;
  EXPECT_TRUE(dead_or_zombie(stubborn));
  EXPECT_TRUE(test::members_after_waiting(leader).empty());
}

TEST(ProcessTest, DiscardedOutputEndsWithTheProgram) {
  // A program that leaves a background copy of itself (as clipboard owners do) ends its run
  // when it exits, not when the copy does.
  ProcessOptions o;
  o.timeout = 20s;
  o.discard_output = true;
  o.stdin_data = "text";
  auto start = std::chrono::steady_clock::now();
  auto r = run_ok({"sh", "-c", "cat >/dev/null; (sleep 30 &) ; echo done; exit 3"}, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST(ProcessTest, CancellationStopsTheRun) {
  std::atomic<bool> cancel{false};
  ProcessOptions o;
  o.cancel = &cancel;
  o.on_stdout = [&](std::string_view) { cancel = true; };
  auto r = run_ok({"sh", "-c", "echo ready; sleep 100"}, o);
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.timed_out);
  EXPECT_FALSE(r.success());
  EXPECT_EQ(r.out, "ready\n");
}

TEST(ProcessTest, NoDescriptorOfOursReachesTheChild) {
  // Descriptors opened without close-on-exec, as a library might.
  int leaky = ::open("/dev/null", O_RDONLY);
  int leaky_pipe[2];
  ASSERT_GE(leaky, 0);
  ASSERT_EQ(::pipe(leaky_pipe), 0);
  auto r = run_ok({"ls", "-l", "/proc/self/fd/"});
  ::close(leaky);
  ::close(leaky_pipe[0]);
  ::close(leaky_pipe[1]);
  ASSERT_TRUE(r.success()) << r.err;

  std::istringstream lines(r.out);
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    auto name_start = line.rfind(' ', arrow - 1) + 1;
    int fd = std::stoi(line.substr(name_start, arrow - name_start));
    std::string target = line.substr(arrow + 4);
    ++seen;
    if (fd == 0) {
      EXPECT_EQ(target, "/dev/null");
    } else if (fd > 2) {
      // Only the folder ls itself is reading.
      EXPECT_TRUE(target.starts_with("/proc/") && target.ends_with("/fd")) << line;
    }
  }
  EXPECT_GE(seen, 3) << r.out;
}

TEST(ProcessTest, StartFailuresHaveClearTexts) {
  test::TempDir dir;
  auto plain = dir.path() / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  std::filesystem::create_directories(dir.path() / "bin");
  auto planted = dir.path() / "bin" / "planted";
  std::ofstream(planted) << "#!/bin/sh\necho planted\n";
  std::filesystem::permissions(planted, std::filesystem::perms::owner_all);

  ProcessOptions in_missing;
  in_missing.cwd = dir.path() / "missing";
  ProcessOptions relative_path;
  relative_path.cwd = dir.path();
  relative_path.set("PATH", "bin:/usr/bin:/bin");
  // Executable, but neither a binary nor a script that the system can run.
  auto garbage = dir.path() / "garbage";
  std::ofstream(garbage) << "\x01\x02 not a program\n";
  std::filesystem::permissions(garbage, std::filesystem::perms::owner_all);
  auto orphan_script = dir.path() / "orphan-script";
  std::ofstream(orphan_script) << "#!/nonexistent/interpreter\n";
  std::filesystem::permissions(orphan_script, std::filesystem::perms::owner_all);
  // The folder is fine here: the failure is the program's, and the text must not blame it.
  ProcessOptions in_dir;
  in_dir.cwd = dir.path();
  ProcessOptions in_file;
  in_file.cwd = plain;

  struct Case {
    std::vector<std::string> argv;
    ProcessOptions options;
    int errnum;
    std::string text;
  } cases[] = {
      {{"sarovel-no-such-program"},
       {},
       ENOENT,
       "failed to start sarovel-no-such-program: No such file or directory (os error 2)"},
      {{"/nonexistent/tool"},
       {},
       ENOENT,
       "failed to start /nonexistent/tool: No such file or directory (os error 2)"},
      {{plain.string()},
       {},
       EACCES,
       "failed to start " + plain.string() + ": Permission denied (os error 13)"},
      {{"true"},
       in_missing,
       ENOENT,
       "failed to start true in " + (dir.path() / "missing").string() +
           ": No such file or directory (os error 2)"},
      // A relative $PATH entry would find programs in whatever folder the run starts in.
      {{"planted"},
       relative_path,
       ENOENT,
       "failed to start planted: No such file or directory (os error 2)"},
      {{garbage.string()},
       in_dir,
       ENOEXEC,
       "failed to start " + garbage.string() + ": Exec format error (os error 8)"},
      {{orphan_script.string()},
       in_dir,
       ENOENT,
       "failed to start " + orphan_script.string() + ": No such file or directory (os error 2)"},
      {{"true"},
       in_file,
       ENOTDIR,
       "failed to start true in " + plain.string() + ": Not a directory (os error 20)"},
      {{"echo", std::string("a\0b", 3)},
       {},
       EINVAL,
       "failed to start echo: an argument contains a NUL byte"},
      {{}, {}, EINVAL, "failed to start: no program given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int errnum = 0;
    auto r = run_process(c.argv, c.options, &errnum);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(errnum, c.errnum);
    if (!c.argv.empty()) {
      int detached_errnum = 0;
      auto d = spawn_detached(c.argv, c.options, &detached_errnum);
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error(), c.text);
      EXPECT_EQ(detached_errnum, c.errnum);
    }
  }

  // The planted program does run when named by its path.
  auto r = run_ok({planted.string()});
  EXPECT_EQ(r.out, "planted\n");
}

TEST(ProcessTest, FindsProgramsOnThePath) {
  auto sh = find_program("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_TRUE(sh->starts_with("/"));
  EXPECT_EQ(find_program("/bin/sh"), std::optional<std::string>("/bin/sh"));
  EXPECT_EQ(find_program("sarovel-no-such-program"), std::nullopt);
  EXPECT_EQ(find_program(""), std::nullopt);
  test::TempDir dir;
  auto plain = dir.path() / "plain";
  std::ofstream(plain) << "data\n";
  std::filesystem::permissions(
      plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(find_program(plain.string()), std::nullopt);       // not executable
  EXPECT_EQ(find_program(dir.path().string()), std::nullopt);  // a folder
}

TEST(ProcessTest, EnvironmentAndLocale) {
  setenv("SAROVEL_PROCESS_TEST", "inherited", 1);
  ProcessOptions o;
  o.clear_env = true;
  o.parse_output = true;
  o.set("A", "1").set("B", "2").set("A", "3");
  auto r = run_ok({"env"}, o);
  EXPECT_EQ(r.out, "LC_ALL=C\nLANG=C\nA=3\nB=2\n");

  ProcessOptions inherit;
  inherit.parse_output = true;
  r = run_ok({"env"}, inherit);
  EXPECT_NE(r.out.find("\nSAROVEL_PROCESS_TEST=inherited\n"), std::string::npos);
  EXPECT_NE(r.out.find("LC_ALL=C\n"), std::string::npos);

  inherit.unset("SAROVEL_PROCESS_TEST");
  r = run_ok({"env"}, inherit);
  EXPECT_EQ(r.out.find("SAROVEL_PROCESS_TEST"), std::string::npos);
  unsetenv("SAROVEL_PROCESS_TEST");
}

TEST(ProcessTest, HonoursWorkingDirectory) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "sub dir");
  auto where = std::filesystem::canonical(dir.path() / "sub dir");
  ProcessOptions o;
  o.cwd = where;
  auto r = run_ok({"pwd", "-P"}, o);
  EXPECT_EQ(r.out, where.string() + "\n");
}

TEST(ProcessTest, DetachedProgramIsReleased) {
  test::TempDir dir;
  auto pid_file = dir.path() / "pid";
  ProcessOptions o;
  o.cwd = dir.path();
  // Writes its pid and then stays around, as a file manager would.
  ASSERT_TRUE(
      spawn_detached({"sh", "-c", "echo $$ > pid.tmp && mv pid.tmp pid && exec sleep 30"}, o).ok());
  for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(std::filesystem::exists(pid_file));
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);

  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  char state = 0;
  pid_t ppid = 0, pgrp = 0, sid = 0;
  fields >> state >> ppid >> pgrp >> sid;
  kill(pid, SIGKILL);
  // Not our child (so never our zombie) and in a session of its own.
  EXPECT_NE(ppid, getpid());
  EXPECT_NE(sid, getsid(0));
  EXPECT_NE(pgrp, getpgrp());
}

// What a detached program left in `file` (it writes elsewhere and renames when done).
std::string wait_for_file(const std::filesystem::path& file) {
  for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(20ms);
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The output of `ls -l /proc/self/fd` as descriptor -> target.
std::map<int, std::string> fd_targets(const std::string& listing) {
  std::map<int, std::string> fds;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    auto name_start = line.rfind(' ', arrow - 1) + 1;
    fds[std::stoi(line.substr(name_start, arrow - name_start))] = line.substr(arrow + 4);
  }
  return fds;
}

TEST(ProcessTest, ChildrenStartWithoutCopyingThisProcess) {
  // A copy of a process of several GB and a hundred threads costs a copy of its page tables,
  // and every thread that allocates meanwhile waits for it.
  test::TempDir dir;
  ProcessOptions with_input;
  with_input.stdin_data = "text";
  ProcessOptions discarded;
  discarded.discard_output = true;
  ProcessOptions in_folder;
  in_folder.cwd = dir.path();
  in_folder.set("SAROVEL_PROCESS_TEST", "1");
  ProcessOptions in_missing;
  in_missing.cwd = dir.path() / "missing";

  int before = test::fork_count();
  for (const ProcessOptions* o : {&with_input, &discarded, &in_folder})
    EXPECT_TRUE(run_ok({"cat"}, *o).success());
  EXPECT_FALSE(run_process({"true"}, in_missing).ok());
  EXPECT_TRUE(spawn_detached({"true"}, in_folder).ok());
  EXPECT_FALSE(spawn_detached({"true"}, in_missing).ok());
  EXPECT_EQ(test::fork_count() - before, 0);
}

TEST(ProcessTest, NoDescriptorOfOursReachesTheChildInAnyMode) {
  test::TempDir dir;
  // Without close-on-exec, as a library might open them; one far above the rest.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  int high = ::fcntl(leaky, F_DUPFD, 900);
  ASSERT_GE(high, 900);

  ProcessOptions plain;
  ProcessOptions with_input;
  with_input.stdin_data = "text";
  ProcessOptions discarded;
  discarded.discard_output = true;
  struct Mode {
    std::string name;
    const ProcessOptions* options;
    bool detached;
    std::string stdin_target;   // a prefix
    std::string stderr_target;  // a prefix
  } modes[] = {
      {"plain", &plain, false, "/dev/null", "pipe:"},
      {"input", &with_input, false, "pipe:", "pipe:"},
      {"discarded", &discarded, false, "/dev/null", "/dev/null"},
      {"detached", &plain, true, "/dev/null", "/dev/null"},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    auto file = dir.path() / m.name;
    std::vector<std::string> argv{"sh", "-c",
                                  "ls -l /proc/self/fd > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"", "sh",
                                  file.string()};
    if (m.detached)
      ASSERT_TRUE(spawn_detached(argv, *m.options).ok());
    else
      ASSERT_TRUE(run_ok(argv, *m.options).success());
    auto fds = fd_targets(wait_for_file(file));
    ASSERT_TRUE(fds.count(0) && fds.count(2)) << wait_for_file(file);
    EXPECT_TRUE(fds[0].starts_with(m.stdin_target)) << fds[0];
    EXPECT_TRUE(fds[2].starts_with(m.stderr_target)) << fds[2];
    for (const auto& [fd, target] : fds) {
      // Only the folder ls itself is reading.
      if (fd > 2) {
        EXPECT_TRUE(target.starts_with("/proc/") && target.ends_with("/fd"))
            << fd << " -> " << target;
      }
    }
  }
  ::close(high);
  ::close(leaky);
}

TEST(ProcessTest, ChildSignalsAreResetWhateverTheCallerHas) {
  // A caller's thread may block signals and the process may ignore some: neither reaches a
  // child, which would otherwise be unkillable by a time-out's SIGTERM or deaf to ^C.
  test::TempDir dir;
  test::CallerSignals signals;
  ASSERT_TRUE(signals.set());

  auto r = run_process({"cat", "/proc/self/status"});
  auto file = dir.path() / "status";
  auto d = spawn_detached({"sh", "-c", "cat /proc/self/status > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"",
                           "sh", file.string()});
  std::string detached = d.ok() ? wait_for_file(file) : d.error();

  signals.restore();

  ASSERT_TRUE(r.ok()) << r.error();
  for (const std::string* status : {&r->out, &detached}) {
    EXPECT_NE(status->find("SigBlk:\t0000000000000000\n"), std::string::npos) << *status;
    EXPECT_NE(status->find("SigIgn:\t0000000000000000\n"), std::string::npos) << *status;
  }
}

TEST(ProcessTest, CancellationReachesTheWholeProcessGroup) {
  std::atomic<bool> cancel{false};
  ProcessOptions o;
  o.cancel = &cancel;
  o.kill_grace = 200ms;
  o.on_stdout = [&](std::string_view) { cancel = true; };
  // The background sleep holds our stdout pipe: only a signal to the group ends it.
  auto r = run_ok({"sh", "-c", "sleep 100 & echo $!; sleep 100"}, o);
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(dead_or_zombie(std::stoi(r.out)));
}

TEST(ProcessTest, ChildLeadsItsOwnProcessGroup) {
  auto r = run_ok({"sh", "-c", "cat /proc/$$/stat"});
  std::istringstream fields(r.out.substr(r.out.rfind(')') + 2));
  char state = 0;
  pid_t ppid = 0, pgrp = 0;
  fields >> state >> ppid >> pgrp;
  pid_t pid = std::stoi(r.out);
  EXPECT_EQ(ppid, getpid());
  EXPECT_EQ(pgrp, pid);
}

}  // namespace
}  // namespace sarovel::platform
