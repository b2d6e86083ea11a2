#pragma once
// The user's SSH keys in $HOME/.ssh: listing the private keys with their type and whether they
// are protected, making a new pair with `ssh-keygen`, and reading a key's public line.
//
// Keys in the OpenSSH format are judged from their `openssh-key-v1` container (its cipher says
// whether the key is protected, its public blob names the algorithm); PEM keys from their
// header lines. A passphrase never reaches an argument vector or the environment: `ssh-keygen`
// runs on a pseudo-terminal of its own and is answered there.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"
#include "ipc/result.h"

namespace sarovel::services::accounts {

struct SshKeyInfo {
  std::string path;
  std::string filename;
  std::string key_type;  // "ed25519", "rsa", "ecdsa", "dsa" or "unknown"
  bool has_passphrase = false;
  std::optional<std::string> public_key;
};

struct GeneratedSshKey {
  std::string private_key_path;
  std::string public_key_path;
  std::string public_key;
};

// The folder, whether or not it exists.
std::filesystem::path ssh_dir_path();

// Error texts are those of the key files: "SSH error: {}", "IO error: {}", "SSH key error: {}".
Result<std::vector<SshKeyInfo>> list_ssh_keys();
Result<GeneratedSshKey> create_ssh_key(const std::optional<std::string>& key_name,
                                       const std::optional<std::string>& passphrase,
                                       const std::optional<std::string>& key_type);
Result<std::string> read_public_key(const std::filesystem::path& private_key);
Result<bool> check_private_key_file(const std::filesystem::path& path);
Result<bool> key_has_passphrase(const std::filesystem::path& path);

// What an `openssh-key-v1` container says about its key; none for other texts.
struct OpensshKeyFacts {
  std::string key_type;
  bool encrypted = false;
  std::string public_line;  // algorithm and Base64 blob
};
std::optional<OpensshKeyFacts> openssh_key_facts(std::string_view file_text);

}  // namespace sarovel::services::accounts

SAROVEL_RECORD_NAMED(sarovel::services::accounts::SshKeyInfo, "SshKeyInfo", SAROVEL_FIELD(path),
                     SAROVEL_FIELD(filename), SAROVEL_FIELD(key_type),
                     SAROVEL_FIELD(has_passphrase), SAROVEL_FIELD(public_key))
SAROVEL_RECORD_NAMED(sarovel::services::accounts::GeneratedSshKey, "GeneratedSshKey",
                     SAROVEL_FIELD(private_key_path), SAROVEL_FIELD(public_key_path),
                     SAROVEL_FIELD(public_key))
