/*
 * Checks command admission, which turns a command name, a window label and an origin into a plugin
 * call, a program call or a refusal with an exact text. The first test pins the grant table
 * itself, and the admission tests then run names through admit, mostly by way of a helper that
 * fixes the origin as local and the module list. The last tests exercise the opener's URL scope
 * and the glob matcher directly. The tests share only constant data, so their order does not
 * matter.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace sarovel::shell {
namespace {

// Leaves out menu, tray and deep-link although the table grants them; the "not found" cases below
// depend on that gap, so adding one of those names here changes their result.
constexpr std::string_view kModules[] = {"app", "dialog", "event", "opener", "path", "updater", "window"};

Admission from(std::string_view name, std::string_view window) {
  return admit(name, window, /*local_origin=*/true, kModules);
}

TEST(PermissionsTable, HoldsTheModulesAndCountsOfTheGrant) {
  std::map<std::string, int> per_module;
  std::set<std::string> names;
  for (const auto& c : allowed_commands()) {
    // The prefix is 7 characters long, which is why the module name is cut from offset 7: in
    // "plugin:app|x" the bar is at 10, and substr(7, 3) gives "app".
    ASSERT_EQ(c.name.substr(0, 7), "plugin:") << c.name;
    auto bar = c.name.find('|');
    ASSERT_NE(bar, std::string_view::npos) << c.name;
    per_module[std::string(c.name.substr(7, bar - 7))]++;
    names.insert(std::string(c.name));
    // ASSERT rather than EXPECT, since a failure must leave the test before entries[0] is read.
    ASSERT_EQ(c.entries.size(), 1u);
    ASSERT_EQ(c.entries[0].windows.size(), 1u);
    EXPECT_EQ(c.entries[0].windows[0], "main");
    EXPECT_TRUE(c.entries[0].webviews.empty());
    EXPECT_TRUE(c.entries[0].local);
    EXPECT_EQ(c.entries[0].scope, nullptr);
  }
  // The set drops repeated names while the per-module counts do not. The expected counts also add
  // up to 108, so a command listed twice would fail one of the two checks.
  EXPECT_EQ(names.size(), 108u);
  std::map<std::string, int> expected{{"app", 7},     {"deep-link", 1}, {"dialog", 5},  {"event", 4},
                                      {"image", 5},   {"menu", 22},     {"opener", 2},  {"path", 8},
                                      {"resources", 1}, {"tray", 11},   {"updater", 4}, {"webview", 4},
                                      {"window", 34}};
  // Compares whole maps, so an extra module fails just as a missing one or a wrong count does. A
  // deliberate change to the grant needs both this map and the total updated.
  EXPECT_EQ(per_module, expected);
}

TEST(PermissionsAdmission, TitleBarCommandsOnlyFromMain) {
  for (std::string_view name :
       {"plugin:window|start_dragging", "plugin:window|toggle_maximize", "plugin:window|close",
        "plugin:window|minimize", "plugin:window|unmaximize", "plugin:dialog|open", "plugin:event|listen"}) {
    auto ok = from(name, "main");
    EXPECT_EQ(ok.kind, Admission::Kind::Plugin) << name << ": " << ok.error;
    // Same name, origin and modules as the accepted call; only the window label differs, so the
    // refusal must come from the label.
    auto refused = from(name, "splash");
    EXPECT_EQ(refused.kind, Admission::Kind::Refused) << name;
    EXPECT_EQ(refused.error, "Command " + std::string(name) + " not allowed by ACL");
  }
  // The name is split at the bar, and both halves come back without the "plugin:" prefix.
  auto a = from("plugin:window|start_dragging", "main");
  EXPECT_EQ(a.module, "window");
  EXPECT_EQ(a.command, "start_dragging");
}

TEST(PermissionsAdmission, RefusalTexts) {
  struct Case {
    std::string_view name;
    std::string_view window;
    std::string error;
  };
  // Two refusal texts are told apart: the ACL text when the table does not grant the call, and
  // "plugin X not found" when it does but X is missing from kModules. An unknown module such as
  // nosuch gets the ACL text, so the table is consulted before the module list.
  const std::vector<Case> cases{
      {"plugin:window|set_size", "main", "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:window|set_title", "main", "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:clipboard-manager|write_text", "main",
       "Command plugin:clipboard-manager|write_text not allowed by ACL"},
      {"plugin:clipboard-manager|read_text", "main", "Command plugin:clipboard-manager|read_text not allowed by ACL"},
      {"plugin:nosuch|thing", "main", "Command plugin:nosuch|thing not allowed by ACL"},
      {"plugin:window", "main", "Command plugin:window not allowed by ACL"},
      // Granted, but no module of that name is served.
      {"plugin:menu|new", "main", "plugin menu not found"},
      {"plugin:tray|new", "main", "plugin tray not found"},
      {"plugin:deep-link|get_current", "main", "plugin deep-link not found"},
      // The channel-fetch command passes the table and then meets no module.
      {kChannelFetchCommand, "splash", "plugin __channel not found"},
      // Labels are matched whole.
      {"plugin:window|close", "mainx", "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|close", "", "Command plugin:window|close not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto a = from(c.name, c.window);
    EXPECT_EQ(a.kind, Admission::Kind::Refused) << c.name;
    EXPECT_EQ(a.error, c.error) << c.name;
  }
}

TEST(PermissionsAdmission, RemotePagesGetNothingAndProgramCommandsPassUnchecked) {
  // The title bar test admits this same name and window from a local origin, so the origin alone
  // decides here.
  auto remote = admit("plugin:window|close", "main", /*local_origin=*/false, kModules);
  EXPECT_EQ(remote.kind, Admission::Kind::Refused);
  EXPECT_EQ(remote.error, "Command plugin:window|close not allowed by ACL");

  // A name without the plugin prefix needs no grant, hence "splash" is accepted as well, and the
  // command comes back as the full name.
  for (std::string_view window : {"main", "splash"}) {
    auto a = from("get_repo_status", window);
    EXPECT_EQ(a.kind, Admission::Kind::Program);
    EXPECT_EQ(a.command, "get_repo_status");
  }
  // Not the prefix: a program command, even when it looks like one.
  EXPECT_EQ(from("Plugin:window|close", "splash").kind, Admission::Kind::Program);
}

TEST(PermissionsAdmission, OpenerGetsItsScope) {
  auto a = from("plugin:opener|open_url", "main");
  ASSERT_EQ(a.kind, Admission::Kind::Plugin);
  // Compares addresses, not contents: opener_scope() has to return the same object on every call,
  // and admit has to hand out a pointer to it.
  ASSERT_EQ(a.scope, &opener_scope());
  EXPECT_EQ(from("plugin:window|close", "main").scope, nullptr);
}

TEST(PermissionsOpenerScope, MailTelAndWebOnly) {
  const auto& s = opener_scope();
  // The upper-case HTTPS entry requires the scheme to match regardless of case.
  for (std::string_view url : {"mailto:someone@example.com", "tel:+491234", "http://example.com/",
                               "https://example.com/a?b=c#d", "HTTPS://Example.com/"})
    EXPECT_TRUE(url_in_scope(s, url)) << url;
  // Besides foreign schemes, this covers near misses: one slash after "https:", a longer scheme
  // (httpx), no colon after mailto, and a space or newline inside an otherwise acceptable URL.
  for (std::string_view url :
       {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "sarovel://localhost/index.html",
        "smb://server/share", "data:text/html,hi", "https:/example.com", "httpx://example.com", "example.com",
        "", "https://exa mple.com/", "https://example.com/\n--help", "mailto"})
    EXPECT_FALSE(url_in_scope(s, url)) << url;
}

// Patterns must cover the whole text, and a star may match nothing. In "a*b*c" against "aXXbYYc"
// the stars take "XX" and "YY"; without the final c the match fails.
TEST(PermissionsGlob, Patterns) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "mai"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
  EXPECT_TRUE(glob_match("http://*", "http://"));
  // A long text against many stars stays quick (no exponential back-tracking).
  EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

}  // namespace
}  // namespace sarovel::shell
