#include "services/accounts/ssh_connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/bounded_file.h"
#include "platform/process.h"

namespace sarovel::services::accounts {

bool ssh_connection_test(const std::string& host, const std::optional<std::string>& key_path) {
  auto ssh = platform::find_program("ssh");
  if (!ssh) return false;
  std::vector<std::string> argv = {*ssh, "-T",
                                   "-o", "StrictHostKeyChecking=accept-new",
                                   "-o", "BatchMode=yes",
                                   "-o", "ConnectTimeout=10"};
  if (key_path) {
    // ssh would wait on a FIFO named as the key for the whole time limit.
    if (!platform::check_regular_file(*key_path, platform::kSmallFileBound)) return false;
    argv.insert(argv.end(), {"-i", *key_path});
  }
  // The host is one argument after the options, so a name beginning with "-" is not one.
  argv.push_back("git@" + host);
  platform::ProcessOptions o;
  o.set("LC_ALL", "C");
  o.timeout = std::chrono::seconds(30);
  auto run = platform::run_process(argv, o);
  if (!run) return false;
  if (run->timed_out || run->signal != 0 || run->exit_code == 255) return false;
  const std::string text = run->out + run->err;
  if (text.find("Permission denied") != std::string::npos) return false;
  for (std::string_view greeting : {"successfully authenticated", "Hi ", "Welcome to",
                                    "authenticated", "Shell access is not supported"})
    if (text.find(greeting) != std::string::npos) return true;
  return false;
}

SshTestResult ssh_test_result(bool success) {
  return {success, success ? "SSH connection successful" : "Could not establish SSH connection"};
}

bool ssh_agent_available() {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  if (path == nullptr || *path == '\0') return false;
  sockaddr_un addr{};
  if (std::strlen(path) >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace sarovel::services::accounts
