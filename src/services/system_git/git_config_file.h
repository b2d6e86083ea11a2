#pragma once
// The program's Git settings file, git_config.json in the roaming program folder.
//
// Read anew at every call (nothing is cached); a file that is missing or does not read gives
// the default record. Saves go through one process-wide lock, are written to a temporary file
// in the same folder and renamed over the old one, so a reader sees one whole configuration.
// A file that does not read is moved aside ("git_config.json.broken-<ms>") before a save
// replaces it, so a hand-edited file with a typo is never lost silently.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/result.h"
#include "models/git_config.h"

namespace sarovel::git_config {

inline constexpr const char* kFileName = "git_config.json";

// The settings file's path, or none when the configuration folder cannot be determined.
std::optional<std::filesystem::path> git_config_path();

// Never fails: every problem gives the default record.
models::GitConfig get_git_config();

// Replaces the whole file. Errors: "Could not get the configuration directory",
// "Error creating directory: {}", "Error saving configuration: {}".
Status set_git_config(const models::GitConfig& config);

// Loads, changes and saves under the writers' lock, so that no other save slips in between.
Status update_git_config(const std::function<void(models::GitConfig&)>& change);

// The folder is made 0700 and the file written 0600 by every save. This narrows a folder and
// file that an older start left open to others; it creates nothing. The error names the path.
Status make_settings_private();

// The file's exact form: two-space pretty print, keys in record order, no final line break.
std::string to_file_text(const models::GitConfig& config);
// Reads the file's text by the record's rules (duplicate keys and trailing text refused).
Result<models::GitConfig> from_file_text(std::string_view text);

// The git executable to run outside the network operations: `git_path` when it exists, else
// `bundled_git_path` when it exists, else the system git (searched once per process).
std::optional<std::string> effective_git_path(const models::GitConfig& config);

// Whether a downloaded bundled git is there: the configured `bundled_git_path` when it exists.
bool is_mingit_available();

}  // namespace sarovel::git_config
