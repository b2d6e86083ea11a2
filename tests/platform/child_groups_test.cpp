#include "platform/child_groups.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/process_groups.h"
#include "platform/pty.h"
#include "support/temp_dir.h"

namespace sarovel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text of `path` once it exists (the scripts write it whole, by a rename), or "" when it
// did not come within the guard.
std::string wait_for_file(const fs::path& path) {
  for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(20ms);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "echo $$ $! > <file>", written whole.
std::string note_pids(const fs::path& file) {
  return "echo $$ $! > '" + file.string() + ".tmp' && mv '" + file.string() + ".tmp' '" +
         file.string() + "'";
}

TEST(ChildGroups, EveryLiveChildGroupEndsWithTheProgram) {
  test::TempDir dir;
  // Runs far from their time limit, each with a grandchild in its group: one that goes at the
  // first signal, one that ignores it and must be killed.
  struct Run {
    const char* what;
    std::string script;
    int ended_by;
    fs::path pids;
    std::future<Result<ProcessResult>> result;
  };
  std::vector<Run> runs;
  runs.push_back({"goes at SIGTERM", "", SIGTERM, dir.path() / "plain", {}});
  runs.push_back({"ignores SIGTERM", "trap '' TERM; ", SIGKILL, dir.path() / "deaf", {}});
  for (auto& r : runs) {
    std::string script = r.script + "sleep 1000 & " + note_pids(r.pids) + "; wait; wait";
    r.result = std::async(std::launch::async, [script] {
      ProcessOptions o;
      o.timeout = std::chrono::minutes(10);
      return run_process({"sh", "-c", script}, o);
    });
  }
  // A terminal's shell: it does not go at SIGTERM (as an interactive shell does not), and a
  // closing terminal's SIGHUP ends it.
  const fs::path hup = dir.path() / "hup";
  const fs::path shell_pids = dir.path() / "shell";
  PtyOptions po;
  po.program = "/bin/sh";
  po.args = {"-c", "trap '' TERM; trap 'echo hup > \"" + hup.string() + "\"; exit 0' HUP; " +
                       "sleep 1000 & " + note_pids(shell_pids) + "; wait"};
  po.cwd = dir.path().string();
  po.env = environment_with("TERM", "dumb");
  auto pty = PtyProcess::spawn(po);
  ASSERT_TRUE(pty.ok()) << pty.error();

  std::vector<pid_t> leaders;
  for (auto& r : runs) {
    std::istringstream pids(wait_for_file(r.pids));
    pid_t leader = 0;
    ASSERT_TRUE(pids >> leader) << r.what;
    leaders.push_back(leader);
  }
  std::istringstream shell(wait_for_file(shell_pids));
  pid_t shell_leader = 0;
  ASSERT_TRUE(shell >> shell_leader);
  EXPECT_EQ(shell_leader, (*pty)->pid());
  EXPECT_GE(child_groups().live(), 3u);

  child_groups().end_all(500ms, /*refuse_new=*/false);

  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].what);
    ASSERT_EQ(runs[i].result.wait_for(20s), std::future_status::ready);
    auto r = runs[i].result.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->signal, runs[i].ended_by);
    EXPECT_FALSE(r->timed_out);
    EXPECT_TRUE(test::members_after_waiting(leaders[i]).empty());
  }
  EXPECT_TRUE(test::members_after_waiting(shell_leader).empty());
  EXPECT_EQ(wait_for_file(hup), "hup\n");
  for (int i = 0; i < 1000 && !(*pty)->reaped(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE((*pty)->reaped());
  EXPECT_EQ(child_groups().live(), 0u);
}

}  // namespace
}  // namespace sarovel::platform
