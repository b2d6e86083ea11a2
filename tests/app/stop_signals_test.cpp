// The real program in loopback mode, told to stop while a git run of its is under way: it ends,
// and takes that run's whole process group and its private temporary folder with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "db/database.h"
#include "platform/process.h"
#include "platform/process_groups.h"
#include "shell/native_shell_support.h"
#include "support/git_repo.h"
#include "support/served_binary.h"
#include "support/temp_env.h"

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The folders "sarovel-<pid>-XXXXXX" of process `pid` under `tmp`.
std::vector<fs::path> private_folders(const fs::path& tmp, pid_t pid) {
  std::vector<fs::path> out;
  const std::string prefix = "sarovel-" + std::to_string(pid) + "-";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp, ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  return out;
}

// The repository as a stored row of the program's own database; "" when it could not be stored.
std::string stored_row(const TempEnv& env, const GitRepo& repo) {
  auto d = db::Database::open(env.data_home() / "com.sarovel.dev");
  if (!d.ok()) return "";
  models::Repository row;
  row.id = "row-1";
  row.name = "r";
  row.path = repo.path().string();
  auto up = (*d)->upsert_repository(row);
  return up.ok() ? up->id : "";
}

// The program's environment: the stubborn git first on the path, its temporary folders in `tmp`.
std::map<std::string, std::string> served_env(const TempEnv& env, const fs::path& tmp) {
  const char* path = std::getenv("PATH");
  return {{"PATH", (env.root() / "bin").string() + ":" + (path ? path : "")}, {"TMPDIR", tmp.string()}};
}

// A signal's default action while the program starts, as a terminal starts it, whatever the
// test runner ignores; the runner's own action comes back with restore().
class DefaultSignal {
 public:
  explicit DefaultSignal(int sig) : sig_(sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig_, &dfl, &old_);
  }
  void restore() {
    if (restored_) return;
    sigaction(sig_, &old_, nullptr);
    restored_ = true;
  }
  ~DefaultSignal() { restore(); }

 private:
  int sig_;
  struct sigaction old_ {};
  bool restored_ = false;
};

// The program's git, which is the real one for everything but a blame: that one ignores SIGTERM
// and waits on a grandchild of the same group, as a blame stuck in a looped history would run
// on past anyone's interest in it.
fs::path write_stubborn_git(const fs::path& bin, const fs::path& pids) {
  fs::create_directories(bin);
  const std::string real = platform::find_program("git").value_or("/usr/bin/git");
  const fs::path git = bin / "git";
  std::ofstream(git) << "#!/bin/sh\n"
                        "case \" $* \" in *\" blame \"*)\n"
                        "  trap '' TERM\n"
                        "  sleep 1000 &\n"
                        "  echo $$ $! > '"
                     << pids.string() << ".tmp' && mv '" << pids.string() << ".tmp' '"
                     << pids.string()
                     << "'\n"
                        "  wait; wait; exit 1;;\n"
                        "esac\n"
                        "exec '"
                     << real << "' \"$@\"\n";
  fs::permissions(git, fs::perms::owner_all);
  return git;
}

TEST(StopSignals, TheServerEndsWithItsChildrenAndItsTemporaryFolder) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TempEnv env;
    GitRepo repo;
    repo.commit_file("a.txt", "one\ntwo\n", "first");
    const fs::path tmp = env.root() / "tmp";
    fs::create_directories(tmp);
    const fs::path pids = env.root() / "blame.pids";
    write_stubborn_git(env.root() / "bin", pids);

    const std::string row_id = stored_row(env, repo);
    ASSERT_FALSE(row_id.empty());
    DefaultSignal as_from_a_terminal(sig);
    ServedBinary server(env.root() / "server.log", served_env(env, tmp));
    as_from_a_terminal.restore();
    ASSERT_TRUE(server.ready()) << server.output();
    server.send("get_file_blame", {{"repoId", row_id}, {"filePath", "a.txt"}});
    ASSERT_TRUE(ServedBinary::wait_for([&] { return fs::exists(pids); }, 30s)) << server.output();
    pid_t git = 0, grandchild = 0;
    std::istringstream(read_text(pids)) >> git >> grandchild;
    ASSERT_GT(git, 0);
    ASSERT_GT(grandchild, 0);
    ASSERT_FALSE(living_members(git).empty());
    const pid_t server_pid = server.pid();
    ASSERT_FALSE(private_folders(tmp, server_pid).empty()) << "the run made no private folder";

    ASSERT_EQ(::kill(server_pid, sig), 0);
    // A guard against a hanging test: the git run alone would have lasted ten minutes.
    auto status = server.wait_exit(60s);
    ASSERT_TRUE(status.has_value()) << "still running after the signal\n" << server.output();
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << server.output();
    EXPECT_TRUE(members_after_waiting(git).empty());
    char state = 0;
    pid_t group = 0;
    EXPECT_TRUE(!process_state(grandchild, state, group) || state == 'Z');
    EXPECT_TRUE(private_folders(tmp, server_pid).empty());
  }
}

TEST(StopSignals, ARequestThatNeverEndsDoesNotKeepTheServerOrItsChildren) {
  // A rebase held inside the program (a test pause between two of its steps) keeps the main
  // thread from ending in order; the stubborn blame's git is running beside it.
  TempEnv env;
  GitRepo repo;
  repo.git("config", "user.name", "Test User");
  repo.git("config", "user.email", "test@example.com");
  repo.commit_file("c.txt", "base\n", "base");
  repo.checkout_new_branch("work");
  repo.commit_file("1.txt", "1\n", "one");
  repo.commit_file("c.txt", "work\n", "clash");
  repo.checkout("main");
  repo.commit_file("c.txt", "main\n", "main clash");
  repo.checkout("work");
  const fs::path tmp = env.root() / "tmp";
  fs::create_directories(tmp);
  const fs::path pids = env.root() / "blame.pids";
  const fs::path paused = env.root() / "paused";
  write_stubborn_git(env.root() / "bin", pids);
  const std::string row_id = stored_row(env, repo);
  ASSERT_FALSE(row_id.empty());
  auto served = served_env(env, tmp);
  served["SAROVEL_TEST_PAUSE"] = "rebase-step";
  served["SAROVEL_TEST_PAUSE_MARKER"] = paused.string();
  DefaultSignal as_from_a_terminal(SIGTERM);
  ServedBinary server(env.root() / "server.log", served);
  as_from_a_terminal.restore();
  ASSERT_TRUE(server.ready()) << server.output();
  server.send("get_file_blame", {{"repoId", row_id}, {"filePath", "c.txt"}});
  ASSERT_TRUE(ServedBinary::wait_for([&] { return fs::exists(pids); }, 30s)) << server.output();
  server.send("rebase_branch", {{"repoId", row_id}, {"ontoBranch", "main"}});
  ASSERT_TRUE(ServedBinary::wait_for([&] { return fs::exists(paused); }, 30s)) << server.output();
  pid_t git = 0;
  std::istringstream(read_text(pids)) >> git;
  ASSERT_GT(git, 0);
  const pid_t server_pid = server.pid();
  ASSERT_FALSE(private_folders(tmp, server_pid).empty());

  ASSERT_EQ(::kill(server_pid, SIGTERM), 0);
  auto status = server.wait_exit(60s);
  ASSERT_TRUE(status.has_value()) << "still running after the signal\n" << server.output();
  // It ended itself, with the signal's status, once its children and folder were gone.
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM);
  EXPECT_TRUE(members_after_waiting(git).empty());
  EXPECT_TRUE(private_folders(tmp, server_pid).empty());
}

TEST(StopSignals, TheDesktopProgramEndsInOrderOnSigterm) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  if (!have_program("xdotool") || !have_program("xprop") || !have_program("xwininfo"))
    GTEST_SKIP() << "xdotool, xprop or xwininfo missing";
  TempEnv env;
  PrivateDesktop desktop(env.root());
  ASSERT_FALSE(desktop.display().empty());
  auto e = desktop.env();
  e["HOME"] = env.home().string();
  e["XDG_DATA_HOME"] = env.data_home().string();
  e["XDG_CONFIG_HOME"] = env.config_home().string();
  e["XDG_CACHE_HOME"] = env.cache_home().string();
  e["NO_AT_BRIDGE"] = "1";
  // The update check a few seconds after start finds nobody listening.
  e["SAROVEL_UPDATE_BASE_URL"] = "http://127.0.0.1:9";
  const fs::path log = env.root() / "desktop.log";
  Background program({SAROVEL_BINARY}, e, log);
  ASSERT_TRUE(program.started()) << program.spawn_error();
  ASSERT_TRUE(eventually(
      [&] {
        auto all = windows_of(desktop, program.pid());
        auto it = all.find("main");
        return it != all.end() && it->second.viewable;
      },
      60s, 100ms))
      << read_file(log);

  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  // As when its window is closed: the loop ends, the pools stop and the program returns.
  auto status = program.wait(30s);
  ASSERT_TRUE(status.has_value()) << read_file(log);
  EXPECT_EQ(*status, 0) << read_file(log);
}

}  // namespace
}  // namespace sarovel::test
