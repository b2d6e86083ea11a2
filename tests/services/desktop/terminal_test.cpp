#include "services/desktop/terminal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/desktop/desktop_fixture.h"

namespace sarovel::test {
namespace {

bool process_gone(int pid) {
  // A zombie still has its /proc entry; a reaped child has none.
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0;
}

class TerminalTest : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    env_.set("SHELL", "/bin/sh");
    env_.set("TERM", "dumb");
    env_.set("ENV", std::nullopt);
    state_ = terminal::create_terminal_state();
    h_.state().manage<terminal::TerminalState>("terminal", state_);
    repo_id_ = add_repo(repo_.path());
  }
  void TearDown() override {
    std::vector<std::string> ids = {"s1", "s2"};
    for (auto& id : ids) (void)terminal::kill_terminal(*state_, id);
    EXPECT_TRUE(state_->wait_for_readers(30000));
  }

  ipc::Reply spawn(const std::string& id, int cols = 80, int rows = 24) {
    return h_.invoke("spawn_terminal", R"({"sessionId":")" + id + R"(","repoId":")" + repo_id_ +
                                           R"(","cols":)" + std::to_string(cols) + R"(,"rows":)" +
                                           std::to_string(rows) + "}");
  }
  ipc::Reply write(const std::string& id, const std::string& data) {
    return h_.invoke("write_terminal", json::to_json(std::map<std::string, std::string>{{"sessionId", id}, {"data", data}}));
  }
  // Everything session `id` has printed so far, decoded from the events.
  std::string output(const std::string& id) {
    std::string all;
    for (auto& p : event_payloads(h_.app(), "terminal-data-" + id)) all += json::Value::parse(p).get<std::string>();
    return all;
  }
  bool output_has(const std::string& id, const std::string& text) {
    return wait_until([&] { return output(id).find(text) != std::string::npos; });
  }

  GitRepo repo_;
  std::shared_ptr<terminal::TerminalState> state_;
  std::string repo_id_;
};

TEST_F(TerminalTest, ShellRunsInRepositoryFolderWithXtermAndFollowsResize) {
  auto r = spawn("s1");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "true");
  // Arithmetic in the command keeps the echo of the typed line from matching, and the "=" keeps
  // the temporary folder's name (letters and digits) from matching: "R2" once stood in one.
  ASSERT_TRUE(write("s1", "echo \"T=$TERM\" \"D=$(pwd)\" M=$((40+2))\n").ok);
  ASSERT_TRUE(output_has("s1", "M=42")) << output("s1");
  EXPECT_NE(output("s1").find("T=xterm-256color D=" + repo_.path().string()), std::string::npos) << output("s1");

  ASSERT_TRUE(h_.invoke("resize_terminal", R"({"sessionId":"s1","cols":100,"rows":40})").ok);
  ASSERT_TRUE(write("s1", "stty size; echo R=$((1+1))\n").ok);
  ASSERT_TRUE(output_has("s1", "R=2")) << output("s1");
  EXPECT_NE(output("s1").find("40 100"), std::string::npos) << output("s1");
}

TEST_F(TerminalTest, KillEndsTheSessionAndReapsTheShellEvenWhenItIgnoresHangup) {
  ASSERT_TRUE(spawn("s1").ok);
  int pid = state_->session_pid("s1");
  ASSERT_GT(pid, 0);
  // The shell ignores the hangup and is busy with a command that does not read the terminal:
  // only SIGKILL ends it.
  ASSERT_TRUE(write("s1", "trap '' HUP; echo I=$((3*3)); sleep 20\n").ok);
  ASSERT_TRUE(output_has("s1", "I=9"));

  auto k = h_.invoke("kill_terminal", R"({"sessionId":"s1"})");
  ASSERT_TRUE(k.ok) << k.body;
  EXPECT_EQ(k.body, "null");
  EXPECT_TRUE(wait_until([&] { return process_gone(pid); })) << "shell " << pid << " still there (or a zombie)";
  EXPECT_TRUE(state_->wait_for_readers(30000));
  EXPECT_FALSE(terminal::terminal_session_exists(*state_, "s1"));
  EXPECT_EQ(write("s1", "x").body, "Terminal session not found");
}

TEST_F(TerminalTest, ExitOfTheShellRemovesTheSession) {
  ASSERT_TRUE(spawn("s1").ok);
  int pid = state_->session_pid("s1");
  ASSERT_TRUE(write("s1", "exit\n").ok);
  EXPECT_TRUE(wait_until([&] { return !terminal::terminal_session_exists(*state_, "s1"); }));
  EXPECT_TRUE(wait_until([&] { return process_gone(pid); }));
}

TEST_F(TerminalTest, RespawnOnALiveIdKeepsTheNewSessionWhenTheOldReaderEnds) {
  ASSERT_TRUE(spawn("s1").ok);
  int old_pid = state_->session_pid("s1");
  ASSERT_TRUE(spawn("s1").ok);
  int new_pid = state_->session_pid("s1");
  ASSERT_NE(old_pid, new_pid);
  // The old reader has ended once only the new one is left.
  ASSERT_TRUE(wait_until([&] { return state_->reader_count() == 1 && process_gone(old_pid); }));
  EXPECT_TRUE(terminal::terminal_session_exists(*state_, "s1"));
  EXPECT_EQ(state_->session_pid("s1"), new_pid);
  ASSERT_TRUE(write("s1", "echo N=$((2+3))\n").ok);
  EXPECT_TRUE(output_has("s1", "N=5"));
}

TEST_F(TerminalTest, UnknownRepositoryLeavesTheLiveSessionAlone) {
  ASSERT_TRUE(spawn("s1").ok);
  int pid = state_->session_pid("s1");
  auto r = h_.invoke("spawn_terminal", R"({"sessionId":"s1","repoId":"nope","cols":80,"rows":24})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Repository not found");
  EXPECT_EQ(state_->session_pid("s1"), pid);
}

TEST_F(TerminalTest, MissingSessionsAndBadSizes) {
  auto k = h_.invoke("kill_terminal", R"({"sessionId":"ghost"})");
  EXPECT_TRUE(k.ok);
  EXPECT_EQ(k.body, "null");
  EXPECT_EQ(write("ghost", "x").body, "Terminal session not found");
  EXPECT_EQ(h_.invoke("resize_terminal", R"({"sessionId":"ghost","cols":1,"rows":1})").body,
            "Terminal session not found");
  for (const char* cols : {"65536", "-1", "1.5", "\"80\""}) {
    auto r = h_.invoke("resize_terminal", std::string(R"({"sessionId":"ghost","rows":1,"cols":)") + cols + "}");
    EXPECT_FALSE(r.ok) << cols;
    EXPECT_NE(r.body.find("invalid args `cols` for command `resize_terminal`"), std::string::npos) << r.body;
  }
}

TEST_F(TerminalTest, WritesNeverWaitForAShellThatDoesNotRead) {
  ASSERT_TRUE(spawn("s1").ok);
  ASSERT_TRUE(write("s1", "sleep 600\n").ok);
  // Far more than the terminal's input buffer takes while nothing reads it.
  std::string block(64 * 1024, 'x');
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(write("s1", block).ok);
  auto k = h_.invoke("kill_terminal", R"({"sessionId":"s1"})");
  EXPECT_TRUE(k.ok) << k.body;
}

TEST_F(TerminalTest, InvalidBytesArriveAsReplacementCharacters) {
  ASSERT_TRUE(spawn("s1").ok);
  ASSERT_TRUE(write("s1", "printf 'A\\377B%s\\n' $((5+5))\n").ok);
  ASSERT_TRUE(output_has("s1", "B10"));
  EXPECT_NE(output("s1").find("A\xEF\xBF\xBD" "B10"), std::string::npos) << output("s1");
}

TEST_F(TerminalTest, BrokenLockAnswersLockPoisoned) {
  state_->poison_for_test();
  EXPECT_EQ(write("s1", "x").body, "Lock poisoned");
  EXPECT_EQ(h_.invoke("kill_terminal", R"({"sessionId":"s1"})").body, "Lock poisoned");
  EXPECT_EQ(h_.invoke("resize_terminal", R"({"sessionId":"s1","cols":1,"rows":1})").body, "Lock poisoned");
  auto r = spawn("s1");
  EXPECT_EQ(r.body, "Lock poisoned");
  EXPECT_FALSE(terminal::terminal_session_exists(*state_, "s1"));
}

TEST(TerminalUtf8, IncompleteTailIsCarriedOver) {
  struct Case {
    std::string bytes;
    std::size_t tail;
  } cases[] = {
      {"abc", 0},
      {"a\xC3", 1},                  // first byte of a two-byte character
      {"a\xC3\xA9", 0},              // complete
      {"a\xE2\x82", 2},              // two of three
      {"a\xF0\x9F\x98", 3},          // three of four
      {"a\xF0\x9F\x98\x80", 0},      // complete
      {"a\xFF", 0},                  // invalid byte: nothing to wait for
      {"\x80\x80\x80\x80", 0},       // stray continuation bytes
      {"", 0},
  };
  for (auto& c : cases) EXPECT_EQ(terminal::incomplete_utf8_tail(c.bytes), c.tail) << json::to_json(c.bytes);
}

}  // namespace
}  // namespace sarovel::test
