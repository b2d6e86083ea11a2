/*
 * Decides whether a command named by a page may run, and which URLs fit the scope for the system's
 * handlers. admit sorts a name into a program command, an admitted plug-in command or a refusal
 * with its text; plug-in names are looked up in the sorted table through allowed_entries, and
 * their module must be registered. url_in_scope tests an address against allow and deny patterns,
 * and both checks share glob_match. The tables are compile-time constants, so no grant changes
 * while the program runs.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <array>

namespace sarovel::shell {

namespace {

constexpr std::string_view kMainOnly[] = {"main"};
// The one entry that every table row shares. "main" has no wildcard, so only a window with exactly
// that label passes; "splash" is refused every command in the table. A command with other
// conditions needs an entry list of its own.
constexpr PermissionEntry kMainLocal[] = {{kMainOnly, {}, true, nullptr}};

#define SAROVEL_ALLOW(name) AllowedCommand{name, kMainLocal}

// The default sets of the core modules, of the dialog, opener, updater and deep-link plug-ins,
// and the eight window commands that the page's own title bar and window buttons need. Nothing
// of the clipboard plug-in is granted: the page falls back to its own ways of copying.
constexpr std::array kAllowed{
    SAROVEL_ALLOW("plugin:app|bundle_type"),
    SAROVEL_ALLOW("plugin:app|identifier"),
    SAROVEL_ALLOW("plugin:app|name"),
    SAROVEL_ALLOW("plugin:app|register_listener"),
    SAROVEL_ALLOW("plugin:app|remove_listener"),
    SAROVEL_ALLOW("plugin:app|shell_version"),
    SAROVEL_ALLOW("plugin:app|version"),
    SAROVEL_ALLOW("plugin:deep-link|get_current"),
    SAROVEL_ALLOW("plugin:dialog|ask"),
    SAROVEL_ALLOW("plugin:dialog|confirm"),
    SAROVEL_ALLOW("plugin:dialog|message"),
    SAROVEL_ALLOW("plugin:dialog|open"),
    SAROVEL_ALLOW("plugin:dialog|save"),
    SAROVEL_ALLOW("plugin:event|emit"),
    SAROVEL_ALLOW("plugin:event|emit_to"),
    SAROVEL_ALLOW("plugin:event|listen"),
    SAROVEL_ALLOW("plugin:event|unlisten"),
    SAROVEL_ALLOW("plugin:image|from_bytes"),
    SAROVEL_ALLOW("plugin:image|from_path"),
    SAROVEL_ALLOW("plugin:image|new"),
    SAROVEL_ALLOW("plugin:image|rgba"),
    SAROVEL_ALLOW("plugin:image|size"),
    SAROVEL_ALLOW("plugin:menu|append"),
    SAROVEL_ALLOW("plugin:menu|create_default"),
    SAROVEL_ALLOW("plugin:menu|get"),
    SAROVEL_ALLOW("plugin:menu|insert"),
    SAROVEL_ALLOW("plugin:menu|is_checked"),
    SAROVEL_ALLOW("plugin:menu|is_enabled"),
    SAROVEL_ALLOW("plugin:menu|items"),
    SAROVEL_ALLOW("plugin:menu|new"),
    SAROVEL_ALLOW("plugin:menu|popup"),
    SAROVEL_ALLOW("plugin:menu|prepend"),
    SAROVEL_ALLOW("plugin:menu|remove"),
    SAROVEL_ALLOW("plugin:menu|remove_at"),
    SAROVEL_ALLOW("plugin:menu|set_accelerator"),
    SAROVEL_ALLOW("plugin:menu|set_as_app_menu"),
    SAROVEL_ALLOW("plugin:menu|set_as_help_menu_for_nsapp"),
    SAROVEL_ALLOW("plugin:menu|set_as_window_menu"),
    SAROVEL_ALLOW("plugin:menu|set_as_windows_menu_for_nsapp"),
    SAROVEL_ALLOW("plugin:menu|set_checked"),
    SAROVEL_ALLOW("plugin:menu|set_enabled"),
    SAROVEL_ALLOW("plugin:menu|set_icon"),
    SAROVEL_ALLOW("plugin:menu|set_text"),
    SAROVEL_ALLOW("plugin:menu|text"),
    SAROVEL_ALLOW("plugin:opener|open_url"),
    SAROVEL_ALLOW("plugin:opener|reveal_item_in_dir"),
    SAROVEL_ALLOW("plugin:path|basename"),
    SAROVEL_ALLOW("plugin:path|dirname"),
    SAROVEL_ALLOW("plugin:path|extname"),
    SAROVEL_ALLOW("plugin:path|is_absolute"),
    SAROVEL_ALLOW("plugin:path|join"),
    SAROVEL_ALLOW("plugin:path|normalize"),
    SAROVEL_ALLOW("plugin:path|resolve"),
    SAROVEL_ALLOW("plugin:path|resolve_directory"),
    SAROVEL_ALLOW("plugin:resources|close"),
    SAROVEL_ALLOW("plugin:tray|get_by_id"),
    SAROVEL_ALLOW("plugin:tray|new"),
    SAROVEL_ALLOW("plugin:tray|remove_by_id"),
    SAROVEL_ALLOW("plugin:tray|set_icon"),
    SAROVEL_ALLOW("plugin:tray|set_icon_as_template"),
    SAROVEL_ALLOW("plugin:tray|set_menu"),
    SAROVEL_ALLOW("plugin:tray|set_show_menu_on_left_click"),
    SAROVEL_ALLOW("plugin:tray|set_temp_dir_path"),
    SAROVEL_ALLOW("plugin:tray|set_title"),
    SAROVEL_ALLOW("plugin:tray|set_tooltip"),
    SAROVEL_ALLOW("plugin:tray|set_visible"),
    SAROVEL_ALLOW("plugin:updater|check"),
    SAROVEL_ALLOW("plugin:updater|download"),
    SAROVEL_ALLOW("plugin:updater|download_and_install"),
    SAROVEL_ALLOW("plugin:updater|install"),
    SAROVEL_ALLOW("plugin:webview|get_all_webviews"),
    SAROVEL_ALLOW("plugin:webview|internal_toggle_devtools"),
    SAROVEL_ALLOW("plugin:webview|webview_position"),
    SAROVEL_ALLOW("plugin:webview|webview_size"),
    SAROVEL_ALLOW("plugin:window|available_monitors"),
    SAROVEL_ALLOW("plugin:window|close"),
    SAROVEL_ALLOW("plugin:window|current_monitor"),
    SAROVEL_ALLOW("plugin:window|cursor_position"),
    SAROVEL_ALLOW("plugin:window|get_all_windows"),
    SAROVEL_ALLOW("plugin:window|inner_position"),
    SAROVEL_ALLOW("plugin:window|inner_size"),
    SAROVEL_ALLOW("plugin:window|internal_toggle_maximize"),
    SAROVEL_ALLOW("plugin:window|is_always_on_top"),
    SAROVEL_ALLOW("plugin:window|is_closable"),
    SAROVEL_ALLOW("plugin:window|is_decorated"),
    SAROVEL_ALLOW("plugin:window|is_enabled"),
    SAROVEL_ALLOW("plugin:window|is_focused"),
    SAROVEL_ALLOW("plugin:window|is_fullscreen"),
    SAROVEL_ALLOW("plugin:window|is_maximizable"),
    SAROVEL_ALLOW("plugin:window|is_maximized"),
    SAROVEL_ALLOW("plugin:window|is_minimizable"),
    SAROVEL_ALLOW("plugin:window|is_minimized"),
    SAROVEL_ALLOW("plugin:window|is_resizable"),
    SAROVEL_ALLOW("plugin:window|is_visible"),
    SAROVEL_ALLOW("plugin:window|maximize"),
    SAROVEL_ALLOW("plugin:window|minimize"),
    SAROVEL_ALLOW("plugin:window|monitor_from_point"),
    SAROVEL_ALLOW("plugin:window|outer_position"),
    SAROVEL_ALLOW("plugin:window|outer_size"),
    SAROVEL_ALLOW("plugin:window|primary_monitor"),
    SAROVEL_ALLOW("plugin:window|scale_factor"),
    SAROVEL_ALLOW("plugin:window|set_focus"),
    SAROVEL_ALLOW("plugin:window|show"),
    SAROVEL_ALLOW("plugin:window|start_dragging"),
    SAROVEL_ALLOW("plugin:window|theme"),
    SAROVEL_ALLOW("plugin:window|title"),
    SAROVEL_ALLOW("plugin:window|toggle_maximize"),
    SAROVEL_ALLOW("plugin:window|unmaximize"),
};

#undef SAROVEL_ALLOW

static_assert(kAllowed.size() == 108);

// allowed_entries does a binary search, so a row out of order could be missed. The strict
// comparison also rejects duplicates. A shorter name sorts before its extensions: "download" comes
// before "download_and_install".
constexpr bool sorted_and_unique() {
  for (std::size_t i = 1; i < kAllowed.size(); ++i)
    if (!(kAllowed[i - 1].name < kAllowed[i].name)) return false;
  return true;
}
static_assert(sorted_and_unique(), "the allowed-command table must stay in byte order");

// The schemes must be in lower case here, because url_in_scope lowers only the scheme of the
// address it tests. A file address matches none of these.
constexpr std::string_view kOpenerAllow[] = {"mailto:*", "tel:*", "http://*", "https://*"};
constexpr UrlScope kOpenerScope{kOpenerAllow, {}};

// An empty list matches nothing, so an empty deny list rejects no address and an empty window list
// admits no window.
bool any_match(std::span<const std::string_view> patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](std::string_view p) { return glob_match(p, text); });
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::span<const AllowedCommand> allowed_commands() noexcept { return kAllowed; }

std::span<const PermissionEntry> allowed_entries(std::string_view name) noexcept {
  auto it = std::lower_bound(kAllowed.begin(), kAllowed.end(), name,
                             [](const AllowedCommand& c, std::string_view n) { return c.name < n; });
  // lower_bound gives the first name not less than the one sought, so equality must still be
  // tested: "plugin:app|nope" lands on "plugin:app|register_listener" and gets the empty span.
  if (it == kAllowed.end() || it->name != name) return {};
  return it->entries;
}

const UrlScope& opener_scope() noexcept { return kOpenerScope; }

// Null means that the module has no URL scope, not that it is refused.
const UrlScope* module_scope(std::string_view module) noexcept {
  return module == "opener" ? &kOpenerScope : nullptr;
}

bool glob_match(std::string_view pattern, std::string_view text) noexcept {
  // Iterative matcher with one back-tracking point: linear in practice, never exponential.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  // The pattern must cover the whole text. With "a*bc" and "abbc", the star first takes nothing
  // and "b" matches, then "c" fails against the second "b". The star then takes one character, and
  // "bc" matches the rest.
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the latest star take one more character and retries from there. Earlier stars need no
      // retry, since the latest one can absorb whatever they would.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, and stars left over match nothing more. "main" against "mai" stops at 3
  // of 4 and fails.
  return p == pattern.size();
}

bool url_in_scope(const UrlScope& scope, std::string_view url) {
  if (url.empty()) return false;
  // Refuses control characters, spaces and DEL anywhere. The unsigned type keeps UTF-8 bytes from
  // 0x80 up from looking negative and being refused.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  // Schemes are case-insensitive; the rest of the address is compared as it is.
  std::string normal(url);
  auto colon = normal.find(':');
  if (colon == std::string::npos) return false;
  // "TEL:12A" becomes "tel:12A": only the part before the first colon changes.
  for (std::size_t i = 0; i < colon; ++i) normal[i] = lower(normal[i]);
  return any_match(scope.allow, normal) && !any_match(scope.deny, normal);
}

Admission admit(std::string_view name, std::string_view window_label, bool local_origin,
                std::span<const std::string_view> registered_modules) {
  Admission a;
  // A name without the plug-in prefix goes to the program's dispatcher; the table, the window
  // label and the origin play no part in this branch. A name shorter than the prefix also ends up
  // here.
  if (name.substr(0, kPluginPrefix.size()) != kPluginPrefix) {
    a.kind = Admission::Kind::Program;
    a.command = std::string(name);
    return a;
  }
  std::string_view rest = name.substr(kPluginPrefix.size());
  // "window|start_dragging" splits into module "window" and command "start_dragging". Without a
  // bar the whole rest is the module and the command is empty.
  auto bar = rest.find('|');
  std::string_view module = rest.substr(0, bar);
  std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);

  // This one command needs no table row, but its module must still be registered.
  bool admitted = name == kChannelFetchCommand;
  if (!admitted) {
    for (const auto& entry : allowed_entries(name)) {
      bool window_ok = any_match(entry.windows, window_label) || any_match(entry.webviews, window_label);
      if (window_ok && entry.local && local_origin) {
        admitted = true;
        break;
      }
    }
  }
  if (!admitted) {
    a.error = "Command " + std::string(name) + " not allowed by ACL";
    return a;
  }
  // A row in the table is not enough: the shell must also serve the module. This test comes
  // second, so an unlisted command gets the ACL text whether or not its module exists.
  if (std::find(registered_modules.begin(), registered_modules.end(), module) == registered_modules.end()) {
    a.error = "plugin " + std::string(module) + " not found";
    return a;
  }
  a.kind = Admission::Kind::Plugin;
  a.module = std::string(module);
  a.command = std::string(command);
  a.scope = module_scope(module);
  return a;
}

}  // namespace sarovel::shell
