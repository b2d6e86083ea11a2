#include "shell/native_shell.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/command_families.h"
#include "app/config.h"
#include "app/setup.h"
#include "shell/native_bridge.h"
#include "shell/native_shell_support.h"
#include "support/temp_env.h"

// From GDK's X11 back end; declared here so that Xlib's macros stay out of this file.
extern "C" GdkWindow* gdk_x11_window_foreign_new_for_display(GdkDisplay* display, unsigned long window);

namespace sarovel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The shell run by this test program in a child of its own, so a test can drive the main page
// with a script and read the page's console lines.
TEST(NativeShellChild, RunsWhenStartedByAShellTest) {
  const char* mode = std::getenv("SAROVEL_NATIVE_CHILD");
  if (mode == nullptr) return;
  ipc::Registry registry;
  app::register_all_commands(registry);
  ipc::ManagedState state;
  ipc::TaskRuntime runtime;
  auto handle = std::make_shared<shell::NativeAppHandle>();
  ipc::Dispatcher dispatcher(registry, state, *handle, runtime);
  shell::NativeShellOptions o;
  o.context = app::generated_context();
  o.dispatcher = &dispatcher;
  o.app = handle;
  if (std::string(mode) == "no-ready") {
    // The page's app_ready finds no flag, so the splash waits its full time.
    o.setup = [handle]() -> Status { return app::start_splash_thread(handle, std::make_shared<app::AppReadyFlag>()); };
  } else {
    o.setup = [&state, handle]() -> Status { return app::setup_hook(state, handle); };
  }
  if (const char* script = std::getenv("SAROVEL_NATIVE_CHILD_SCRIPT")) o.extra_main_script = script;
  o.page_console_to_stdout = true;
  char name[] = "sarovel";
  char* argv[] = {name, nullptr};
  int rc = shell::run_native_shell(1, argv, std::move(o));
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(rc);
}

// This test program; a rebuild while it runs leaves the link marked deleted.
std::string self_path() {
  std::string p = fs::read_symlink("/proc/self/exe").string();
  const std::string deleted = " (deleted)";
  if (p.size() > deleted.size() && p.compare(p.size() - deleted.size(), deleted.size(), deleted) == 0)
    p.resize(p.size() - deleted.size());
  return p;
}

class NativeShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    if (!have_program("xdotool") || !have_program("xprop") || !have_program("xwininfo"))
      GTEST_SKIP() << "xdotool, xprop or xwininfo missing";
    desktop_ = std::make_unique<PrivateDesktop>(env_.root());
    ASSERT_FALSE(desktop_->display().empty());
  }

  std::map<std::string, std::string> child_env(const std::string& mode = "", const std::string& script = "") {
    auto e = desktop_->env();
    e["HOME"] = env_.home().string();
    e["XDG_DATA_HOME"] = env_.data_home().string();
    e["XDG_CONFIG_HOME"] = env_.config_home().string();
    e["XDG_CACHE_HOME"] = env_.cache_home().string();
    e["NO_AT_BRIDGE"] = "1";
    if (!mode.empty()) e["SAROVEL_NATIVE_CHILD"] = mode;
    if (!script.empty()) e["SAROVEL_NATIVE_CHILD_SCRIPT"] = script;
    return e;
  }

  std::unique_ptr<Background> start_binary(const fs::path& log) {
    return std::make_unique<Background>(std::vector<std::string>{SAROVEL_BINARY}, child_env(), log);
  }
  std::unique_ptr<Background> start_child(const std::string& mode, const std::string& script, const fs::path& log) {
    return std::make_unique<Background>(
        std::vector<std::string>{self_path(), "--gtest_filter=NativeShellChild.RunsWhenStartedByAShellTest"},
        child_env(mode, script), log);
  }

  std::map<std::string, XWindow> windows(pid_t pid) { return windows_of(*desktop_, pid); }

  // Waits until `label` is mapped (or, with `mapped` false, exists unmapped).
  std::optional<XWindow> wait_window(pid_t pid, const std::string& label, bool mapped, std::chrono::milliseconds limit) {
    std::optional<XWindow> found;
    eventually(
        [&] {
          auto all = windows(pid);
          auto it = all.find(label);
          if (it == all.end() || it->second.viewable != mapped) return false;
          found = it->second;
          return true;
        },
        limit, 100ms);
    return found;
  }

  // A PNG of the window, kept beside the test program as a smoke check.
  void screenshot(const XWindow& w, const std::string& name) {
    GdkDisplay* display = gdk_display_open(desktop_->display().c_str());
    ASSERT_NE(display, nullptr);
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, std::stoul(w.id));
    ASSERT_NE(foreign, nullptr);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(foreign, 0, 0, w.width, w.height);
    ASSERT_NE(shot, nullptr);
    fs::path dir = fs::path(SAROVEL_BINARY).parent_path() / "screenshots";
    fs::create_directories(dir);
    fs::path file = dir / (name + ".png");
    EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr));
    EXPECT_EQ(gdk_pixbuf_get_width(shot), w.width);
    g_object_unref(shot);
    g_object_unref(foreign);
    gdk_display_close(display);
  }

  TempEnv env_;
  std::unique_ptr<PrivateDesktop> desktop_;
};

// The page's console lines "SAROVEL-TEST key=value", by key.
std::map<std::string, std::string> reports(const std::string& log) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while ((pos = log.find("SAROVEL-TEST ", pos)) != std::string::npos) {
    pos += 13;
    auto eq = log.find('=', pos);
    auto nl = log.find('\n', pos);
    if (eq == std::string::npos || eq > nl) continue;
    out[log.substr(pos, eq - pos)] = log.substr(eq + 1, nl - eq - 1);
  }
  return out;
}

TEST_F(NativeShellTest, SplashFirstThenMainAfterAppReady) {
  auto log = env_.root() / "run.log";
  auto p = start_binary(log);
  ASSERT_TRUE(p->started());
  auto splash = wait_window(p->pid(), "splash", true, 60s);
  ASSERT_TRUE(splash) << read_file(log);
  auto seen = std::chrono::steady_clock::now();
  EXPECT_EQ(splash->width, 480);
  EXPECT_EQ(splash->height, 320);
  EXPECT_NE(splash->props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << splash->props;
  // Motif hints with the decorations flag and no decorations: no title bar, no frame.
  EXPECT_NE(splash->props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << splash->props;
  EXPECT_NE(splash->props.find("program specified maximum size: 480 by 320"), std::string::npos) << splash->props;
  std::this_thread::sleep_for(700ms);  // the page paints after the window maps
  screenshot(*splash, "splash");

  auto hidden = windows(p->pid());
  ASSERT_TRUE(hidden.count("main")) << read_file(log);
  EXPECT_FALSE(hidden["main"].viewable);

  auto main = wait_window(p->pid(), "main", true, 60s);
  ASSERT_TRUE(main) << read_file(log);
  // The user cannot make it smaller than 1000 x 600: the window manager is told so.
  EXPECT_NE(main->props.find("program specified minimum size: 1000 by 600"), std::string::npos) << main->props;
  EXPECT_NE(main->props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << main->props;
  EXPECT_EQ(main->props.find("_NET_WM_STATE_ABOVE"), std::string::npos);
  // The splash stays at least 1.2 s from the end of setup, which is after it was first seen.
  EXPECT_GE(std::chrono::steady_clock::now() - seen, 1100ms);
  EXPECT_EQ(main->width, 1400);
  EXPECT_EQ(main->height, 900);
  EXPECT_TRUE(eventually([&] { return windows(p->pid()).count("splash") == 0; }, 10s));
  screenshot(*main, "main");
}

TEST_F(NativeShellTest, MainAppearsAfterAboutTenSecondsWithoutAppReady) {
  auto log = env_.root() / "run.log";
  auto p = start_child("no-ready", "", log);
  auto splash = wait_window(p->pid(), "splash", true, 60s);
  ASSERT_TRUE(splash) << read_file(log);
  auto seen = std::chrono::steady_clock::now();
  auto main = wait_window(p->pid(), "main", true, 90s);
  ASSERT_TRUE(main) << read_file(log);
  EXPECT_GE(std::chrono::steady_clock::now() - seen, 9s);
}

TEST_F(NativeShellTest, SecondStartBringsTheRunningMainForwardAndEnds) {
  auto log = env_.root() / "run.log";
  auto first = start_binary(log);
  auto main = wait_window(first->pid(), "main", true, 60s);
  ASSERT_TRUE(main) << read_file(log);
  desktop_->x({"xdotool", "windowunmap", "--sync", main->id});
  ASSERT_TRUE(wait_window(first->pid(), "main", false, 10s));

  auto second = start_binary(env_.root() / "second.log");
  auto status = second->wait(60s);
  ASSERT_TRUE(status) << read_file(env_.root() / "second.log");
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(windows(second->pid()).empty());
  auto back = wait_window(first->pid(), "main", true, 20s);
  ASSERT_TRUE(back) << read_file(log);
  EXPECT_TRUE(eventually([&] { return desktop_->x({"xdotool", "getwindowfocus"}).find(main->id) == 0; }, 10s))
      << desktop_->x({"xdotool", "getwindowfocus"});
}

// Posts one message through the page's bridge and logs the answer as "SAROVEL-TEST key=...".
constexpr const char* kProbe = R"JS(
function sarovelCall(cmd, args) {
  return window.webkit.messageHandlers.sarovel.postMessage({ cmd: cmd, args: args || {} });
}
function sarovelReport(key, value) { console.log('SAROVEL-TEST ' + key + '=' + value); }
function sarovelProbe(key, cmd, args) {
  return sarovelCall(cmd, args).then(function (r) { sarovelReport(key, (r.ok ? 'ok:' : 'err:') + r.body); },
                                     function (e) { sarovelReport(key, 'rejected:' + e); });
}
)JS";

TEST_F(NativeShellTest, LocalStorageSurvivesARestart) {
  std::string script = std::string(kProbe) + R"JS(
sarovelReport('stored', String(localStorage.getItem('sarovel_native_test')));
localStorage.setItem('sarovel_native_test', 'kept');
setTimeout(function () { sarovelCall('plugin:window|close', {}); }, 3000);
)JS";
  for (int run = 0; run < 2; ++run) {
    auto log = env_.root() / ("run" + std::to_string(run) + ".log");
    auto p = start_child("ready", script, log);
    ASSERT_TRUE(p->started()) << "spawn error " << p->spawn_error() << " " << self_path() << " " << log << " " << fs::exists(env_.root());
    auto status = p->wait(90s);
    ASSERT_TRUE(status) << read_file(log);
    auto r = reports(read_file(log));
    EXPECT_EQ(r["stored"], run == 0 ? "null" : "kept") << read_file(log);
  }
  EXPECT_TRUE(fs::exists(env_.data_home() / "com.sarovel.dev" / "webview"));
}

TEST_F(NativeShellTest, BridgeAdmitsAndRefusesAsTheTableSays) {
  std::string script = std::string(kProbe) + R"JS(
window.__sarovelDispatch = function (event, payload) {
  sarovelReport('event', event + ':' + JSON.stringify(payload));
};
sarovelProbe('program', 'app_ready', {});
sarovelProbe('unknown', 'no_such_command', {});
sarovelProbe('outside', 'plugin:window|set_size', {});
sarovelProbe('clipboard', 'plugin:clipboard-manager|write_text', { text: 'x' });
sarovelProbe('module', 'plugin:menu|new', {});
sarovelProbe('name', 'plugin:app|name', {});
sarovelProbe('version', 'plugin:app|version', {});
sarovelProbe('size', 'plugin:window|inner_size', {});
sarovelProbe('join', 'plugin:path|join', { paths: ['/a', 'b', '../c'] });
sarovelProbe('file', 'plugin:opener|open_url', { url: 'file:///etc/passwd' });
sarovelProbe('update', 'plugin:updater|check', {});
sarovelProbe('emit', 'plugin:event|emit', { event: 'page-said', payload: { a: '</script>' } });
// A sub-frame's bridge is never the program's: it carries no token.
var frame = document.createElement('iframe');
frame.srcdoc = '<p>frame</p>';
frame.onload = function () {
  frame.contentWindow.webkit.messageHandlers.sarovel.postMessage({ cmd: 'app_ready', args: {} })
    .then(function (r) { sarovelReport('frame', (r.ok ? 'ok:' : 'err:') + r.body); },
          function (e) { sarovelReport('frame', 'rejected:' + e); });
};
document.body.appendChild(frame);
// Navigation away from the program's origin is refused.
setTimeout(function () { location.href = 'https://example.invalid/'; }, 500);
setTimeout(function () {
  sarovelReport('location', location.href);
  sarovelCall('plugin:window|close', {});
}, 3500);
)JS";
  auto log = env_.root() / "run.log";
  auto p = start_child("ready", script, log);
  auto status = p->wait(90s);
  ASSERT_TRUE(status) << read_file(log);
  auto r = reports(read_file(log));
  EXPECT_EQ(r["program"], "ok:null");
  EXPECT_EQ(r["unknown"], "err:Command no_such_command not found");
  EXPECT_EQ(r["outside"], "err:Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(r["clipboard"], "err:Command plugin:clipboard-manager|write_text not allowed by ACL");
  EXPECT_EQ(r["module"], "err:plugin menu not found");
  EXPECT_EQ(r["name"], "ok:\"sarovel\"");
  EXPECT_EQ(r["version"], "ok:\"1.1.1\"");
  EXPECT_EQ(r["size"], "ok:{\"width\":1400,\"height\":900}");
  EXPECT_EQ(r["join"], "ok:\"/a/c\"");
  EXPECT_EQ(r["file"], "err:Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(r["update"], "ok:null");
  EXPECT_EQ(r["emit"], "ok:null");
  EXPECT_EQ(r["event"], "page-said:{\"a\":\"</script>\"}");
  EXPECT_EQ(r["frame"].rfind("err:IPC refused", 0), 0u) << r["frame"];
  EXPECT_EQ(r["location"], "sarovel://localhost/index.html");
}

TEST_F(NativeShellTest, DraggingThePageTitleBarMovesTheWindow) {
  std::string script = std::string(kProbe) + R"JS(
var bar = document.createElement('div');
bar.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:40px;background:#345;z-index:99999';
bar.addEventListener('mousedown', function (e) {
  if (e.button === 0) sarovelCall('plugin:window|start_dragging', {});
});
document.body.appendChild(bar);
)JS";
  auto log = env_.root() / "run.log";
  auto p = start_child("ready", script, log);
  ASSERT_TRUE(p->started()) << p->spawn_error();
  auto main = wait_window(p->pid(), "main", true, 60s);
  ASSERT_TRUE(main) << read_file(log);
  std::this_thread::sleep_for(1s);  // the bar is in place once the page has loaded
  auto x = [&](std::initializer_list<std::string> args) { desktop_->x(std::vector<std::string>(args)); };
  int sx = main->x + 300, sy = main->y + 20;
  x({"xdotool", "mousemove", "--sync", std::to_string(sx), std::to_string(sy)});
  x({"xdotool", "mousedown", "1"});
  std::this_thread::sleep_for(500ms);
  for (int i = 1; i <= 10; ++i) {
    x({"xdotool", "mousemove", std::to_string(sx + 12 * i), std::to_string(sy + 8 * i)});
    std::this_thread::sleep_for(50ms);
  }
  x({"xdotool", "mouseup", "1"});
  bool moved = eventually(
      [&] {
        auto now = windows(p->pid())["main"];
        return now.x == main->x + 120 && now.y == main->y + 80;
      },
      10s);
  auto now = windows(p->pid())["main"];
  EXPECT_TRUE(moved) << "from " << main->x << "," << main->y << " to " << now.x << "," << now.y;
}

TEST(NativeShellBridge, OriginsAndScripts) {
  EXPECT_EQ(shell::app_url("index.html"), "sarovel://localhost/index.html");
  EXPECT_EQ(shell::app_url("/splashscreen.html"), "sarovel://localhost/splashscreen.html");
  for (std::string_view ok : {"sarovel://localhost/", "sarovel://localhost/index.html", "SAROVEL://LocalHost/x?y#z",
                              "sarovel://localhost"})
    EXPECT_TRUE(shell::is_app_origin(ok)) << ok;
  for (std::string_view no : {"https://localhost/", "sarovel://localhost.evil.com/", "sarovel://user@localhost/",
                              "sarovel://localhost:8080/", "sarovel://evil/", "about:blank", "", "sarovel:/localhost/",
                              "xsarovel://localhost/"})
    EXPECT_FALSE(shell::is_app_origin(no)) << no;
  // A payload is data to the page, never script.
  auto s = shell::dispatch_script("ev\"ent", R"({"a":"</script>\u2028"})");
  EXPECT_EQ(s.find("JSON.parse(\"{\\\"a\\\""), s.find("JSON.parse("));
  EXPECT_NE(shell::bridge_script("tok\"en").find(R"("tok\"en")"), std::string::npos);
}

}  // namespace
}  // namespace sarovel::test
