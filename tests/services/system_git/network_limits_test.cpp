// Which transport errors mean that the remote stopped answering, as git, curl, ssh and libgit2
// write them, and how the limits reach git and ssh.
#include "services/system_git/network_limits.h"

#include <gtest/gtest.h>

namespace sarovel {
namespace {

namespace nl = network_limits;

TEST(NetworkLimits, TransportErrorsThatMeanTheRemoteWentSilent) {
  struct Case {
    const char* text;
    bool stalled;
  } cases[] = {
      {"fatal: unable to access 'http://127.0.0.1:4000/repo.git/': Operation too slow. Less than 1 "
       "bytes/sec transferred the last 30 seconds",
       true},
      {"error: RPC failed; curl 28 Operation too slow. Less than 1 bytes/sec transferred the last "
       "30 seconds",
       true},
      {"Connection timed out during banner exchange", true},
      {"Connection to 127.0.0.1 port 4000 timed out", true},
      {"ssh: connect to host 10.1.2.3 port 22: Connection timed out", true},
      {"Timeout, server 127.0.0.1 not responding.", true},
      {"could not read from socket: timed out", true},
      {"failed to connect to 10.1.2.3: Operation timed out", true},
      // A remote that refused, or was never found, did answer.
      {"ssh: connect to host 127.0.0.1 port 4000: Connection refused", false},
      {"fatal: unable to access 'http://127.0.0.1:4000/': Failed to connect to 127.0.0.1 port 4000 "
       "after 0 ms: Couldn't connect to server",
       false},
      {"fatal: unable to access 'https://nowhere/': Could not resolve host: nowhere", false},
      {"fatal: Authentication failed for 'https://example.com/r.git/'", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(nl::is_stall_message(c.text), c.stalled) << c.text;
}

TEST(NetworkLimits, GitAndSshCarryTheLimitsAndTheSentencesNameThem) {
  nl::Limits l;
  l.stall = std::chrono::seconds(45);
  l.connect = std::chrono::seconds(20);
  EXPECT_EQ(nl::git_http_args(l),
            (std::vector<std::string>{"-c", "http.lowSpeedLimit=1", "-c", "http.lowSpeedTime=45"}));
  EXPECT_EQ(nl::ssh_options(l),
            "-o ConnectTimeout=20 -o ServerAliveInterval=15 -o ServerAliveCountMax=2");
  EXPECT_EQ(nl::stalled_text(l).rfind("The remote stopped answering: nothing arrived from it for "
                                      "45 seconds, so the run was stopped.",
                                      0),
            0u);
  EXPECT_NE(nl::overran_text(std::chrono::hours(6)).find("after 6 hours"), std::string::npos);
  EXPECT_NE(nl::overran_text(std::chrono::minutes(2)).find("after 2 minutes"), std::string::npos);
  EXPECT_NE(nl::overran_text(std::chrono::seconds(90)).find("after 90 seconds"), std::string::npos);
  EXPECT_TRUE(nl::ended_by_limit("Error fetching: " + nl::stalled_text(l)));
  EXPECT_TRUE(nl::ended_by_limit(nl::overran_text(std::chrono::seconds(20))));
  EXPECT_FALSE(nl::ended_by_limit("Error fetching: fatal: repository not found"));

  // A limit below a second would end every run at once.
  nl::Limits tiny;
  tiny.stall = std::chrono::seconds(0);
  tiny.synchronous = std::chrono::milliseconds(5);
  auto previous = nl::set(tiny);
  EXPECT_EQ(nl::current().stall, std::chrono::seconds(1));
  EXPECT_EQ(nl::current().synchronous, std::chrono::seconds(1));
  nl::set(previous);
}

}  // namespace
}  // namespace sarovel
