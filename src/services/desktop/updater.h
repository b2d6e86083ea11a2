#pragma once
// The check for a newer version, and the verified install of one.
//
// The check asks the update service at "{base}/api/update/{target}/{arch}/{version}"; the
// service answers 204 when the running version is the newest, or 200 with an AppUpdateInfo.
// Installing is only offered with a public key to verify the package's minisign signature;
// without one (or when verification fails) nothing is replaced and the page offers the
// package's address for an external download instead.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/json.h"
#include "ipc/result.h"

namespace sarovel::updater {

struct AppUpdateInfo {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;
  std::string pub_date;
};

inline constexpr const char* kBaseUrlVariable = "SAROVEL_UPDATE_BASE_URL";

struct UpdaterSettings {
  std::string base_url;    // without a trailing slash
  std::string public_key;  // Base64 of a minisign public-key file; empty: no verified install
  std::string target = "linux-x86_64";
  std::string arch = "x86_64";
  std::string current_version = SAROVEL_VERSION;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds download_timeout{std::chrono::minutes(15)};
};

// The settings from the built-in defaults (`default_base_url` and `public_key`, from the
// application context), with SAROVEL_UPDATE_BASE_URL taking the base address's place only
// when it names the loopback address (tests); any other value is ignored.
UpdaterSettings updater_settings(std::string_view default_base_url, std::string_view public_key);

// The base address from an endpoint template of the form "{base}/api/update/...".
std::string base_from_endpoint(std::string_view endpoint);

// The update on offer, nullopt when there is none. Errors: "Network error: {}",
// "Parse error: {}", "Unexpected status: {}".
Result<std::optional<AppUpdateInfo>> check_for_app_update(const UpdaterSettings& settings);

// Checks a minisign signature (both the signature of the data and the global signature of
// the trusted comment). `public_key` and `signature` are the Base64 of the key file and of
// the signature file, as the update service and the application context carry them.
Status verify_minisign(std::string_view public_key, std::string_view data, std::string_view signature);

// Downloads the package at `info.url`, verifies it against the settings' public key and only
// then puts it in place of `target` (a new file renamed over the old one, so a failure at
// any point leaves `target` as it was).
Status install_update(const UpdaterSettings& settings, const AppUpdateInfo& info, const std::filesystem::path& target);

}  // namespace sarovel::updater

SAROVEL_RECORD_NAMED(sarovel::updater::AppUpdateInfo, "AppUpdateInfo", SAROVEL_FIELD(version), SAROVEL_FIELD(notes),
                     SAROVEL_FIELD(url), SAROVEL_FIELD(signature), SAROVEL_FIELD(pub_date))
