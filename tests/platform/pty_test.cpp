#include "platform/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "platform/caller_signals.h"
#include "platform/fork_probe.h"
#include "support/temp_dir.h"

namespace sarovel::platform {
namespace {

PtyOptions sh_options(const std::string& script, const std::filesystem::path& cwd) {
  PtyOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  o.cwd = cwd.string();
  o.env = environment_with("TERM", "dumb");
  return o;
}

// Everything the program printed, up to the end of its output.
std::string read_all(PtyProcess& pty) {
  std::string out;
  char buffer[4096];
  while (true) {
    auto r = pty.read_some(buffer, sizeof buffer);
    if (r.status != PtyProcess::ReadStatus::Data) break;
    out.append(buffer, r.count);
  }
  std::erase(out, '\r');
  return out;
}

// The value of `key:` in a /proc/<pid>/status text.
std::string status_field(const std::string& status, const std::string& key) {
  auto at = status.find("\n" + key + ":\t");
  if (at == std::string::npos) return "";
  at += key.size() + 3;
  return status.substr(at, status.find('\n', at) - at);
}

TEST(PtyTest, ProgramLeadsASessionWithTheTerminalAsItsOwn) {
  test::TempDir dir;
  auto where = std::filesystem::canonical(dir.path());
  // Without close-on-exec, as a library might open it, far above the rest.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  int high = ::fcntl(leaky, F_DUPFD, 900);
  ASSERT_GE(high, 900);
  // A blocked and an ignored signal here must not reach the shell, or ^C and a hang-up
  // would not end it.
  test::CallerSignals signals;
  ASSERT_TRUE(signals.set());

  int forks = test::fork_count();
  auto spawned =
      PtyProcess::spawn(sh_options("tty; pwd -P; ls -l /proc/self/fd; echo =; cat "
                                   "/proc/self/status; echo =; exec cat /proc/self/stat",
                                   where));
  int forks_after = test::fork_count();
  signals.restore();
  ::close(high);
  ::close(leaky);
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  auto pty = std::move(spawned).value();
  std::string out = read_all(*pty);

  // Started without a copy of this process.
  EXPECT_EQ(forks_after - forks, 0);

  std::istringstream lines(out);
  std::string terminal, cwd, line;
  std::getline(lines, terminal);
  std::getline(lines, cwd);
  EXPECT_TRUE(terminal.starts_with("/dev/pts/")) << out;
  EXPECT_EQ(cwd, where.string());
  int seen = 0;
  while (std::getline(lines, line) && line != "=") {
    auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    auto name_start = line.rfind(' ', arrow - 1) + 1;
    int fd = std::stoi(line.substr(name_start, arrow - name_start));
    std::string target = line.substr(arrow + 4);
    ++seen;
    if (fd <= 2)
      EXPECT_EQ(target, terminal) << line;
    else
      EXPECT_TRUE(target.starts_with("/proc/") && target.ends_with("/fd")) << line;
  }
  EXPECT_GE(seen, 3) << out;

  std::string status;
  while (std::getline(lines, line) && line != "=") status += "\n" + line;
  status += "\n";
  EXPECT_EQ(status_field(status, "SigBlk"), "0000000000000000") << status;
  EXPECT_EQ(status_field(status, "SigIgn"), "0000000000000000") << status;

  // pid (name) state ppid pgrp session tty_nr tpgid: the program leads its session and its
  // group, and that group is the terminal's foreground.
  std::string stat;
  std::getline(lines, stat);
  ASSERT_NE(stat.rfind(')'), std::string::npos) << out;
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  char state = 0;
  long ppid = 0, pgrp = 0, session = 0, tty_nr = 0, tpgid = 0;
  fields >> state >> ppid >> pgrp >> session >> tty_nr >> tpgid;
  EXPECT_EQ(pgrp, pty->pid());
  EXPECT_EQ(session, pty->pid());
  EXPECT_NE(tty_nr, 0);
  EXPECT_EQ(tpgid, pty->pid());
}

TEST(PtyTest, StartFailuresSayWhy) {
  test::TempDir dir;
  struct Case {
    std::string program;
    std::filesystem::path cwd;
    std::string text;
  } cases[] = {
      {"sarovel-no-such-program", dir.path(), "No such file or directory (os error 2)"},
      {"/bin/sh", dir.path() / "missing", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " in " + c.cwd.string());
    PtyOptions o = sh_options("exit 0", c.cwd);
    o.program = c.program;
    auto r = PtyProcess::spawn(o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.text);
  }
}

}  // namespace
}  // namespace sarovel::platform
