#pragma once
// The program's own Git settings: which git executable to run, and the switches and intervals
// the page keeps for refreshing, fetching, checkouts, snapshots and external tools. One record
// for the whole program, kept in git_config.json.
#include <cstdint>
#include <optional>
#include <string>

#include "ipc/json.h"

namespace sarovel::models {

struct GitConfig {
  bool use_cli_for_network = true;
  std::optional<std::string> git_path;
  std::optional<std::string> bundled_git_path;
  uint32_t refresh_interval_seconds = 30;
  bool auto_pull_on_checkout = false;
  bool auto_fetch_enabled = false;
  uint32_t auto_fetch_interval_seconds = 600;
  bool auto_stash_on_checkout = false;
  std::optional<std::string> external_diff_tool;
  std::optional<std::string> external_merge_tool;
  bool learning_mode_enabled = false;
  bool snapshots_enabled = false;
  uint32_t snapshot_interval_seconds = 300;
  bool detect_permission_changes = false;
  bool operator==(const GitConfig&) const = default;
};

}  // namespace sarovel::models

// `use_cli_for_network` is required; the paths are optional (null or missing); every later key
// may be missing, also at the end of the array form.
SAROVEL_RECORD_NAMED(
    sarovel::models::GitConfig, "GitConfig", SAROVEL_FIELD(use_cli_for_network),
    SAROVEL_FIELD(git_path), SAROVEL_FIELD(bundled_git_path),
    SAROVEL_FIELD_DEFAULT(refresh_interval_seconds), SAROVEL_FIELD_DEFAULT(auto_pull_on_checkout),
    SAROVEL_FIELD_DEFAULT(auto_fetch_enabled), SAROVEL_FIELD_DEFAULT(auto_fetch_interval_seconds),
    SAROVEL_FIELD_DEFAULT(auto_stash_on_checkout), SAROVEL_FIELD_DEFAULT(external_diff_tool),
    SAROVEL_FIELD_DEFAULT(external_merge_tool), SAROVEL_FIELD_DEFAULT(learning_mode_enabled),
    SAROVEL_FIELD_DEFAULT(snapshots_enabled), SAROVEL_FIELD_DEFAULT(snapshot_interval_seconds),
    SAROVEL_FIELD_DEFAULT(detect_permission_changes))
