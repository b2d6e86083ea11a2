// Only the account that started the program gets anything from its loopback server: the
// kernel's socket tables name the owner of each peer socket, and a connection from any other
// account is closed before a byte of it is read, whatever it knows. The launch file that leads
// a browser to the launch address is the user's alone.
#include "shell/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "shell/loopback_fixture.h"

namespace sarovel::shell {
namespace {

namespace fs = std::filesystem;

// A listening socket on 127.0.0.1 and the connections accepted on it.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  int accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// An IPv6 socket connected to 127.0.0.1 through its IPv4-mapped address.
int connect_mapped(int port) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(LoopbackPeer, TheKernelNamesOurOwnAccountForEveryKindOfClientSocket) {
  Listener listener;
  struct Case {
    const char* what;
    std::function<int()> connect;
  };
  std::vector<RawConnection> kept;
  kept.reserve(4);
  const std::vector<Case> cases = {
      {"IPv4 from 127.0.0.1", [&] { return kept.emplace_back(listener.port()).fd(); }},
      {"IPv4 from 127.0.0.2", [&] { return kept.emplace_back(listener.port(), "127.0.0.2").fd(); }},
      {"IPv6 through a mapped address", [&] { return connect_mapped(listener.port()); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const int client = k.connect();
    ASSERT_GE(client, 0);
    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(peer_owner(accepted), std::optional<uid_t>(::geteuid()));
    // Seen from the client, the peer is the accepted socket: ours too.
    EXPECT_EQ(peer_owner(client), std::optional<uid_t>(::geteuid()));
    ::close(accepted);
    if (std::string_view(k.what).rfind("IPv6", 0) == 0) ::close(client);
  }
  // A descriptor that is no connection has no peer.
  EXPECT_EQ(peer_owner(-1), std::nullopt);
}

TEST(LoopbackPeer, ALineCutBetweenTwoReadsIsStillRead) {
  // The kernel's own table, fed a byte at a time, finds the same owner as whole.
  Listener listener;
  RawConnection client(listener.port());
  const int accepted = listener.accept();
  ASSERT_GE(accepted, 0);
  std::ifstream f("/proc/net/tcp");
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string table = ss.str();
  TcpEnd ours, theirs;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(accepted, reinterpret_cast<sockaddr*>(&a), &len);
  ours.address[10] = ours.address[11] = 0xff;
  std::memcpy(ours.address.data() + 12, &a.sin_addr, 4);
  ours.port = ntohs(a.sin_port);
  len = sizeof a;
  ::getpeername(accepted, reinterpret_cast<sockaddr*>(&a), &len);
  theirs.address[10] = theirs.address[11] = 0xff;
  std::memcpy(theirs.address.data() + 12, &a.sin_addr, 4);
  theirs.port = ntohs(a.sin_port);
  SocketTableSearch bytewise(theirs, ours);
  for (char c : table) bytewise.feed(std::string_view(&c, 1));
  bytewise.end_table();
  EXPECT_EQ(bytewise.owner(), std::optional<uid_t>(::geteuid()));
  // The other way round names the accepted socket, which is ours as well; a port nobody
  // uses names no one.
  SocketTableSearch reverse(ours, theirs);
  reverse.feed(table);
  EXPECT_EQ(reverse.owner(), std::optional<uid_t>(::geteuid()));
  TcpEnd nobody = theirs;
  nobody.port = 0;
  SocketTableSearch none(nobody, ours);
  none.feed(table);
  none.end_table();
  EXPECT_EQ(none.owner(), std::nullopt);
  ::close(accepted);
}

// A second Unix account, made for the test and removed after it.
class OtherAccount {
 public:
  OtherAccount() {
    name_ = "sarovel-peer-" + std::to_string(::getpid());
    auto made = platform::run_process(
        {"useradd", "--no-create-home", "--shell", "/bin/false", "--user-group", name_});
    if (!made.ok() || !made->success()) return;
    if (const passwd* pw = ::getpwnam(name_.c_str())) {
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      made_ = true;
    }
  }
  ~OtherAccount() {
    if (made_) (void)platform::run_process({"userdel", name_});
  }
  bool made() const { return made_; }

  // curl run as that account: what it received, and its exit code.
  std::pair<std::string, int> curl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"setpriv",
                                     "--reuid=" + std::to_string(uid_),
                                     "--regid=" + std::to_string(gid_),
                                     "--clear-groups",
                                     "--",
                                     "curl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return as_is(argv);
  }

  // The same command as this account.
  static std::pair<std::string, int> as_is(const std::vector<std::string>& argv) {
    platform::ProcessOptions o;
    o.timeout = 30s;
    auto r = platform::run_process(argv, o);
    if (!r.ok()) return {r.error(), -2};
    return {r->out, r->exit_code};
  }

 private:
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool made_ = false;
};

class LoopbackOtherAccount : public LoopbackTest {
 protected:
  bool launch_in_setup() const override { return false; }
};

TEST_F(LoopbackOtherAccount, IsRefusedEverythingWhileTheUserKeepsTheSession) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a second account needs root";
  if (!platform::find_program("setpriv") || !platform::find_program("curl"))
    GTEST_SKIP() << "setpriv and curl are needed to connect as a second account";
  OtherAccount other;
  if (!other.made()) GTEST_SKIP() << "useradd could not make a second account";

  const std::string base = "http://" + host_;
  // curl's own report: the status code, or 000 when nothing came.
  auto ask = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-s",        "--max-time", "10",          "-o",
                                     "/dev/null", "-w",         "%{http_code}"};
    args.insert(args.end(), extra.begin(), extra.end());
    return other.curl(args);
  };
  // The launch address itself, before the user opened it.
  auto [launch_code, launch_exit] = ask({base + "/?token=" + server_->token()});
  EXPECT_EQ(launch_code, "000");
  EXPECT_NE(launch_exit, 0);
  // It was not spent: the user's own browser opens it.
  launch();
  ASSERT_FALSE(session_.empty());

  // Knowing everything the user's tab knows opens nothing either.
  const std::vector<std::string> session = {"-H", "Origin: " + origin_,
                                            "-H", "X-Sarovel-Session: " + session_,
                                            "-H", "Cookie: " + cookie_};
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  std::vector<Case> cases = {
      {"a command with the secret",
       {"-X", "POST", "-H", "Content-Type: application/json", "--data", "{}",
        base + "/ipc/app_ready"}},
      {"the event stream with the secret", {base + "/events"}},
      {"the page with the cookie", {base + "/"}},
      {"the spent launch address", {base + "/?token=" + server_->token()}},
      {"nothing at all", {base + "/"}},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<std::string> args = k.args;
    if (std::string_view(k.what) != "nothing at all")
      args.insert(args.begin(), session.begin(), session.end());
    auto [code, exit_code] = ask(args);
    EXPECT_EQ(code, "000") << "the other account got an answer";
    EXPECT_NE(exit_code, 0);
  }
  EXPECT_FALSE(flag_->get()) << "the other account ran a command";

  // The same request from the user's own account is answered: curl, the address and the
  // headers were not what failed.
  std::vector<std::string> own = {"curl", "-s",        "--max-time", "10",
                                  "-o",   "/dev/null", "-w",         "%{http_code}"};
  own.insert(own.end(), session.begin(), session.end());
  for (const char* a : {"-X", "POST", "-H", "Content-Type: application/json", "--data", "{}"})
    own.emplace_back(a);
  own.push_back(base + "/ipc/app_ready");
  auto [own_code, own_exit] = OtherAccount::as_is(own);
  EXPECT_EQ(own_code, "200");
  EXPECT_EQ(own_exit, 0);
  EXPECT_TRUE(flag_->get());
  // And the user's own client keeps its session.
  auto r = client().Post("/ipc/app_ready", good(), "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(LoopbackOtherAccount, TheLaunchFileIsTheUsersAloneAndLeadsToTheLaunchAddress) {
  auto address = server_->launch_file_url();
  ASSERT_TRUE(address.ok()) << address.error();
  ASSERT_EQ(address->rfind("file://", 0), 0u);
  const fs::path file = address->substr(7);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_EQ(::lstat(file.parent_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Asked again, the same file.
  EXPECT_EQ(*server_->launch_file_url(), *address);

  std::ifstream f(file);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string page = ss.str();
  // Where its refresh leads: the launch address, which opens the page once.
  const std::string marker = "http-equiv=\"refresh\" content=\"0;url=";
  const std::size_t at = page.find(marker);
  ASSERT_NE(at, std::string::npos) << page;
  const std::string target =
      page.substr(at + marker.size(), page.find('"', at + marker.size()) - at - marker.size());
  EXPECT_EQ(target, server_->url());
  const std::string prefix = "http://" + host_;
  ASSERT_EQ(target.rfind(prefix, 0), 0u);
  launch(target.substr(prefix.size(), target.find('?') - prefix.size()));
  EXPECT_FALSE(session_.empty());
}

}  // namespace
}  // namespace sarovel::shell
