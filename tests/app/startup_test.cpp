/*
 * Tests start-up from the splash screen to the finished setup. The splash tests run the real
 * hand-over logic against recording windows and a clock that moves only when slept on, so they
 * check exact times without waiting. The setup tests call the state builder in temporary folders,
 * and the binary tests start the built program as a separate process to see its exit code, output
 * and loaded libraries. The last test pins the configured windows, identity and update endpoint.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_ready.h"
#include "app/command_families.h"
#include "app/config.h"
#include "app/setup.h"
#include "db/database.h"
#include "ipc/dispatcher.h"
#include "migration/migration.h"
#include "platform/process.h"
#include "services/desktop/file_watcher.h"
#include "services/desktop/terminal.h"
#include "services/history/graph_cache.h"
#include "services/repository/undo_service.h"
#include "shell/app_context.h"
#include "shell/loopback_server.h"
#include "support/harness.h"
#include "support/served_binary.h"
#include "support/temp_dir.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Windows that record what was done to them, with the fake time at which it happened.
class RecordingWindows : public app::WindowHost {
 public:
  // The clock is read through the pointer at each operation, so the pointed-to value must outlive
  // this object. Without a clock every operation is stamped 0 ms.
  explicit RecordingWindows(const milliseconds* clock = nullptr) : clock_(clock) {}
  bool splash = true, main_visible = false, main_focused = false;
  std::vector<std::pair<std::string, milliseconds>> ops;

  // Main is reported as present throughout; splash disappears once it has been closed, which lets
  // a test see whether a second hand-over tries to close it again.
  bool has_window(std::string_view label) override {
    return label == "main" || (label == "splash" && splash);
  }
  void close_window(std::string_view label) override {
    record("close " + std::string(label));
    if (label == "splash") splash = false;
  }
  void show_window(std::string_view label) override {
    record("show " + std::string(label));
    if (label == "main") main_visible = true;
  }
  void focus_window(std::string_view label) override {
    record("focus " + std::string(label));
    if (label == "main") main_focused = true;
  }

 private:
  void record(std::string op) { ops.emplace_back(std::move(op), clock_ ? *clock_ : 0ms); }
  const milliseconds* clock_;
};

// Time that moves only when the splash thread sleeps; the flag is set when it passes `ready_at`.
class FakeClock : public app::SplashClock {
 public:
  FakeClock(app::AppReadyFlag& flag, std::optional<milliseconds> ready_at)
      : flag_(flag), ready_at_(ready_at) {}
  steady_clock::time_point now() override { return steady_clock::time_point(elapsed); }
  void sleep_for(milliseconds d) override {
    elapsed += d;
    sleeps.push_back(d);
    // The flag is set inside the sleep that reaches `ready_at_`, so the code under test can notice
    // it only when it wakes, as with a page that becomes ready in the meantime.
    if (ready_at_ && elapsed >= *ready_at_) flag_.set();
  }
  milliseconds elapsed{0};
  std::vector<milliseconds> sleeps;

 private:
  app::AppReadyFlag& flag_;
  std::optional<milliseconds> ready_at_;
};

// Each case gives the time at which the page is ready and the time at which the splash must close.
// Ready at 4010 ms just misses the poll at 4000 and is seen at 4050. When it is never ready, 9950
// ms still counts as 9 whole seconds, so the thread gives up at 10000.
TEST(StartupSplash, HandsOverWhenReadyButNeverBeforeTheMinimum) {
  struct Case {
    std::optional<milliseconds> ready_at;
    milliseconds handover_at;
  };
  const Case cases[] = {
      {0ms, 1200ms},     // ready before the thread looks: one sleep to the minimum
      {300ms, 1200ms},   // early ready waits for 1.2 s
      {4000ms, 4000ms},  // late ready hands over at the next poll
      {4010ms, 4050ms}, {std::nullopt, 10000ms},  // never ready: more than 9 whole seconds
  };
  for (const auto& c : cases) {
    app::AppReadyFlag flag;
    // An unset `ready_at` does not equal 0 ms, so the never-ready case starts with the flag clear.
    if (c.ready_at == 0ms) flag.set();
    // Declared before the windows, which keep a pointer to its `elapsed`.
    FakeClock clock(flag, c.ready_at);
    RecordingWindows windows(&clock.elapsed);
    app::splash_thread(windows, flag, clock);
    // Three operations and no more, in this order: the splash is closed before main is shown and
    // focused.
    ASSERT_EQ(windows.ops.size(), 3u);
    EXPECT_EQ(windows.ops[0].first, "close splash");
    EXPECT_EQ(windows.ops[1].first, "show main");
    EXPECT_EQ(windows.ops[2].first, "focus main");
    EXPECT_EQ(windows.ops[0].second, c.handover_at)
        << "ready at " << (c.ready_at ? c.ready_at->count() : -1);
  }
}

// The clock has no ready time and so cannot set the flag itself. A single sleep of 1200 ms shows
// that the thread saw the flag set beforehand and did not add a poll after the minimum.
TEST(StartupSplash, FlagIsTestedBeforeTheFirstPoll) {
  app::AppReadyFlag flag;
  flag.set();
  FakeClock clock(flag, std::nullopt);
  RecordingWindows windows;
  app::splash_thread(windows, flag, clock);
  EXPECT_EQ(clock.sleeps, std::vector<milliseconds>{1200ms});
}

// The page's close_splash and the splash thread can both hand over. The second time must skip the
// close, because the splash is gone, yet still show and focus main: five operations in all, not
// six.
TEST(StartupSplash, HandOverAfterSplashClosedOnlyShowsMain) {
  RecordingWindows windows;
  app::hand_over(windows);  // close_splash came first
  app::hand_over(windows);  // then the splash thread
  std::vector<std::string> ops;
  for (auto& o : windows.ops) ops.push_back(o.first);
  EXPECT_EQ(ops, (std::vector<std::string>{"close splash", "show main", "focus main", "show main",
                                           "focus main"}));
  EXPECT_TRUE(windows.main_visible && windows.main_focused && !windows.splash);

  RecordingWindows second;
  app::on_second_instance(second, {"sarovel"}, "/");
  EXPECT_TRUE(second.splash) << "a second start leaves the splash alone";
  EXPECT_TRUE(second.main_visible && second.main_focused);
}

// The flag is shared with the harness's state, so the test sees what the command did to it. The
// second round shows that repeating the call is harmless.
TEST(StartupCommands, AppReadySetsTheFlagOnceAndAnswersNull) {
  test::Harness h;
  auto flag = std::make_shared<app::AppReadyFlag>();
  h.state().manage<app::AppReadyFlag>("appReady", flag);
  for (int i = 0; i < 2; ++i) {
    auto r = h.invoke("app_ready");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "null");
    EXPECT_TRUE(flag->get());
  }
}

// Builds the dispatcher by hand instead of using the harness, so that the command acts on a
// loopback application handle whose windows the test can inspect.
TEST(StartupCommands, CloseSplashHandsOverThroughTheApplicationHandle) {
  ipc::Registry registry;
  app::register_all_commands(registry);
  ipc::ManagedState state;
  shell::LoopbackAppHandle handle;
  ipc::TaskRuntime runtime;
  ipc::Dispatcher dispatcher(registry, state, handle, runtime);
  auto call = [&] {
    std::promise<ipc::Reply> p;
    auto f = p.get_future();
    ipc::Request req;
    req.name = "close_splash";
    req.respond = [&p](ipc::Reply r) { p.set_value(std::move(r)); };
    dispatcher.invoke(std::move(req));
    // Blocks until the command has answered; one that never answers would hang the test here.
    return f.get();
  };
  ASSERT_TRUE(handle.window("splash").has_value());
  ASSERT_FALSE(handle.window("main")->visible);
  for (int i = 0; i < 2; ++i) {  // the second call finds no splash and answers null all the same
    auto r = call();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "null");
    EXPECT_FALSE(handle.window("splash").has_value());
    EXPECT_TRUE(handle.window("main")->visible);
    EXPECT_TRUE(handle.window("main")->focused);
  }
  // Stops the tasks while the dispatcher, the handle and the state are all still alive.
  runtime.shutdown();
}

TEST(StartupSetup, ManagesEveryValueOverANewFolder) {
  // Must come before the folder is resolved, as it points the data home at a temporary place.
  test::TempEnv env;
  auto dir = app::resolve_data_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, env.data_home() / "com.sarovel.dev");
  // Makes sure the database found further down was created by this run.
  ASSERT_FALSE(std::filesystem::exists(*dir));

  ipc::ManagedState state;
  auto ready = app::manage_state(state, *dir);
  ASSERT_TRUE(ready.ok()) << ready.error();
  EXPECT_TRUE(std::filesystem::exists(*dir / "sarovel.db"));
  // Values are looked up by type and name together, so these names have to match the ones that
  // setup and the commands use.
  auto result = state.get<migration::MigrationResult>("result");
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(result->migrated) << "nothing to import in a new home";
  EXPECT_NE(state.get<db::Database>("db"), nullptr);
  EXPECT_NE(state.get<services::UndoService>("undoService"), nullptr);
  EXPECT_NE(state.get<file_watcher::WatcherState>("watcher"), nullptr);
  EXPECT_NE(state.get<services::RepoCache>("cache"), nullptr);
  EXPECT_NE(state.get<terminal::TerminalState>("terminal"), nullptr);
  auto managed_flag = state.get<app::AppReadyFlag>("appReady");
  ASSERT_NE(managed_flag, nullptr);
  EXPECT_EQ(managed_flag, *ready) << "the splash thread gets the managed flag, not a copy";
  EXPECT_FALSE(managed_flag->get());
}

TEST(StartupSetup, UnwritableDataFolderStopsStartUp) {
  test::TempDir tmp;
  // A folder under a plain file cannot be made, whoever we run as.
  const auto blocker = tmp.path() / "not-a-folder";
  std::ofstream(blocker) << "x";
  ipc::ManagedState state;
  auto r = app::manage_state(state, blocker / "com.sarovel.dev");
  ASSERT_FALSE(r.ok());
  // rfind with position 0 tests for a prefix: the result is 0 only if the message starts with this
  // text.
  EXPECT_EQ(r.error().rfind("Could not initialize the database", 0), 0u) << r.error();
  // The flag must not be managed after a failure.
  EXPECT_EQ(state.get<app::AppReadyFlag>("appReady"), nullptr);
}

// The same failure seen from outside: a plain file stands where the data home should be, so the
// program must exit with an error and name the cause on stderr.
TEST(StartupBinary, UnwritableDataFolderEndsTheProgram) {
  test::TempDir tmp;
  const auto blocker = tmp.path() / "data";
  std::ofstream(blocker) << "x";
  platform::ProcessOptions opts;
  // All three are set so that the child process stays inside the temporary folder and does not use
  // the real home of whoever runs the test.
  opts.set("HOME", tmp.path().string())
      .set("XDG_DATA_HOME", blocker.string())
      .set("XDG_CONFIG_HOME", (tmp.path() / "config").string());
  // Ends the test if the program should start serving in spite of the failure.
  opts.timeout = 60s;
  auto r = platform::run_process({SAROVEL_BINARY, "--serve"}, opts);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(r->exit_code, 0);
  EXPECT_NE(r->err.find("Could not initialize the database"), std::string::npos) << r->err;
  EXPECT_EQ(r->out.find("serving"), std::string::npos) << "nothing is served after a failed setup";
}

// The loopback server never shows a window: the window's libraries (loaded, they are some 40 MB
// of its resident memory) stay out of it, and it answers all the same.
TEST(StartupBinary, TheServerLoadsNoWindowLibraries) {
  // Declared before the server, so that it is destroyed after it and the folders last as long as
  // the process using them.
  test::TempEnv env;
  test::ServedBinary server(env.root() / "server.log");
  ASSERT_TRUE(server.ready()) << server.output();
  // A real command runs before the map is read, so that libraries loaded only on the first request
  // would show up as well.
  EXPECT_TRUE(server.call("get_repositories", nlohmann::json::object()).ok) << server.output();
  // Linux lists every file mapped into the process here, one mapping to a line, so a library can
  // appear several times.
  std::ifstream maps("/proc/" + std::to_string(server.pid()) + "/maps");
  ASSERT_TRUE(maps.is_open());
  std::string line;
  std::vector<std::string> mapped;
  while (std::getline(maps, line))
    for (const char* library : {"libgtk-3.so", "libwebkit2gtk", "libjavascriptcoregtk", "libgdk-3.so"})
      if (line.find(library) != std::string::npos) mapped.push_back(line);
  // The message is evaluated only when the check fails, and then the list has a first element.
  EXPECT_TRUE(mapped.empty()) << mapped.front();
}

TEST(StartupBinary, PrintsItsVersion) {
  auto r = platform::run_process({SAROVEL_BINARY, "--version"}, {});
  ASSERT_TRUE(r.ok()) << r.error();
  // Compared whole, with the line break. The number is repeated in the configuration test below,
  // so a new version means changing both.
  EXPECT_EQ(r->out, "Sarovel 1.1.1\n");
}

TEST(StartupConfig, WindowsAndIdentity) {
  // The order counts: splash is first and main second. Splash starts visible and main hidden,
  // which is what the hand-over relies on when it closes one and shows the other.
  auto windows = app::window_configs();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].label, "splash");
  EXPECT_EQ(windows[0].page, "splashscreen.html");
  EXPECT_EQ(windows[0].inner_size.width, 480);
  EXPECT_EQ(windows[0].inner_size.height, 320);
  EXPECT_TRUE(windows[0].visible && windows[0].always_on_top && !windows[0].resizable &&
              !windows[0].decorations);
  EXPECT_EQ(windows[1].label, "main");
  EXPECT_EQ(windows[1].page, "index.html");
  EXPECT_FALSE(windows[1].visible);
  ASSERT_TRUE(windows[1].min_size.has_value());
  EXPECT_EQ(windows[1].min_size->width, 1000);
  EXPECT_EQ(windows[1].min_size->height, 600);
  auto ctx = shell::generated_context();
  EXPECT_EQ(ctx.package.version, "1.1.1");
  EXPECT_EQ(ctx.identifier, "com.sarovel.dev");
  EXPECT_FALSE(ctx.assets.empty());
  auto updater = app::updater_config();
  ASSERT_EQ(updater.endpoints.size(), 1u);
  EXPECT_EQ(updater.endpoints[0].rfind("https://", 0), 0u);
  // The placeholders must still be in the configured address, since they are filled in later and
  // not at this point.
  EXPECT_NE(updater.endpoints[0].find("/api/update/{{target}}/{{arch}}/{{current_version}}"),
            std::string::npos);
}

}  // namespace
}  // namespace sarovel
