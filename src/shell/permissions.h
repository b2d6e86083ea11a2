#pragma once
// Which shell commands a page may call. The program's own commands are never checked here; the
// shell's module commands ("plugin:" + module + "|" + command) are admitted only when the
// allowed-command table lists them for the sending window and the sending page is one of the
// program's own. The table is fixed at build time and only looked up at run time.
#include <span>
#include <string>
#include <string_view>

namespace sarovel::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// Carries streamed data to the page; always admitted (no module of ours serves it yet, so it
// ends as an unknown module).
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel|fetch";

// A URL scope: a URL is in it when it matches an allow pattern and no deny pattern.
struct UrlScope {
  std::span<const std::string_view> allow;
  std::span<const std::string_view> deny;
};

// One way a command is granted.
struct PermissionEntry {
  std::span<const std::string_view> windows;   // window label patterns
  std::span<const std::string_view> webviews;  // web-view label patterns
  bool local = true;                           // the program's own pages only
  const UrlScope* scope = nullptr;             // per-command scope (none in this program)
};

struct AllowedCommand {
  std::string_view name;
  std::span<const PermissionEntry> entries;
};

// The 108 admitted names in byte order.
std::span<const AllowedCommand> allowed_commands() noexcept;
// The entries for `name`, empty when the table does not list it.
std::span<const PermissionEntry> allowed_entries(std::string_view name) noexcept;

// The opener's global scope: mail, telephone and web links.
const UrlScope& opener_scope() noexcept;
// The global scope of `module`, or null.
const UrlScope* module_scope(std::string_view module) noexcept;

// `*` matches any run of characters (also none); everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text) noexcept;
// A URL is in scope when it has no control characters or blanks, and matches an allow pattern
// (the scheme compared without regard to case) and no deny pattern.
bool url_in_scope(const UrlScope& scope, std::string_view url);

struct Admission {
  enum class Kind { Program, Plugin, Refused };
  Kind kind = Kind::Refused;
  std::string module;   // Plugin: the module name
  std::string command;  // Plugin: the command within the module; Program: the whole name
  std::string error;    // Refused: the text the page gets
  const UrlScope* scope = nullptr;  // Plugin: the module's global scope
};

// Decides one request. `local_origin` says whether the sending page is one of the program's own;
// `registered_modules` are the modules that the shell serves.
Admission admit(std::string_view name, std::string_view window_label, bool local_origin,
                std::span<const std::string_view> registered_modules);

}  // namespace sarovel::shell
