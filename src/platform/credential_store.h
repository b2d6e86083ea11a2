#pragma once
// The one place where secrets live: the desktop's Secret Service, reached through libsecret.
//
// An entry is named by a service and an account (a profile id, an integration id or a fixed
// name); its value is one text. Every item is stored under one schema, "com.sarovel.dev.Secret",
// with the two attributes `service` and `account`, so whatever one part of the program writes
// under (service, account) is what every other part reads under the same pair.
//
// Commands use the process-wide store returned by credential_store(); tests replace it with
// an in-memory one (set_credential_store) when they need an empty store or injected failures.
//
// A secret never appears in an error text or a log line.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/result.h"

namespace sarovel::platform {

// Error texts of the store, as they appear inside the program's messages.
inline constexpr std::string_view kNoEntryText = "No matching entry found in secure storage";
// "Platform secure storage failure: {}", "Couldn't access platform secure storage: {}" and
// "Data is not UTF-8 encoded" are the other ones.

// Services of the program's entries.
inline constexpr std::string_view kGithubService = "sarovel";
inline constexpr std::string_view kAzureService = "sarovel-azure";
inline constexpr std::string_view kIntGithubService = "sarovel-int-github";
inline constexpr std::string_view kIntGitlabService = "sarovel-int-gitlab";
inline constexpr std::string_view kIntAzureService = "sarovel-int-azure";
inline constexpr std::string_view kIntBitbucketService = "sarovel-int-bitbucket";
inline constexpr std::string_view kIntJiraService = "sarovel-int-jira";
inline constexpr std::string_view kAiService = "sarovel-ai";
inline constexpr std::string_view kAiAccount = "ai-api-key";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored text; the error is kNoEntryText when there is no such entry.
  virtual Result<std::string> read(std::string_view service, std::string_view account) = 0;
  // Stores the text, replacing an earlier value.
  virtual Status write(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // Removes the entry; kNoEntryText when there was none.
  virtual Status remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service back end. Its calls block on D-Bus and may be made from any thread.
class SecretServiceStore : public CredentialStore {
 public:
  Result<std::string> read(std::string_view service, std::string_view account) override;
  Status write(std::string_view service, std::string_view account, std::string_view secret) override;
  Status remove(std::string_view service, std::string_view account) override;
};

// A store in memory, for tests: entries in a map, and failures that can be switched on per
// operation.
class MemoryCredentialStore : public CredentialStore {
 public:
  enum class Op { Read, Write, Remove };

  Result<std::string> read(std::string_view service, std::string_view account) override;
  Status write(std::string_view service, std::string_view account, std::string_view secret) override;
  Status remove(std::string_view service, std::string_view account) override;

  // While set, every operation of that kind fails with this text (no entry is touched).
  void fail(Op op, std::optional<std::string> text);
  // Direct access that bypasses injected failures.
  void put(std::string service, std::string account, std::string secret);
  std::optional<std::string> get(std::string_view service, std::string_view account) const;
  bool contains(std::string_view service, std::string_view account) const;
  std::size_t size() const;
  // (service, account) of every entry, in order.
  std::vector<std::pair<std::string, std::string>> entries() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::map<Op, std::string> failures_;
};

// The store that commands use: the Secret Service unless a test replaced it.
std::shared_ptr<CredentialStore> credential_store();
// Replaces the process-wide store and returns the one it replaced; null restores the default.
std::shared_ptr<CredentialStore> set_credential_store(std::shared_ptr<CredentialStore> store);

// The secret, or none for any failure (a failed read counts as nothing stored).
std::optional<std::string> read_secret(std::string_view service, std::string_view account);
// A write or delete that must not fail its command: a failure prints one warning line to
// standard error and the command goes on. Both answer whether the step succeeded.
bool write_secret_or_warn(std::string_view service, std::string_view account, std::string_view secret);
bool remove_secret_or_warn(std::string_view service, std::string_view account);

// The Azure DevOps token of a profile (service "sarovel-azure", the profile id as account).
std::optional<std::string> get_azure_token(std::string_view profile_id);

}  // namespace sarovel::platform
