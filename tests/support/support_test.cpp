#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "services/remotes/clone_servers.h"
#include "support/git_repo.h"
#include "support/temp_dir.h"
#include "support/temp_env.h"

namespace sarovel::test {
namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v != nullptr ? v : fallback;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(SupportTest, TempEnvPointsHomeAndGitIntoItsRootAndRestores) {
  setenv("XDG_DATA_HOME", "/before/data", 1);
  unsetenv("XDG_CACHE_HOME");
  setenv("GIT_DIR", "/somewhere/else/.git", 1);
  const std::string home_before = env_or("HOME", "");
  std::filesystem::path root;
  {
    TempEnv env;
    root = env.root();
    EXPECT_EQ(env_or("HOME", ""), env.home().string());
    EXPECT_EQ(env_or("XDG_DATA_HOME", ""), env.data_home().string());
    EXPECT_EQ(env_or("XDG_CONFIG_HOME", ""), env.config_home().string());
    EXPECT_EQ(env_or("XDG_CACHE_HOME", ""), env.cache_home().string());
    EXPECT_EQ(env_or("GIT_CONFIG_GLOBAL", ""), env.git_config().string());
    EXPECT_EQ(env_or("GIT_CONFIG_NOSYSTEM", ""), "1");
    EXPECT_EQ(env_or("GIT_TERMINAL_PROMPT", ""), "0");
    EXPECT_EQ(getenv("GIT_DIR"), nullptr);
    for (const auto& dir : {env.home(), env.data_home(), env.config_home(), env.cache_home()}) {
      EXPECT_TRUE(dir.string().starts_with(root.string()));
      EXPECT_TRUE(std::filesystem::is_directory(dir));
    }
    // The identity git commits with comes from the temporary global file.
    auto r = platform::run_process({"git", "config", "--global", "user.email"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, "test@sarovel.invalid\n");

    env.set("SAROVEL_SUPPORT_TEST", "x");
    env.set("HOME", "/second");
  }
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_EQ(env_or("HOME", ""), home_before);
  EXPECT_EQ(env_or("XDG_DATA_HOME", ""), "/before/data");
  EXPECT_EQ(getenv("XDG_CACHE_HOME"), nullptr);
  EXPECT_EQ(env_or("GIT_DIR", ""), "/somewhere/else/.git");
  EXPECT_EQ(getenv("SAROVEL_SUPPORT_TEST"), nullptr);
  unsetenv("GIT_DIR");
  unsetenv("XDG_DATA_HOME");
}

TEST(SupportTest, GitRepoMakesCommitsThatGitLogSees) {
  TempEnv env;
  std::filesystem::path where;
  {
    GitRepo repo;
    where = repo.path();
    EXPECT_EQ(repo.current_branch(), "main");
    repo.use_fixed_dates(1700000000, 60);
    auto first = repo.commit_file("a.txt", "one\n", "First");
    repo.write_file("dir/sub/b.txt", "two\n");
    auto second = repo.commit_all("Second");
    repo.delete_file("a.txt");
    auto third = repo.commit_all("Third");

    EXPECT_EQ(lines_of(repo.git("log", "--format=%H %at %an %s")),
              (std::vector<std::string>{third + " 1700000120 Sarovel Test Third",
                                        second + " 1700000060 Sarovel Test Second",
                                        first + " 1700000000 Sarovel Test First"}));
    EXPECT_EQ(lines_of(repo.git("ls-tree", "-r", "--name-only", "HEAD")),
              (std::vector<std::string>{"dir/sub/b.txt"}));
    EXPECT_EQ(repo.read_file("dir/sub/b.txt"), "two\n");
    EXPECT_FALSE(repo.exists("a.txt"));

    // The same steps give the same ids: fixed dates make histories reproducible.
    GitRepo again;
    again.use_fixed_dates(1700000000, 60);
    EXPECT_EQ(again.commit_file("a.txt", "one\n", "First"), first);

    repo.create_branch("feature", first);
    repo.tag("v1", first);
    repo.annotated_tag("v2", "Release two");
    EXPECT_EQ(repo.rev_parse("feature"), first);
    EXPECT_EQ(repo.rev_parse("v1^{commit}"), first);
    EXPECT_EQ(repo.git("cat-file", "-t", "v2"), "tag\n");
    repo.checkout("feature");
    EXPECT_EQ(repo.current_branch(), "feature");
    EXPECT_TRUE(repo.exists("a.txt"));
    repo.checkout_new_branch("topic");
    EXPECT_EQ(repo.current_branch(), "topic");

    // A failing git command throws with git's own complaint in the text.
    try {
      repo.git("rev-parse", "--verify", "no-such-branch");
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("fatal: Needed a single revision"), std::string::npos)
          << e.what();
    }
    auto failed = repo.run({"rev-parse", "--verify", "no-such-branch"});
    EXPECT_NE(failed.exit_code, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(where));
}

TEST(SupportTest, GitRepoBareRemotesAndInitialBranch) {
  TempEnv env;
  GitRepo remote = GitRepo::bare("trunk");
  EXPECT_EQ(remote.git("rev-parse", "--is-bare-repository"), "true\n");

  GitRepo::Options options;
  options.initial_branch = "trunk";
  GitRepo work(options);
  EXPECT_EQ(work.current_branch(), "trunk");
  auto id = work.commit_file("README", "hello\n", "Initial");
  work.add_remote("origin", remote.path().string());
  work.git("push", "--quiet", "origin", "trunk");
  EXPECT_EQ(remote.rev_parse("trunk"), id);

  GitRepo copy = GitRepo::clone(remote.path().string());
  EXPECT_EQ(copy.head(), id);
  EXPECT_EQ(copy.read_file("README"), "hello\n");
}

TEST(SupportTest, GitRepoWorksWithoutTempEnv) {
  // With no GIT_CONFIG_GLOBAL of a test environment, the repository brings its own identity.
  const char* global = getenv("GIT_CONFIG_GLOBAL");
  if (global != nullptr) GTEST_SKIP() << "GIT_CONFIG_GLOBAL is set outside the test";
  GitRepo repo;
  repo.commit_empty("Empty");
  EXPECT_EQ(repo.git("log", "-1", "--format=%ae"), "test@sarovel.invalid\n");
}

// The race of two tests picking the same free port: the first start is pointed at a port another
// socket already listens on, which answers connections all the same. The server is started
// again on another port, and only its own socket counts as listening.
TEST(SupportTest, AServerThatLosesItsPortIsStartedAgainOnAnother) {
  // Not handed down to the server, as another test's socket would not be.
  int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(held, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len);
  const int taken = ntohs(a.sin_port);
  auto git = git_executable::cached_system_git_path();
  ASSERT_TRUE(git);
  TempDir base;
  std::vector<int> ports;
  auto l = listen_on_free_port([&](int port) {
    ports.push_back(ports.empty() ? taken : port);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      std::string port_arg = "--port=" + std::to_string(ports.back());
      ::execl(git->c_str(), "git", "daemon", "--export-all", port_arg.c_str(), "--listen=127.0.0.1",
              base.path().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  });
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_GT(l.pid, 0);
  EXPECT_EQ(l.port, ports[1]);
  EXPECT_TRUE(port_answers(taken));
  EXPECT_FALSE(group_listens_on(l.pid, taken));
  EXPECT_TRUE(group_listens_on(l.pid, l.port));
  stop_background(l.pid);
  ::close(held);
}

}  // namespace
}  // namespace sarovel::test
