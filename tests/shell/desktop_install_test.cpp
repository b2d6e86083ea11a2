// `cmake --install` of this build into a fresh prefix puts the executable, the desktop entry,
// the hicolor icons and the AppStream metainfo in their XDG places, named as the window names
// itself, and both files pass their validators.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/config.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using sarovel::platform::run_process;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> desktop_keys(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos && line[0] != '[' && line[0] != '#')
      keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

bool on_path(const std::string& program) {
  auto r = run_process({"sh", "-c", "command -v " + program});
  return r.ok() && r->success();
}

class DesktopInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new sarovel::test::TempDir();
    auto r = run_process(
        {"cmake", "--install", SAROVEL_BUILD_DIR, "--prefix", prefix_->path().string()});
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->success()) << r->out << r->err;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  static fs::path at(const std::string& rel) { return prefix_->path() / rel; }
  static sarovel::test::TempDir* prefix_;
};
sarovel::test::TempDir* DesktopInstall::prefix_ = nullptr;

TEST_F(DesktopInstall, EveryFileLandsInItsPlace) {
  const std::string id(sarovel::app::kIdentifier);
  const std::vector<std::string> files = {
      "bin/sarovel",
      "share/applications/" + id + ".desktop",
      "share/metainfo/" + id + ".metainfo.xml",
      "share/icons/hicolor/48x48/apps/" + id + ".png",
      "share/icons/hicolor/128x128/apps/" + id + ".png",
      "share/icons/hicolor/256x256/apps/" + id + ".png",
      "share/icons/hicolor/scalable/apps/" + id + ".svg",
  };
  for (const auto& f : files) EXPECT_TRUE(fs::is_regular_file(at(f))) << f;
  EXPECT_NE(fs::status(at("bin/sarovel")).permissions() & fs::perms::owner_exec, fs::perms::none);
  // a PNG of the size its folder names
  for (int size : {48, 128, 256}) {
    std::string png = read_file(at("share/icons/hicolor/" + std::to_string(size) + "x" +
                                   std::to_string(size) + "/apps/" + id + ".png"));
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    auto be32 = [&](size_t o) {
      return (unsigned(uint8_t(png[o])) << 24) | (unsigned(uint8_t(png[o + 1])) << 16) |
             (unsigned(uint8_t(png[o + 2])) << 8) | unsigned(uint8_t(png[o + 3]));
    };
    EXPECT_EQ(be32(16), unsigned(size));
    EXPECT_EQ(be32(20), unsigned(size));
  }
}

TEST_F(DesktopInstall, TheEntryNamesTheWindowClassAndIcon) {
  const std::string id(sarovel::app::kIdentifier);
  auto keys = desktop_keys(read_file(at("share/applications/" + id + ".desktop")));
  EXPECT_EQ(keys["StartupWMClass"], id);
  EXPECT_EQ(keys["Icon"], id);
  EXPECT_EQ(keys["Exec"].rfind("sarovel", 0), 0u) << keys["Exec"];
  std::string meta = read_file(at("share/metainfo/" + id + ".metainfo.xml"));
  EXPECT_NE(meta.find("<id>" + id + "</id>"), std::string::npos);
  EXPECT_NE(meta.find("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"),
            std::string::npos);
  EXPECT_NE(meta.find("version=\"" SAROVEL_VERSION "\""), std::string::npos)
      << "the release is this build's version";
}

TEST_F(DesktopInstall, ValidatorsAcceptBothFiles) {
  const std::string id(sarovel::app::kIdentifier);
  struct Check {
    const char* program;
    std::vector<std::string> argv;
  };
  const std::vector<Check> checks = {
      {"desktop-file-validate",
       {"desktop-file-validate", at("share/applications/" + id + ".desktop").string()}},
      {"appstreamcli",
       {"appstreamcli", "validate", "--no-net", "--explain",
        at("share/metainfo/" + id + ".metainfo.xml").string()}},
  };
  std::vector<std::string> missing;
  for (const auto& c : checks) {
    if (!on_path(c.program)) {
      missing.push_back(c.program);
      continue;
    }
    auto r = run_process(c.argv);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->success()) << c.program << ":\n" << r->out << r->err;
  }
  // scripts/setup --tests installs both; a machine without them says so instead of passing
  if (!missing.empty())
    GTEST_SKIP() << "not installed: " << missing.front() << (missing.size() > 1 ? " and more" : "");
}

}  // namespace
