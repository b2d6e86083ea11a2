// Remotes that accept a connection and then say nothing, or trickle bytes without end: every
// network command gives up within its limit with a sentence that says so, through libgit2 (http
// without credentials) and through the system git (with credentials, and ssh), and other
// commands answer in the meantime.
#include "services/system_git/network_limits.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "commands/remotes/remote_fixture.h"
#include "services/repository/undo_service.h"
#include "support/local_server.h"
#include "support/silent_server.h"

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;
namespace nl = network_limits;
using std::chrono::seconds;

// The process-wide limits for one test, put back afterwards.
class ScopedLimits {
 public:
  explicit ScopedLimits(const nl::Limits& limits) : previous_(nl::set(limits)) {}
  ~ScopedLimits() { nl::set(previous_); }

 private:
  nl::Limits previous_;
};

nl::Limits limits(seconds stall, seconds overall, seconds synchronous) {
  nl::Limits l;
  l.stall = stall;
  l.connect = stall;
  l.transfer = l.clone = l.query = overall;
  l.synchronous = synchronous;
  return l;
}

bool ready(std::future<ipc::Reply>& f) {
  return f.wait_for(seconds(0)) == std::future_status::ready;
}

// The answer, or a failure text when none came before the guard, which only a run that hangs
// reaches: one guard for the whole test, so a test of many runs never waits long for each.
class Answers {
 public:
  ipc::Reply operator()(std::future<ipc::Reply>& f) const {
    if (f.wait_until(guard_) != std::future_status::ready)
      return ipc::Reply{false, "no answer within the test's guard"};
    return f.get();
  }

 private:
  std::chrono::steady_clock::time_point guard_ = std::chrono::steady_clock::now() + seconds(120);
};

class NetworkLimitsTest : public RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    h_.state().manage<services::UndoService>("undoService",
                                             std::make_shared<services::UndoService>());
  }

  // A repository with one commit on main whose origin is `url`.
  std::string repo_with_origin(const std::string& url, bool credentials) {
    repos_.push_back(std::make_unique<GitRepo>());
    GitRepo& r = *repos_.back();
    r.commit_file("a.txt", "one\n", "first");
    r.add_remote("origin", url);
    // A remote-tracking branch for the deletion to push away.
    r.git("update-ref", "refs/remotes/origin/gone", "HEAD");
    auto row = add_row(r);
    if (credentials) {
      // An SSH-agent integration is a credential without a secret: it sends the commands
      // through the system git whatever the URL.
      add_profile("agent-owner");
      std::string id = "agent-" + row;
      add_integration(id, "github", "agent-owner", "git", "ssh_agent");
      map_remote(row, "origin", id);
    }
    return row;
  }

  std::string repo_args(const std::string& row) { return "{\"repoId\":" + jq(row); }

  std::vector<std::unique_ptr<GitRepo>> repos_;
  TempDir out_;
};

TEST_F(NetworkLimitsTest, SilentRemotesFailWithinTheStallLimitWhileOtherCommandsAnswer) {
  // The overall limits are far away: what ends these runs is the silence.
  ScopedLimits scoped(limits(seconds(5), seconds(100), seconds(100)));
  SilentServer http, ssh;
  Answers answer;

  struct Pending {
    std::string what;
    std::string lead;  // how the command's error begins
    std::future<ipc::Reply> reply;
    std::optional<fs::path> clone_dest;
  };
  std::vector<Pending> pending;
  std::size_t per_server = 0;
  for (bool over_ssh : {false, true}) {
    const std::string url = over_ssh ? ssh.ssh_url() : http.http_url();
    for (bool credentials : {false, true}) {
      // libgit2 takes only http without credentials; the others are the system git's.
      const bool in_process = !credentials && !over_ssh;
      const std::string way =
          std::string(over_ssh ? "ssh" : "http") + "/" + (in_process ? "libgit2" : "system git");
      auto args = [&](const std::string& more) {
        return repo_args(repo_with_origin(url, credentials)) + more + "}";
      };
      pending.push_back({way + " fetch", "Error fetching: ",
                         h_.send("fetch_repo", args(",\"remoteName\":\"origin\"")), std::nullopt});
      pending.push_back(
          {way + " push", "Error pushing: ",
           h_.send("push_branch", args(",\"branchName\":\"main\",\"remoteName\":\"origin\","
                                       "\"force\":false,\"forceWithLease\":false")),
           std::nullopt});
      pending.push_back(
          {way + " pull", "Error pulling: ",
           h_.send("pull_branch", args(",\"branchName\":\"main\",\"remoteName\":\"origin\"")),
           std::nullopt});
      pending.push_back(
          {way + " connection test", in_process ? "Connection error: " : "Connection failed: ",
           h_.send("test_remote_connection", args(",\"remoteName\":\"origin\"")), std::nullopt});
      // A single-branch clone is the system git's; a plain one over http libgit2's.
      fs::path dest = out_.path() / (std::string(over_ssh ? "ssh" : "http") +
                                     (credentials ? "-single" : "-plain"));
      pending.push_back(
          {way + " clone", "Error cloning: ",
           h_.send("clone_repo", "{\"url\":" + jq(url) + ",\"path\":" + jq(dest.string()) +
                                     ",\"singleBranch\":" + (credentials ? "true" : "false") + "}"),
           dest});
      // Tags are always listed by the system git; libgit2 is not asked again after a silence.
      pending.push_back({way + " remote tags", "Failed to connect to remote: ",
                         h_.send("list_remote_tags", args("")), std::nullopt});
      if (!over_ssh) per_server += 6;
    }
  }

  // Every run has reached its remote and waits for an answer that does not come.
  ASSERT_TRUE(http.wait_accepted(per_server)) << http.accepted();
  ASSERT_TRUE(ssh.wait_accepted(per_server)) << ssh.accepted();
  auto profiles = h_.invoke("get_profiles");
  EXPECT_TRUE(profiles.ok) << profiles.body;
  for (auto& p : pending) EXPECT_FALSE(ready(p.reply)) << p.what << " ended before the others";

  for (auto& p : pending) {
    SCOPED_TRACE(p.what);
    auto r = answer(p.reply);
    ASSERT_FALSE(r.ok) << r.body;
    EXPECT_EQ(r.body.rfind(p.lead, 0), 0u) << r.body;
    EXPECT_NE(r.body.find("The remote stopped answering: nothing arrived from it for 5 seconds"),
              std::string::npos)
        << r.body;
    if (p.clone_dest) {
      EXPECT_FALSE(fs::exists(*p.clone_dest));
    }
  }
}

TEST_F(NetworkLimitsTest, RemotesThatTrickleBelowTheLowSpeedFailAtTheStallLimit) {
  // A byte every two seconds: every wait for data ends with something, but four seconds bring
  // fewer than the four bytes the limit asks for. The overall limits are far away.
  ScopedLimits scoped(limits(seconds(4), seconds(40), seconds(40)));
  SilentServer trickle(std::chrono::milliseconds(2000));
  Answers answer;

  struct Pending {
    std::string what;
    std::string lead;
    std::future<ipc::Reply> reply;
  };
  std::vector<Pending> pending;
  for (bool credentials : {false, true}) {
    const std::string way = credentials ? "system git" : "libgit2";
    auto args = [&](const std::string& more) {
      return repo_args(repo_with_origin(trickle.http_url(), credentials)) + more + "}";
    };
    pending.push_back({way + " fetch", "Error fetching: ",
                       h_.send("fetch_repo", args(",\"remoteName\":\"origin\""))});
    pending.push_back(
        {way + " push", "Error pushing: ",
         h_.send("push_branch", args(",\"branchName\":\"main\",\"remoteName\":\"origin\","
                                     "\"force\":false,\"forceWithLease\":false"))});
    pending.push_back(
        {way + " pull", "Error pulling: ",
         h_.send("pull_branch", args(",\"branchName\":\"main\",\"remoteName\":\"origin\""))});
  }

  for (auto& p : pending) {
    SCOPED_TRACE(p.what);
    auto r = answer(p.reply);
    ASSERT_FALSE(r.ok) << r.body;
    EXPECT_EQ(r.body, p.lead + nl::stalled_text(nl::current()));
  }
  EXPECT_GT(trickle.trickled(), 0u) << "the remote sent something: this was no silence";
}

// Deleting a remote-tracking branch is local: against remotes that would never answer, over
// HTTP and SSH, it answers at once, no connection is made, and only our reference goes.
TEST_F(NetworkLimitsTest, ARemoteBranchDeletionNeverReachesTheServer) {
  ScopedLimits scoped(limits(seconds(60), seconds(100), seconds(3)));
  SilentServer http, ssh;
  for (bool over_ssh : {false, true}) {
    SCOPED_TRACE(over_ssh ? "ssh" : "http");
    SilentServer& server = over_ssh ? ssh : http;
    auto row = repo_with_origin(over_ssh ? ssh.ssh_url() : http.http_url(), false);
    GitRepo& local = *repos_.back();
    ASSERT_EQ(local.run({"rev-parse", "--verify", "-q", "refs/remotes/origin/gone"}).exit_code, 0);
    auto r = h_.invoke("delete_branch",
                       repo_args(row) + ",\"branchName\":\"origin/gone\",\"isRemote\":true}");
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(server.accepted(), 0u);
    EXPECT_EQ(local.run({"rev-parse", "--verify", "-q", "refs/remotes/origin/gone"}).exit_code, 1);
  }
}

TEST_F(NetworkLimitsTest, ARemoteThatTricklesBytesIsStoppedByTheOverallLimit) {
  // A byte every tenth of a second is never slow enough for the stall limit.
  ScopedLimits scoped(limits(seconds(60), seconds(2), seconds(2)));
  LocalServer trickle;
  trickle.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/x-git-upload-pack-advertisement",
                                     [](size_t, httplib::DataSink& sink) {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                       return sink.write("0", 1);
                                     });
  });
  auto row = repo_with_origin(trickle.url("/repo.git"), true);
  auto r = call("fetch_repo", repo_args(row) + ",\"remoteName\":\"origin\"}");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.body,
            "Error fetching: The remote did not answer in time: the run was stopped after 2 "
            "seconds. Check the network connection, then try again.");
}

TEST_F(NetworkLimitsTest, AnInProcessRunThatNeverFinishesIsStoppedByTheOverallLimit) {
  // libgit2's fetch and clone, from a remote that sends its pack one byte at a time: each read
  // gets something, so only the overall limit can end them.
  ScopedLimits scoped(limits(seconds(60), seconds(2), seconds(2)));
  TempDir root;
  {
    GitRepo seed;
    for (int i = 0; i < 5; ++i)
      seed.commit_file("f" + std::to_string(i) + ".txt", std::string(200, 'a' + i) + "\n", "c");
    seed.git("clone", "-q", "--bare", "--", seed.path().string(),
             (root.path() / "repo.git").string());
  }
  GitHttpServer server(root.path(), "", "");
  server.dribble(std::chrono::milliseconds(100));
  Answers answer;

  auto row = repo_with_origin(server.url("repo.git"), false);
  auto fetch = h_.send("fetch_repo", repo_args(row) + ",\"remoteName\":\"origin\"}");
  fs::path dest = out_.path() / "clone";
  auto clone = h_.send("clone_repo", "{\"url\":" + jq(server.url("repo.git")) +
                                         ",\"path\":" + jq(dest.string()) + "}");
  const std::string text =
      "The remote did not answer in time: the run was stopped after 2 seconds. Check the network "
      "connection, then try again.";
  auto fetched = answer(fetch);
  EXPECT_FALSE(fetched.ok);
  EXPECT_EQ(fetched.body, "Error fetching: " + text);
  auto cloned = answer(clone);
  EXPECT_FALSE(cloned.ok);
  EXPECT_NE(cloned.body.find(text), std::string::npos) << cloned.body;
  EXPECT_FALSE(fs::exists(dest));
}

}  // namespace
}  // namespace sarovel::test
