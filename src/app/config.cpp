#include "app/config.h"

namespace sarovel::app {

namespace {

WindowConfig splash_window() {
  WindowConfig w;
  w.label = kSplashLabel;
  w.page = "splashscreen.html";
  w.title = kProductName;
  w.inner_size = {480, 320};
  w.visible = true;
  w.resizable = false;
  w.always_on_top = true;
  return w;
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = kMainLabel;
  w.page = "index.html";
  w.title = kProductName;
  w.inner_size = {1400, 900};
  w.min_size = Size{1000, 600};
  // Hidden until the splash hands over.
  w.visible = false;
  return w;
}

const std::array<WindowConfig, 2> kWindows{splash_window(), main_window()};

// The update check's address: the shell fills target, architecture and running version.
constexpr std::string_view kEndpoints[] = {
    "https://updates.sarovel.dev/api/update/{{target}}/{{arch}}/{{current_version}}"};

// Public half of the update-signing key (minisign, Ed25519).
constexpr std::string_view kPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDBCQ0Q1OThBMjgyRENDNTAKUldSUXpDMG9pbG5OQy"
    "tFODVGUkdqWm"
    "h6RmdYYllkN0xRTU91cktTdjBNc0NWOVlESmR4NmZ3ZEkK";
static_assert(kPubkey.size() == 152);

}  // namespace

std::span<const WindowConfig> window_configs() noexcept { return kWindows; }

const WindowConfig* find_window_config(std::string_view label) noexcept {
  for (const auto& w : kWindows)
    if (w.label == label) return &w;
  return nullptr;
}

UpdaterConfig updater_config() noexcept { return {kEndpoints, kPubkey}; }

}  // namespace sarovel::app
