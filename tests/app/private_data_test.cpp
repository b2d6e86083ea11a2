// Start-up leaves the program's folders and the files that hold its data readable by their
// owner only, whatever the umask, and narrows what an older start left wider.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/setup.h"
#include "db/database.h"
#include "models/store.h"
#include "services/system_git/git_config_file.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;

// The permission bits in octal, as ls and chmod write them; "missing" for no such path.
std::string mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The umask most desktops run with, so that the modes below do not depend on the runner's.
class CommonUmask {
 public:
  CommonUmask() : previous_(::umask(022)) {}
  ~CommonUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

class PrivateData : public ::testing::Test {
 protected:
  fs::path data_dir() const { return env_.data_home() / "com.sarovel.dev"; }
  fs::path store(const char* suffix = "") const {
    return fs::path((data_dir() / "sarovel.db").string() + suffix);
  }
  fs::path settings_dir() const { return env_.config_home() / "sarovel"; }

  CommonUmask umask_;
  test::TempEnv env_;
};

TEST_F(PrivateData, FreshStartMakesTheFolderAndTheStoreOwnerOnly) {
  ipc::ManagedState state;
  auto ready = app::manage_state(state, data_dir());
  ASSERT_TRUE(ready.ok()) << ready.error();
  auto db = state.get<db::Database>("db");
  ASSERT_NE(db, nullptr);

  // A write while the store is open: the log and its index are there and just as closed.
  models::Repository row;
  row.id = "r1";
  row.name = "r";
  row.path = "/nowhere/r";
  ASSERT_TRUE(db->upsert_repository(row).ok());

  EXPECT_EQ(mode_of(data_dir()), "0700");
  EXPECT_EQ(mode_of(store()), "0600");
  EXPECT_EQ(mode_of(store("-wal")), "0600");
  EXPECT_EQ(mode_of(store("-shm")), "0600");
}

TEST_F(PrivateData, FreshStartUnderMissingParentsStillEndsOwnerOnly) {
  const fs::path deep = env_.root() / "not" / "yet" / "there";
  env_.set("XDG_DATA_HOME", deep.string());
  auto dir = app::resolve_data_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  ipc::ManagedState state;
  ASSERT_TRUE(app::manage_state(state, *dir).ok());
  EXPECT_EQ(mode_of(*dir), "0700");
  EXPECT_EQ(mode_of(*dir / "sarovel.db"), "0600");
}

TEST_F(PrivateData, StartOverAnOlderWideFolderNarrowsItAndKeepsItsRows) {
  // An older store, left with its write-ahead log and index beside it.
  {
    auto first = db::Database::open(data_dir());
    ASSERT_TRUE(first.ok()) << first.error();
  }
  {
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(store().c_str(), &conn), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(conn,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                           "INSERT INTO repositories (id, name, path, last_opened, created_at) "
                           "VALUES ('old', 'old', '/old/repo', 1, 1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_db_config(conn, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(conn);
  }
  ASSERT_TRUE(fs::exists(store("-wal")));
  ASSERT_TRUE(fs::exists(store("-shm")));
  ASSERT_EQ(::chmod(data_dir().c_str(), 0755), 0);
  for (const char* s : {"", "-wal", "-shm"}) ASSERT_EQ(::chmod(store(s).c_str(), 0644), 0);

  // The settings folder of the same older start.
  fs::create_directories(settings_dir());
  const std::string settings = git_config::to_file_text(models::GitConfig{});
  std::ofstream(settings_dir() / "git_config.json", std::ios::binary) << settings;
  ASSERT_EQ(::chmod(settings_dir().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((settings_dir() / "git_config.json").c_str(), 0644), 0);

  ipc::ManagedState state;
  auto ready = app::manage_state(state, data_dir());
  ASSERT_TRUE(ready.ok()) << ready.error();

  EXPECT_EQ(mode_of(data_dir()), "0700");
  EXPECT_EQ(mode_of(store()), "0600");
  EXPECT_EQ(mode_of(store("-wal")), "0600");
  EXPECT_EQ(mode_of(store("-shm")), "0600");
  EXPECT_EQ(mode_of(settings_dir()), "0700");
  EXPECT_EQ(mode_of(settings_dir() / "git_config.json"), "0600");

  auto row = state.get<db::Database>("db")->get_repository("old");
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_TRUE(row->has_value()) << "the row that was only in the log is still there";
  EXPECT_EQ(slurp(settings_dir() / "git_config.json"), settings);
}

TEST_F(PrivateData, ModesThatAreAlreadyNarrowerStayAsTheyAre) {
  // Narrowing takes bits away from group and others only; it never gives the owner more.
  fs::create_directories(settings_dir());
  std::ofstream(settings_dir() / "git_config.json", std::ios::binary)
      << git_config::to_file_text(models::GitConfig{});
  ASSERT_EQ(::chmod((settings_dir() / "git_config.json").c_str(), 0444), 0);

  ipc::ManagedState state;
  ASSERT_TRUE(app::manage_state(state, data_dir()).ok());
  EXPECT_EQ(mode_of(settings_dir() / "git_config.json"), "0400");
}

}  // namespace
}  // namespace sarovel
