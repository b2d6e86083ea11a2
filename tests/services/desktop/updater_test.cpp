#include "services/desktop/updater.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/local_server.h"
#include "support/harness.h"
#include "support/signing_key.h"
#include "support/temp_dir.h"
#include "support/temp_env.h"

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;

class UpdaterCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get(R"(/api/update/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        paths_.push_back(req.path);
        agents_.push_back(req.get_header_value("User-Agent"));
      }
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    settings_ = updater::updater_settings("https://updates.invalid", "");
    settings_.base_url = server_.base();
  }
  Result<std::optional<updater::AppUpdateInfo>> check(int status, std::string body) {
    status_ = status;
    body_ = std::move(body);
    return updater::check_for_app_update(settings_);
  }

  LocalServer server_;
  updater::UpdaterSettings settings_;
  std::mutex mu_;
  std::vector<std::string> paths_, agents_;
  int status_ = 204;
  std::string body_;
};

constexpr const char* kRecord =
    R"({"version":"1.2.0","notes":"Fixes","url":"https://dl.invalid/p","signature":"c2ln","pub_date":"2024-05-01T00:00:00Z")";

TEST_F(UpdaterCheck, AnswersByStatus) {
  auto none = check(204, "ignored body");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none.value().has_value());

  auto offered = check(200, std::string(kRecord) + R"(,"extra":[1,2]})");
  ASSERT_TRUE(offered.ok()) << offered.error();
  ASSERT_TRUE(offered.value().has_value());
  EXPECT_EQ(json::to_json(*offered.value()), std::string(kRecord) + "}");

  auto as_array = check(200, R"(["1.2.0","n","https://dl.invalid/p","s","d"])");
  ASSERT_TRUE(as_array.ok()) << as_array.error();
  EXPECT_EQ(as_array.value()->pub_date, "d");

  for (int status : {500, 404, 301, 201}) {
    auto r = check(status, "{}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Unexpected status: " + std::to_string(status));
  }

  std::lock_guard lock(mu_);
  ASSERT_FALSE(paths_.empty());
  for (auto& p : paths_) EXPECT_EQ(p, "/api/update/linux-x86_64/x86_64/" SAROVEL_VERSION);
  for (auto& a : agents_) EXPECT_EQ(a, "Sarovel/" SAROVEL_VERSION);
}

// Only an offer that could really replace the running program reaches the page: a newer
// version, a package over https (plain http only to this machine, as the tests serve it) and a
// signature to verify. Anything else answers as "no update".
TEST_F(UpdaterCheck, OffersThatCouldNotBeInstalledAreDropped) {
  settings_.current_version = "1.4.2";
  auto record = [](const std::string& version, const std::string& url, const std::string& signature) {
    return "{\"version\":" + json::to_json(version) + ",\"notes\":\"n\",\"url\":" + json::to_json(url) +
           ",\"signature\":" + json::to_json(signature) + ",\"pub_date\":\"d\"}";
  };
  const std::string https = "https://dl.invalid/p";
  struct Case {
    std::string version, url, signature;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"1.4.3", https, "c2ln", true},
      {"1.5.0", https, "c2ln", true},
      {"2.0.0", https, "c2ln", true},
      {"v1.10.0", https, "c2ln", true},
      {"1.4.3-beta.1", https, "c2ln", true},
      {"1.4.2+build.7", https, "c2ln", false},  // build data is no newer version
      {"1.4.2", https, "c2ln", false},
      {"1.4.1", https, "c2ln", false},
      {"1.3.99", https, "c2ln", false},
      {"0.9.0", https, "c2ln", false},
      {"1.4.2-rc.1", https, "c2ln", false},  // a pre-release comes before its release
      {"", https, "c2ln", false},
      {"newest", https, "c2ln", false},
      {"1.4", https, "c2ln", false},
      {"1.4.3.1", https, "c2ln", false},
      {"1.4.x", https, "c2ln", false},
      {"1.4.3", "http://dl.invalid/p", "c2ln", false},
      {"1.4.3", "HTTP://dl.invalid/p", "c2ln", false},
      {"1.4.3", "ftp://dl.invalid/p", "c2ln", false},
      {"1.4.3", "file:///tmp/p", "c2ln", false},
      {"1.4.3", "", "c2ln", false},
      {"1.4.3", server_.base() + "/p", "c2ln", true},
      {"1.4.3", https, "", false},
      {"1.4.3", https, " \n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " " + c.url + " [" + c.signature + "]");
    auto r = check(200, record(c.version, c.url, c.signature));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value().has_value(), c.offered);
    if (c.offered) EXPECT_EQ(r.value()->version, c.version);
  }
  // Pre-releases among themselves, by the order semantic versions have.
  settings_.current_version = "2.0.0-alpha.beta";
  for (const char* newer : {"2.0.0-beta", "2.0.0-alpha.beta.1", "2.0.0-beta.11", "2.0.0"}) {
    auto r = check(200, record(newer, https, "c2ln"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value().has_value()) << newer;
  }
  for (const char* older : {"2.0.0-alpha", "2.0.0-alpha.1", "2.0.0-alpha.beta", "1.9.9"}) {
    auto r = check(200, record(older, https, "c2ln"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r.value().has_value()) << older;
  }
}

TEST_F(UpdaterCheck, UnreadableRecordsAreParseErrors) {
  const std::string bad[] = {
      "",
      "not json",
      R"({"version":"1","notes":"n","url":"u","pub_date":"d"})",                  // no signature
      R"({"version":"1","notes":null,"url":"u","signature":"s","pub_date":"d"})",  // null notes
      R"({"version":"1","notes":5,"url":"u","signature":"s","pub_date":"d"})",
      R"({"version":"1","notes":{},"url":"u","signature":"s","pub_date":"d"})",
      R"({"version":"1","version":"2","notes":"n","url":"u","signature":"s","pub_date":"d"})",
  };
  for (const auto& body : bad) {
    auto r = check(200, body);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error().rfind("Parse error: error decoding response body", 0), 0u) << r.error();
  }
  auto missing = check(200, bad[2]);
  EXPECT_NE(missing.error().find("missing field `signature`"), std::string::npos) << missing.error();
}

TEST_F(UpdaterCheck, NetworkFailureAndTheCommand) {
  TempEnv env;
  // The command reaches the server through the loopback override.
  env.set(updater::kBaseUrlVariable, server_.base());
  status_ = 200;
  body_ = std::string(kRecord) + "}";
  Harness h;
  auto r = h.invoke("check_for_app_update");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, std::string(kRecord) + "}");

  // Any other address in the variable is ignored.
  env.set(updater::kBaseUrlVariable, "https://elsewhere.example.com");
  EXPECT_EQ(updater::updater_settings("https://default.example.com/", "").base_url, "https://default.example.com");
  env.set(updater::kBaseUrlVariable, "http://localhost:1/");
  EXPECT_EQ(updater::updater_settings("https://default.example.com", "").base_url, "http://localhost:1");

  std::string gone;
  {
    LocalServer g;
    gone = g.base();
  }
  settings_.base_url = gone;
  auto failed = updater::check_for_app_update(settings_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("Network error: error sending request for url (" + gone + "/api/update/", 0), 0u)
      << failed.error();

  EXPECT_EQ(updater::base_from_endpoint("https://u.example.com/api/update/{{target}}/{{arch}}/{{current_version}}"),
            "https://u.example.com");
}

TEST(UpdaterSignature, MinisignVerification) {
  SigningKey key, other;
  std::string data = "package bytes";
  EXPECT_TRUE(updater::verify_minisign(key.public_key_file(), data, key.sign(data)).ok());
  EXPECT_TRUE(updater::verify_minisign(key.public_key_file(), data, key.sign(data, /*prehashed=*/false)).ok());

  struct Case {
    const char* what;
    std::string key, data, signature;
  } bad[] = {
      {"changed data", key.public_key_file(), data + "!", key.sign(data)},
      {"another key", other.public_key_file(), data, key.sign(data)},
      {"not base64", key.public_key_file(), data, "%%%"},
      {"empty signature", key.public_key_file(), data, ""},
      {"no key", "", data, key.sign(data)},
  };
  for (const auto& c : bad) EXPECT_FALSE(updater::verify_minisign(c.key, c.data, c.signature).ok()) << c.what;

  // A changed trusted comment fails the global signature.
  auto file = key.sign(data, true, "timestamp:1");
  std::string decoded(file.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), file.data(), file.size(), nullptr,
                    &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  decoded.resize(len);
  decoded.replace(decoded.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_FALSE(updater::verify_minisign(key.public_key_file(), data, b64(decoded)).ok());
}

TEST(UpdaterInstall, OnlyAVerifiedPackageReplacesTheProgram) {
  SigningKey key;
  LocalServer server;
  const std::string package = "#!/bin/sh\necho new version\n";
  std::atomic<int> downloads{0};
  server.server().Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    ++downloads;
    res.set_content(package, "application/octet-stream");
  });
  TempDir dir;
  fs::path target = dir.path() / "sarovel";
  std::ofstream(target) << "old program";
  fs::permissions(target, fs::perms::owner_all);

  auto settings = updater::updater_settings("https://updates.invalid", key.public_key_file());
  updater::AppUpdateInfo info{"99.0.0", "", server.base() + "/pkg", key.sign(package + "tampered"), ""};
  auto read = [&] {
    std::ifstream in(target);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto files = [&] { return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()); };

  auto refused = updater::install_update(settings, info, target);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Update signature verification failed: ", 0), 0u) << refused.error();
  EXPECT_EQ(read(), "old program");
  EXPECT_EQ(files(), 1);

  auto no_key = settings;
  no_key.public_key.clear();
  info.signature = key.sign(package);
  EXPECT_FALSE(updater::install_update(no_key, info, target).ok());
  EXPECT_EQ(read(), "old program");

  // What the check drops is refused again here, before anything is downloaded.
  struct Refused {
    const char* what;
    updater::AppUpdateInfo info;
    const char* error;
  };
  const Refused refusals[] = {
      {"the running version", {SAROVEL_VERSION, "", info.url, info.signature, ""},
       "Install refused: version " SAROVEL_VERSION " is not newer than the running " SAROVEL_VERSION},
      {"an older version", {"0.0.1", "", info.url, info.signature, ""},
       "Install refused: version 0.0.1 is not newer than the running " SAROVEL_VERSION},
      {"no version", {"", "", info.url, info.signature, ""},
       "Install refused: version  is not newer than the running " SAROVEL_VERSION},
      {"plain http", {"99.0.0", "", "http://dl.invalid/pkg", info.signature, ""},
       "Download failed: the package address is not https"},
      {"no signature", {"99.0.0", "", info.url, "", ""}, "Install refused: the update carries no signature"},
  };
  for (const auto& r : refusals) {
    auto s = updater::install_update(settings, r.info, target);
    ASSERT_FALSE(s.ok()) << r.what;
    EXPECT_EQ(s.error(), r.error) << r.what;
  }
  EXPECT_EQ(downloads, 1) << "only the first, badly signed, attempt downloaded";
  EXPECT_EQ(read(), "old program");
  EXPECT_EQ(files(), 1);

  auto installed = updater::install_update(settings, info, target);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read(), package);
  EXPECT_EQ(files(), 1);
  EXPECT_TRUE((fs::status(target).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

}  // namespace
}  // namespace sarovel::test
