#include "shell/native_shell.h"

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_families.h"
#include "app/config.h"
#include "app/setup.h"
#include "ipc/json.h"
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
  o.context = shell::generated_context();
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
    // The page checks for updates a few seconds after start; the check stays on this machine.
    updates_.Get(R"(/api/update/.*)", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    updates_port_ = updates_.bind_to_any_port("127.0.0.1");
    updates_thread_ = std::thread([this] { updates_.listen_after_bind(); });
  }
  void TearDown() override {
    if (updates_thread_.joinable()) {
      updates_.stop();
      updates_thread_.join();
    }
  }

  std::map<std::string, std::string> child_env(const std::string& mode = "", const std::string& script = "") {
    auto e = desktop_->env();
    e["HOME"] = env_.home().string();
    e["XDG_DATA_HOME"] = env_.data_home().string();
    e["XDG_CONFIG_HOME"] = env_.config_home().string();
    e["XDG_CACHE_HOME"] = env_.cache_home().string();
    e["NO_AT_BRIDGE"] = "1";
    e["SAROVEL_UPDATE_BASE_URL"] = "http://127.0.0.1:" + std::to_string(updates_port_);
    for (const auto& [k, v] : extra_env_) e[k] = v;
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

  // Saves a PNG of the window beside the test program as a smoke check and answers how many
  // distinct colours it holds (0 when it could not be read). A window whose page has not
  // painted yet shows only the plain background: one or two colours.
  int screenshot(const XWindow& w, const std::string& name) {
    GdkDisplay* display = gdk_display_open(desktop_->display().c_str());
    if (display == nullptr) return 0;
    int colours = 0;
    if (GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, std::stoul(w.id))) {
      if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(foreign, 0, 0, w.width, w.height)) {
        colours = distinct_colours(shot);
        fs::path dir = shots_dir();
        fs::create_directories(dir);
        if (!gdk_pixbuf_save(shot, (dir / (name + ".png")).c_str(), "png", nullptr, nullptr)) colours = 0;
        g_object_unref(shot);
      }
      g_object_unref(foreign);
    }
    gdk_display_close(display);
    return colours;
  }

  // Takes screenshots until the page has painted into the window, up to `limit`.
  int painted_screenshot(const XWindow& w, const std::string& name, std::chrono::milliseconds limit) {
    int colours = 0;
    eventually([&] { return (colours = screenshot(w, name)) >= kPaintedColours; }, limit, 200ms);
    return colours;
  }

  static fs::path shots_dir() { return fs::path(SAROVEL_BINARY).parent_path() / "screenshots"; }

  static int distinct_colours(GdkPixbuf* p) {
    std::set<std::uint32_t> seen;
    const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
    const int stride = gdk_pixbuf_get_rowstride(p), channels = gdk_pixbuf_get_n_channels(p);
    const guchar* pixels = gdk_pixbuf_get_pixels(p);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const guchar* px = pixels + y * stride + x * channels;
        seen.insert(std::uint32_t{px[0]} << 16 | std::uint32_t{px[1]} << 8 | px[2]);
      }
    return static_cast<int>(seen.size());
  }
  // A page's text, gradients and icons give hundreds; an empty window one or two.
  static constexpr int kPaintedColours = 32;

  // An `xdg-open` first on the program's PATH that only writes its arguments to a file, one a
  // line; returns that file.
  fs::path fake_opener() {
    fs::path bin = env_.root() / "bin";
    fs::create_directories(bin);
    fs::path log = env_.root() / "opened.log";
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string()
                                    << "'; done\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    extra_env_["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
    return log;
  }

  TempEnv env_;
  std::unique_ptr<PrivateDesktop> desktop_;
  std::map<std::string, std::string> extra_env_;
  httplib::Server updates_;
  int updates_port_ = 0;
  std::thread updates_thread_;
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
  // The splash's least time runs from the end of set-up inside the program, which comes after
  // the start but may come before this test first sees the splash.
  auto started = std::chrono::steady_clock::now();
  auto p = start_binary(log);
  ASSERT_TRUE(p->started());
  auto splash = wait_window(p->pid(), "splash", true, 60s);
  ASSERT_TRUE(splash) << read_file(log);
  EXPECT_EQ(splash->width, 480);
  EXPECT_EQ(splash->height, 320);
  EXPECT_NE(splash->props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << splash->props;
  // Motif hints with the decorations flag and no decorations: no title bar, no frame.
  EXPECT_NE(splash->props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << splash->props;
  EXPECT_NE(splash->props.find("program specified maximum size: 480 by 320"), std::string::npos) << splash->props;

  auto hidden = windows(p->pid());
  ASSERT_TRUE(hidden.count("main")) << read_file(log);
  EXPECT_FALSE(hidden["main"].viewable);

  auto main = wait_window(p->pid(), "main", true, 60s);
  ASSERT_TRUE(main) << read_file(log);
  // The user cannot make it smaller than 1000 x 600: the window manager is told so (the hints
  // can follow the mapping by a moment).
  EXPECT_TRUE(eventually(
      [&] {
        auto now = windows(p->pid());
        return now.count("main") && now["main"].props.find("program specified minimum size: 1000 by 600") != std::string::npos;
      },
      10s))
      << main->props;
  EXPECT_NE(main->props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << main->props;
  EXPECT_EQ(main->props.find("_NET_WM_STATE_ABOVE"), std::string::npos);
  // The splash stays at least 1.2 s from the end of set-up.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1100ms);
  EXPECT_EQ(main->width, 1400);
  EXPECT_EQ(main->height, 900);
  EXPECT_TRUE(eventually([&] { return windows(p->pid()).count("splash") == 0; }, 10s));
  EXPECT_GE(painted_screenshot(*main, "main", 30s), kPaintedColours) << "the main page never painted";
}

TEST_F(NativeShellTest, MainAppearsAfterAboutTenSecondsWithoutAppReady) {
  auto log = env_.root() / "run.log";
  // The wait runs from set-up inside the program, not from this test's first sight of the splash.
  auto started = std::chrono::steady_clock::now();
  auto p = start_child("no-ready", "", log);
  auto splash = wait_window(p->pid(), "splash", true, 60s);
  ASSERT_TRUE(splash) << read_file(log);
  auto seen = std::chrono::steady_clock::now();
  // The splash stays long enough here for its page to paint and its texts to fade in.
  int colours = painted_screenshot(*splash, "splash", 7s);
  EXPECT_GE(colours, kPaintedColours) << "the splash page never painted";
  if (colours >= kPaintedColours && std::chrono::steady_clock::now() - seen < 5s) {
    std::this_thread::sleep_for(2500ms);
    if (screenshot(*splash, "splash-texts") >= kPaintedColours)
      fs::rename(shots_dir() / "splash-texts.png", shots_dir() / "splash.png");
  }
  auto main = wait_window(p->pid(), "main", true, 90s);
  ASSERT_TRUE(main) << read_file(log);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 9s);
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

// The lines of a file written by the fake opener.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::stringstream ss(read_file(file));
  std::string line;
  while (std::getline(ss, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

TEST_F(NativeShellTest, LinksAndFoldersGoToTheSystemsHandlers) {
  auto opened = fake_opener();
  fs::path shown = env_.root() / "folder" / "file.txt";
  fs::create_directories(shown.parent_path());
  std::ofstream(shown) << "x";
  std::string script = std::string(kProbe) + R"JS(
// Reports whether the shell's link script took the click; then keeps the web view from acting.
window.addEventListener('click', function (e) {
  sarovelReport('click-' + e.target.id, e.defaultPrevented ? 'taken' : 'left');
  e.preventDefault();
});
function click(id, href, target, mods) {
  var a = document.createElement('a');
  a.id = id;
  a.href = href;
  if (target) a.target = target;
  a.textContent = id;
  document.body.appendChild(a);
  var init = { bubbles: true, cancelable: true, button: 0 };
  for (var k in mods || {}) init[k] = mods[k];
  a.dispatchEvent(new MouseEvent('click', init));
}
click('blank', 'https://example.invalid/blank', '_blank');
click('alt', 'https://example.invalid/alt', '_blank', { altKey: true });
click('meta', 'https://example.invalid/meta', '_blank', { metaKey: true });
click('ftp', 'ftp://example.invalid/ftp', '_blank');
click('file', 'file:///etc/hostname', '_blank');
click('ctrl', 'https://example.invalid/ctrl', '', { ctrlKey: true });
click('mail', 'mailto:someone@example.invalid', '_blank');
click('plain', 'https://example.invalid/plain', '');
sarovelProbe('reveal', 'plugin:opener|reveal_item_in_dir', { path: )JS" +
                       json::to_json(shown.string()) + R"JS( });
sarovelProbe('missing', 'plugin:opener|reveal_item_in_dir', { path: '/no/such/file' });
sarovelProbe('relative', 'plugin:opener|reveal_item_in_dir', { path: 'folder/file.txt' });
sarovelProbe('with', 'plugin:opener|open_url', { url: 'https://example.invalid/with', with: 'sh' });
)JS";
  auto log = env_.root() / "run.log";
  auto p = start_child("ready", script, log);
  ASSERT_TRUE(p->started());
  std::map<std::string, std::string> r;
  ASSERT_TRUE(eventually(
      [&] {
        r = reports(read_file(log));
        return r.count("with") && r.count("missing") && r.count("reveal") && r.count("relative") &&
               lines_of(opened).size() >= 4;
      },
      60s))
      << read_file(log) << read_file(opened);
  const std::map<std::string, std::string> expected{
      {"blank", "taken"}, {"alt", "left"}, {"meta", "left"},  {"ftp", "left"},
      {"file", "left"},   {"ctrl", "taken"}, {"mail", "taken"}, {"plain", "left"},
  };
  for (const auto& [id, how] : expected) EXPECT_EQ(r["click-" + id], how) << id;
  EXPECT_EQ(r["reveal"], "ok:null");
  EXPECT_EQ(r["missing"], "err:Path does not exist: /no/such/file");
  EXPECT_EQ(r["relative"], "err:Path does not exist: folder/file.txt");
  EXPECT_EQ(r["with"], "err:Not allowed to open with a chosen program");
  // Taken links reach the opener, each as one argument; without a file manager on the bus the
  // folder of a revealed file is opened.
  auto got = lines_of(opened);
  std::sort(got.begin(), got.end());
  std::vector<std::string> want{shown.parent_path().string(), "https://example.invalid/blank",
                                "https://example.invalid/ctrl", "mailto:someone@example.invalid"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// A file manager on the session bus that records the items it is asked to show.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& bus_address) {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    thread_ = std::thread([this, bus_address] {
      g_main_context_push_thread_default(ctx_);
      start(bus_address);
      g_main_loop_run(loop_);
      if (owner_ != 0) g_bus_unown_name(owner_);
      if (conn_ != nullptr) {
        g_dbus_connection_close_sync(conn_, nullptr, nullptr);
        g_object_unref(conn_);
      }
      g_main_context_pop_thread_default(ctx_);
    });
  }
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  bool owned() const { return owned_; }
  std::vector<std::string> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  void start(const std::string& address) {
    auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    conn_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    if (conn_ == nullptr) return;
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer self) {
          auto* fm = static_cast<FakeFileManager*>(self);
          if (g_strcmp0(method, "ShowItems") == 0) {
            GVariantIter* it = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(params, "(as&s)", &it, &startup);
            const gchar* uri = nullptr;
            std::lock_guard lock(fm->mu_);
            while (g_variant_iter_loop(it, "&s", &uri)) fm->shown_.emplace_back(uri);
            g_variant_iter_free(it);
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn_, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(info);
    owner_ = g_bus_own_name_on_connection(
        conn_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeFileManager*>(self)->owned_ = true; },
        nullptr, this, nullptr);
  }

  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  guint owner_ = 0;
  std::atomic<bool> owned_{false};
  std::mutex mu_;
  std::vector<std::string> shown_;
  std::thread thread_;
};

TEST_F(NativeShellTest, RevealAsksTheFileManagerOnTheBus) {
  if (desktop_->bus().empty()) GTEST_SKIP() << "no session bus";
  auto opened = fake_opener();
  FakeFileManager fm(desktop_->bus());
  ASSERT_TRUE(eventually([&] { return fm.owned(); }, 30s));
  fs::path shown = env_.root() / "a folder" / "b file.txt";
  fs::create_directories(shown.parent_path());
  std::ofstream(shown) << "x";
  std::string script = std::string(kProbe) + R"JS(
sarovelProbe('reveal', 'plugin:opener|reveal_item_in_dir', { paths: [)JS" +
                       json::to_json(shown.string()) + R"JS(] }).then(function () {
  return sarovelProbe('after', 'plugin:opener|open_url', { url: 'https://example.invalid/after' });
});
)JS";
  auto log = env_.root() / "run.log";
  auto p = start_child("ready", script, log);
  ASSERT_TRUE(p->started());
  ASSERT_TRUE(eventually([&] { return reports(read_file(log)).count("after") && !lines_of(opened).empty(); }, 60s))
      << read_file(log);
  EXPECT_EQ(reports(read_file(log))["reveal"], "ok:null");
  char* uri = g_filename_to_uri(shown.c_str(), nullptr, nullptr);
  EXPECT_EQ(fm.shown(), std::vector<std::string>{uri});
  g_free(uri);
  // The folder was not opened besides.
  EXPECT_EQ(lines_of(opened), std::vector<std::string>{"https://example.invalid/after"});
}

// The dialogs are real GTK windows over "main": each is found by its title, answered from the
// keyboard, and its answer checked.
TEST_F(NativeShellTest, DialogsShowOverMainAndAnswerAsClosed) {
  fs::path folder = env_.root() / "pick";
  fs::create_directories(folder);
  std::string script = std::string(kProbe) + R"JS(
var folder = )JS" + json::to_json(folder.string()) + R"JS(;
sarovelProbe('ask', 'plugin:dialog|ask', { message: 'Go on?', title: 'Sarovel Ask', kind: 'warning' })
  .then(function () {
    return sarovelProbe('confirm', 'plugin:dialog|confirm', { message: 'Sure?', title: 'Sarovel Confirm' });
  })
  .then(function () {
    return sarovelProbe('message', 'plugin:dialog|message', { message: 'Done.', title: 'Sarovel Message' });
  })
  .then(function () {
    return sarovelProbe('open', 'plugin:dialog|open', { options: { title: 'Sarovel Open', defaultPath: folder } });
  })
  .then(function () {
    return sarovelProbe('save', 'plugin:dialog|save',
                        { options: { title: 'Sarovel Save', defaultPath: folder + '/new-name.txt' } });
  })
  .then(function () { return sarovelProbe('bad', 'plugin:dialog|ask', { title: 'no message' }); });
)JS";
  auto log = env_.root() / "run.log";
  auto p = start_child("ready", script, log);
  ASSERT_TRUE(p->started());
  auto main = wait_window(p->pid(), "main", true, 60s);
  ASSERT_TRUE(main) << read_file(log);

  struct Step {
    const char* title;
    const char* key;
    const char* report;
    std::string answer;
  } steps[] = {
      {"Sarovel Ask", "Return", "ask", "ok:true"},
      {"Sarovel Confirm", "Escape", "confirm", "ok:false"},
      {"Sarovel Message", "Return", "message", "ok:true"},
      {"Sarovel Open", "Escape", "open", "ok:null"},
      {"Sarovel Save", "Return", "save", "ok:" + json::to_json((folder / "new-name.txt").string())},
  };
  for (const auto& step : steps) {
    std::string id;
    ASSERT_TRUE(eventually(
        [&] {
          std::stringstream ids(desktop_->x({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                             std::to_string(p->pid()), "--name", std::string("^") + step.title + "$"}));
          std::getline(ids, id);
          return !id.empty();
        },
        30s, 200ms))
        << step.title << "\n" << read_file(log);
    std::string props = desktop_->x({"xprop", "-id", id, "WM_TRANSIENT_FOR"});
    EXPECT_NE(props.find("window id # 0x"), std::string::npos) << step.title << ": " << props;
    if (auto pos = props.find("# 0x"); pos != std::string::npos) {
      EXPECT_EQ(std::stoul(props.substr(pos + 2), nullptr, 16), std::stoul(main->id)) << step.title;
    }
    // The dialog takes its keys once its widgets are in place.
    bool answered = eventually(
        [&] {
          desktop_->x({"xdotool", "windowfocus", "--sync", id});
          desktop_->x({"xdotool", "key", "--clearmodifiers", step.key});
          return eventually([&] { return reports(read_file(log)).count(step.report) > 0; }, 2s);
        },
        30s, 100ms);
    ASSERT_TRUE(answered) << step.title << "\n" << read_file(log);
    EXPECT_EQ(reports(read_file(log))[step.report], step.answer) << step.title;
  }
  ASSERT_TRUE(eventually([&] { return reports(read_file(log)).count("bad") > 0; }, 30s));
  EXPECT_EQ(reports(read_file(log))["bad"], "err:invalid args `message` for command `ask`");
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
