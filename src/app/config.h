#pragma once
// The program's fixed context: constants the shell needs before it opens a window. Nothing here
// is read from disk; the shell joins these with the page's assets (shell/app_context.h).
#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace sarovel::app {

struct SemVer {
  int major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string_view name;
  std::string_view version;
  SemVer semver;
  std::string_view authors;
  std::string_view description;
};

struct Size {
  int width = 0, height = 0;
};

struct WindowConfig {
  std::string_view label;
  std::string_view page;  // asset path the window loads
  std::string_view title;
  Size inner_size;
  std::optional<Size> min_size;
  bool centered = true;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool maximizable = true, minimizable = true, closable = true;
  bool decorations = false;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool transparent = false;
  bool fullscreen = false, maximized = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool scripts = true;
  bool incognito = false;
};

struct UpdaterConfig {
  std::span<const std::string_view> endpoints;
  std::string_view pubkey;  // Base64 of a minisign public-key file
};

inline constexpr std::string_view kProductName = "Sarovel";
inline constexpr std::string_view kVersion = "1.1.1";
inline constexpr SemVer kSemVer{1, 1, 1};
inline constexpr std::string_view kIdentifier = "com.sarovel.dev";
static_assert(std::string_view(SAROVEL_VERSION) == kVersion,
              "the build's version and the context's differ");

inline constexpr PackageInfo kPackage{"sarovel", kVersion, kSemVer, "Sarovel Team",
                                      "Git repository manager with visual commit graph"};

// Development builds load the page from Vite's server instead of the embedded table.
inline constexpr std::string_view kDevUrl = "http://localhost:3008/";
// The page build whose files become the embedded assets, relative to the source root.
inline constexpr std::string_view kFrontendDist = "ui/dist";
inline constexpr std::array<std::string_view, 5> kBundleIcons{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico",
    "icons/icon.png"};

inline constexpr std::string_view kSplashLabel = "splash";
inline constexpr std::string_view kMainLabel = "main";

// Created at start, in this order.
std::span<const WindowConfig> window_configs() noexcept;
const WindowConfig* find_window_config(std::string_view label) noexcept;

UpdaterConfig updater_config() noexcept;

}  // namespace sarovel::app
