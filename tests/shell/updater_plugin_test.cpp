#include "shell/plugins/updater_plugin.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "app/config.h"
#include "support/signing_key.h"
#include "support/temp_dir.h"

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The update service and the package download, on the loopback address.
class UpdateServer {
 public:
  UpdateServer() {
    server_.Get(R"(/api/update/.*)", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.status = status_;
      if (status_ == 200) res.set_content(record_, "application/json");
    });
    server_.Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.set_content(package_, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  ~UpdateServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Offers version 9.0.0 of `package` with `signature`; status 204 offers nothing.
  void offer(int status, std::string package = "", std::string signature = "") {
    std::lock_guard lock(mu_);
    status_ = status;
    package_ = std::move(package);
    record_ =
        "{\"version\":\"9.0.0\",\"notes\":\"Faster\",\"url\":" + json::to_json(base() + "/pkg") +
        ",\"signature\":" + json::to_json(signature) + ",\"pub_date\":\"2024-05-01T00:00:00Z\"}";
  }

 private:
  httplib::Server server_;
  std::mutex mu_;
  int status_ = 204;
  std::string package_, record_;
  int port_ = 0;
  std::thread thread_;
};

class NoShell : public shell::NativeShell {
 public:
  shell::NativeWindow* find(std::string_view) override { return nullptr; }
  std::vector<shell::NativeWindow*> windows() override { return {}; }
  const shell::AppContext& context() const override { return ctx_; }
  void deliver(std::string_view, std::string_view, std::string_view) override {}
  void last_press(guint&, gint&, gint&, guint32&) override {}

 private:
  shell::AppContext ctx_ = shell::generated_context();
};

class NativeShellUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = dir_.path() / "sarovel";
    std::ofstream(target_) << "old program";
    fs::permissions(target_, fs::perms::owner_all);
  }

  shell::plugins::UpdaterPlugin plugin(std::string public_key) {
    auto settings = updater::updater_settings(server_.base(), public_key);
    settings.base_url = server_.base();
    return shell::plugins::UpdaterPlugin(settings, target_);
  }

  // One call as the page makes it; the answer arrives on the main loop, which runs here.
  ipc::Reply call(shell::plugins::UpdaterPlugin& p, const std::string& command,
                  const json::Value& args) {
    std::optional<ipc::Reply> reply;
    shell::NativeWindow window;
    window.label = "main";
    shell::PluginCall c{command, args,   window,
                        nullptr, shell_, [&](ipc::Reply r) { reply = std::move(r); }};
    p.handle(c);
    auto end = std::chrono::steady_clock::now() + 60s;
    while (!reply && std::chrono::steady_clock::now() < end)
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
    return reply.value_or(ipc::Reply{false, "no answer"});
  }

  std::string program() const {
    std::ifstream in(target_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  long files() const {
    return std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator());
  }

  UpdateServer server_;
  NoShell shell_;
  TempDir dir_;
  fs::path target_;
};

json::Value rid_args(const ipc::Reply& checked) {
  json::Value args = json::Value::object();
  args["rid"] = json::Value::parse(checked.body);  // the page passes the whole answer back
  return args;
}

TEST_F(NativeShellUpdaterTest, ASignedUpdateIsOfferedAndInstalled) {
  SigningKey key;
  auto p = plugin(key.public_key_file());
  const std::string package = "#!/bin/sh\necho 9.0.0\n";

  server_.offer(204);
  auto none = call(p, "check", json::Value::object());
  ASSERT_TRUE(none.ok) << none.body;
  EXPECT_EQ(none.body, "null");

  server_.offer(200, package, key.sign(package));
  auto offered = call(p, "check", json::Value::object());
  ASSERT_TRUE(offered.ok) << offered.body;
  auto meta = json::Value::parse(offered.body);
  EXPECT_EQ(meta["version"], "9.0.0");
  EXPECT_EQ(meta["currentVersion"], SAROVEL_VERSION);
  EXPECT_EQ(meta["body"], "Faster");
  EXPECT_EQ(meta["date"], "2024-05-01T00:00:00Z");
  EXPECT_EQ(meta["rawJson"]["url"], server_.base() + "/pkg");
  ASSERT_TRUE(meta["rid"].is_number_integer());

  auto installed = call(p, "download_and_install", rid_args(offered));
  ASSERT_TRUE(installed.ok) << installed.body;
  EXPECT_EQ(program(), package);
  EXPECT_EQ(files(), 1);
  EXPECT_TRUE((fs::status(target_).permissions() & fs::perms::owner_exec) != fs::perms::none);
  // The handle is spent.
  auto again = call(p, "download_and_install", rid_args(offered));
  EXPECT_FALSE(again.ok);

  // The same in two steps: the verified package waits beside the program until "install".
  const std::string second = "#!/bin/sh\necho 9.0.1\n";
  server_.offer(200, second, key.sign(second));
  auto checked = call(p, "check", json::Value::object());
  ASSERT_TRUE(checked.ok) << checked.body;
  json::Value by_number = json::Value::object();
  by_number["rid"] = json::Value::parse(checked.body)["rid"];
  auto early = call(p, "install", by_number);
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.body, "The update has not been downloaded");
  auto downloaded = call(p, "download", by_number);
  ASSERT_TRUE(downloaded.ok) << downloaded.body;
  EXPECT_EQ(program(), package);
  auto done = call(p, "install", by_number);
  ASSERT_TRUE(done.ok) << done.body;
  EXPECT_EQ(program(), second);
  EXPECT_EQ(files(), 1);
  EXPECT_TRUE((fs::status(target_).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

TEST_F(NativeShellUpdaterTest, NothingUnverifiedReplacesTheProgram) {
  SigningKey key, other;
  const std::string package = "#!/bin/sh\necho tampered\n";

  // Without a key no update is installable: the page offers the external download.
  auto keyless = plugin("");
  server_.offer(200, package, key.sign(package));
  auto none = call(keyless, "check", json::Value::object());
  ASSERT_TRUE(none.ok) << none.body;
  EXPECT_EQ(none.body, "null");

  struct Case {
    const char* what;
    std::string signature;
  } bad[] = {
      {"signed by another key", other.sign(package)},
      {"signature of other bytes", key.sign(package + "x")},
  };
  auto p = plugin(key.public_key_file());
  // An offer without a signature is not even shown.
  server_.offer(200, package, "");
  auto unsigned_offer = call(p, "check", json::Value::object());
  ASSERT_TRUE(unsigned_offer.ok) << unsigned_offer.body;
  EXPECT_EQ(unsigned_offer.body, "null");
  for (const auto& c : bad) {
    server_.offer(200, package, c.signature);
    auto offered = call(p, "check", json::Value::object());
    ASSERT_TRUE(offered.ok) << c.what << ": " << offered.body;
    for (const char* command : {"download_and_install", "download"}) {
      auto r = call(p, command, rid_args(offered));
      EXPECT_FALSE(r.ok) << c.what;
      EXPECT_EQ(r.body.rfind("Update signature verification failed: ", 0), 0u)
          << c.what << ": " << r.body;
    }
    auto install = call(p, "install", rid_args(offered));
    EXPECT_FALSE(install.ok) << c.what;
    EXPECT_EQ(program(), "old program") << c.what;
    EXPECT_EQ(files(), 1) << c.what;
  }

  // Handles the page never got, and service failures, are errors.
  auto unknown = call(p, "download_and_install", json::Value::parse(R"({"rid":4242})"));
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.body, "No update is known under the handle 4242");
  auto no_rid = call(p, "install", json::Value::object());
  EXPECT_EQ(no_rid.body, "invalid args `rid` for command `install`");
  server_.offer(500);
  auto failed = call(p, "check", json::Value::object());
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.body, "Unexpected status: 500");
  EXPECT_EQ(program(), "old program");
}

}  // namespace
}  // namespace sarovel::test
