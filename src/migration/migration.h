#pragma once
// One-time import of the former product's data (its store and its credential entries).
//
// The setup step calls, before Database::open and with the same folder:
//
//   auto result = sarovel::migration::run_migration(app_data_dir);
//   state.manage<sarovel::migration::MigrationResult>("result",
//       std::make_shared<sarovel::migration::MigrationResult>(result));
//
// It never fails: when there is nothing to import, or anything goes wrong, the result says
// what was imported (possibly nothing). Once sarovel.db exists it does nothing at all.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/json.h"
#include "platform/credential_store.h"

namespace sarovel::migration {

struct MigrationResult {
  bool migrated = false;
  bool db_migrated = false;
  std::vector<std::string> keyring_entries_migrated;
};

// The former store's folders, in the order they are tried: the former application-data
// folder `$XDG_DATA_HOME/com.murvanta.app`, then the former program folder
// `$XDG_CONFIG_HOME/Murvanta`. Empty when no home folder can be found.
std::vector<std::filesystem::path> former_store_folders();

// Imports from the first of former_store_folders() that holds `murvanta.db`, copying secrets
// through the process-wide credential store.
MigrationResult run_migration(const std::filesystem::path& app_data_dir);

// The same with the candidate folders and the credential store given.
MigrationResult run_migration(const std::filesystem::path& app_data_dir,
                              const std::vector<std::filesystem::path>& former_folders,
                              platform::CredentialStore& store);

// Copies one secret from the former service to the new one (same account) unless the new
// entry already exists; true when it was copied. The former entry is left as it is.
bool migrate_keyring_entry(platform::CredentialStore& store, std::string_view former_service,
                           std::string_view new_service, std::string_view account);

}  // namespace sarovel::migration

SAROVEL_RECORD_NAMED(sarovel::migration::MigrationResult, "MigrationResult", SAROVEL_FIELD(migrated),
                     SAROVEL_FIELD(db_migrated), SAROVEL_FIELD(keyring_entries_migrated))
