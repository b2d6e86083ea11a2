#pragma once
// Signing and verifying with the installed GnuPG: every operation runs gpg (or gpgconf) as a
// child with a time limit, and reads only its machine formats (the colon listing and the
// --status-fd lines). A passphrase only ever travels on a pipe to gpg, never in an argument,
// a file name, a log line or an error text.
#include <optional>
#include <string>
#include <vector>

#include "ipc/result.h"
#include "models/gpg.h"

namespace sarovel::gpg {

// The texts the page shows for a failure.
inline constexpr const char* kNotAvailable = "GPG is not available: GPG not found on the system";
inline constexpr const char* kPassphraseRequired = "Error executing GPG: PASSPHRASE_REQUIRED";
inline constexpr const char* kWrongPassphrase = "Error executing GPG: WRONG_PASSPHRASE";

// `gpg`, then `gpg2`, on PATH.
std::optional<std::string> find_gpg_path();
Result<std::string> gpg_version();
Result<std::vector<models::GpgKeyInfo>> list_secret_keys();
// Parsing of the colon listing, shared with the tests.
std::vector<models::GpgKeyInfo> parse_secret_keys(const std::string& colons);
Result<models::GpgKeyInfo> get_key_info(const std::string& key_id);
Result<models::GpgKeyInfo> generate_key(const std::string& name, const std::string& email,
                                        const std::optional<std::string>& passphrase);
Result<std::string> export_public_key(const std::string& key_id);
Result<std::string> gpg_sign(const std::string& content, const std::string& key_id);
Result<std::string> gpg_sign_with_passphrase(const std::string& content, const std::string& key_id,
                                             const std::string& passphrase);
Result<bool> test_signing(const std::string& key_id, const std::optional<std::string>& passphrase);
Result<models::VerifyOutcome> verify_signature(const std::string& content,
                                               const std::string& signature);
// Reading of gpg's status lines, shared with the tests: valid only with GOODSIG and VALIDSIG
// and neither BADSIG nor ERRSIG.
models::VerifyOutcome read_verify_status(const std::string& status);
// The agent's configuration in gpg's home accepts loopback passphrases; the agent is restarted
// only when this call had to write that.
void ensure_agent_loopback();

}  // namespace sarovel::gpg
