#pragma once
// Whether SSH authentication will work before a remote uses it: one `ssh` login as `git` on a
// host, and whether an SSH agent is there to hold keys.
#include <optional>
#include <string>

#include "ipc/json.h"

namespace sarovel::services::accounts {

struct SshTestResult {
  bool success = false;
  std::string message;
};

// Runs `ssh -T git@{host}` in batch mode (no prompt, so a protected key no agent holds fails).
// A login counts when the host greets the account, and never when `ssh` itself failed (exit
// 255) or the host said "Permission denied", whatever banner came before.
bool ssh_connection_test(const std::string& host, const std::optional<std::string>& key_path);
SshTestResult ssh_test_result(bool success);

// True when SSH_AUTH_SOCK names a socket that accepts a connection.
bool ssh_agent_available();

}  // namespace sarovel::services::accounts

SAROVEL_RECORD_NAMED(sarovel::services::accounts::SshTestResult, "SshTestResult",
                     SAROVEL_FIELD(success), SAROVEL_FIELD(message))
