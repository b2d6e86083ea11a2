#pragma once
// What the shell opens its windows with: the program's fixed context from start-up (package,
// windows, updater) joined with the page's embedded assets and their content-security policy,
// which belong to the shell that serves them.
#include <span>
#include <string_view>

#include "app/config.h"
#include "shell/asset_table.h"

namespace sarovel::shell {

struct AppContext {
  app::PackageInfo package;
  std::string_view identifier;
  std::span<const app::WindowConfig> windows;
  std::string_view csp;
  std::span<const Asset> assets;
  std::span<const std::string_view> script_hashes;
  app::UpdaterConfig updater;
};

// Built once at start-up; read-only afterwards.
AppContext generated_context() noexcept;

}  // namespace sarovel::shell
