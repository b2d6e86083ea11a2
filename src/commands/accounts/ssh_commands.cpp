// SSH keys in the user's SSH folder, the connection test and the agent check.
#include "app/command_families.h"
#include "services/accounts/ssh_connection.h"
#include "services/accounts/ssh_keys.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace accounts = sarovel::services::accounts;

template <class T>
Outcome prefixed(const char* prefix, sarovel::Result<T> r) {
  if (!r) return ipc::fail(prefix + r.error());
  return ipc::ok(*r);
}

void register_ssh(ipc::Registry& r) {
  r.sync("detect_ssh_keys", [](Call&) -> Outcome {
    return prefixed("Error detecting SSH keys: ", accounts::list_ssh_keys());
  });
  r.sync("generate_ssh_key", [](Call& c) -> Outcome {
    auto name = c.opt<std::string>("keyName");
    auto passphrase = c.opt<std::string>("passphrase");
    auto type = c.opt<std::string>("keyType");
    return prefixed("Error generating SSH key: ", accounts::create_ssh_key(name, passphrase, type));
  });
  r.sync("get_ssh_public_key", [](Call& c) -> Outcome {
    return prefixed("Error getting public key: ",
                    accounts::read_public_key(c.arg<std::string>("privateKeyPath")));
  });
  r.sync("validate_ssh_key", [](Call& c) -> Outcome {
    return prefixed("Error validating key: ",
                    accounts::check_private_key_file(c.arg<std::string>("path")));
  });
  r.sync("ssh_key_has_passphrase", [](Call& c) -> Outcome {
    return prefixed("Error checking key: ",
                    accounts::key_has_passphrase(c.arg<std::string>("path")));
  });
  r.sync("get_ssh_directory",
         [](Call&) -> Outcome { return ipc::ok(accounts::ssh_dir_path().string()); });
  r.sync("is_ssh_agent_available",
         [](Call&) -> Outcome { return ipc::ok(accounts::ssh_agent_available()); });
  r.async("test_ssh_connection", [](Call& c) -> Outcome {
    auto host = c.arg<std::string>("host");
    auto key = c.opt<std::string>("keyPath");
    auto done = c.blocking([host, key]() -> sarovel::Result<bool> {
      return accounts::ssh_connection_test(host, key);
    });
    if (!done) return ipc::fail(done.error());
    return ipc::ok(accounts::ssh_test_result(*done));
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_ssh)
