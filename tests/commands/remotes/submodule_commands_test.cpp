// Submodules through the dispatcher, made from local repositories and checked with git.
#include <gtest/gtest.h>

#include "commands/remotes/repo_tools_fixture.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::cq;
using test::GitRepo;

class Submodules : public test::RepoToolsFixture {
 protected:
  // A library with two commits and an ignore rule for *.log.
  GitRepo make_lib() {
    GitRepo lib;
    lib.write_file(".gitignore", "*.log\n");
    lib.commit_file("a.txt", "1\n", "one");
    lib.commit_file("a.txt", "2\n", "two");
    return lib;
  }
  json::Value by_path(const json::Value& list, const std::string& path) {
    for (const auto& s : list)
      if (s["path"] == path) return s;
    ADD_FAILURE() << "no submodule at " << path << " in " << list.dump();
    return {};
  }
};

TEST_F(Submodules, StateOfEachSubmodule) {
  GitRepo lib = make_lib();
  src_.commit_file("top.txt", "t\n", "top");
  for (const char* p : {"empty", "clean", "other", "modified", "untracked", "ignored"})
    src_.git("submodule", "add", "-q", "--", lib.path().string(), p);
  src_.commit_all("subs");
  src_.git("submodule", "deinit", "-q", "-f", "--", "empty");
  GitRepo::clone(src_.path().string());  // nothing of the superproject is needed for it
  src_.git("-C", "other", "checkout", "-q", "HEAD~1");
  src_.write_file("modified/a.txt", "changed\n");
  src_.write_file("untracked/new.txt", "n\n");
  src_.write_file("ignored/build/x.log", "ignored\n");
  auto id = add_row(src_);

  auto list = ok("list_submodules", id);
  ASSERT_EQ(list.size(), 6u) << list.dump();
  std::string recorded = lib.head();
  struct Case {
    const char* path;
    const char* status;
    bool initialized, dirty, outdated;
  };
  const Case cases[] = {
      {"empty", "uninitialized", false, false, false}, {"clean", "clean", true, false, false},
      {"other", "outdated", true, false, true},        {"modified", "dirty", true, true, false},
      {"untracked", "dirty", true, true, false},       {"ignored", "clean", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto s = by_path(list, c.path);
    EXPECT_EQ(s["status_text"], c.status);
    EXPECT_EQ(s["is_initialized"], c.initialized);
    EXPECT_EQ(s["is_dirty"], c.dirty);
    EXPECT_EQ(s["is_outdated"], c.outdated);
    EXPECT_EQ(s["expected_oid"], recorded);
    EXPECT_EQ(s["expected_short_oid"], recorded.substr(0, 7));
    EXPECT_EQ(s["url"], lib.path().string());
    if (c.initialized) {
      std::string head = test::trim(src_.git("-C", c.path, "rev-parse", "HEAD"));
      EXPECT_EQ(s["head_oid"], head);
      EXPECT_EQ(s["head_short_oid"], head.substr(0, 7));
    } else {
      EXPECT_TRUE(s["head_oid"].is_null());
      EXPECT_TRUE(s["head_short_oid"].is_null());
    }
  }
  // Listing writes nothing to the console.
  EXPECT_TRUE(command_log::get_command_log().empty());
}

TEST_F(Submodules, AddUpdateSyncDeinitCheckedWithGit) {
  GitRepo lib = make_lib();
  src_.commit_file("top.txt", "t\n", "top");
  auto id = add_row(src_);

  auto added =
      ok("add_submodule", id, ",\"url\":" + cq(lib.path().string()) + ",\"path\":\"libs/one\"");
  EXPECT_EQ(added["path"], "libs/one");
  EXPECT_EQ(added["status_text"], "clean");
  EXPECT_EQ(last_log().command, "git submodule add");
  EXPECT_EQ(last_log().args, (std::vector<std::string>{lib.path().string(), "libs/one"}));
  EXPECT_NE(src_.git("submodule", "status").find(lib.head() + " libs/one"), std::string::npos);
  EXPECT_NE(src_.read_file(".gitmodules").find("path = libs/one"), std::string::npos);
  src_.commit_all("add lib");

  // A second clone starts with the submodule registered but empty.
  GitRepo copy = GitRepo::clone(src_.path().string());
  auto copy_id = add_row(copy);
  EXPECT_TRUE(call("update_submodule", copy_id, ",\"name\":\"libs/one\",\"init\":false").ok);
  EXPECT_FALSE(copy.exists("libs/one/a.txt")) << "update without init leaves it alone";
  EXPECT_TRUE(call("update_submodule", copy_id, ",\"name\":\"libs/one\",\"init\":true").ok);
  EXPECT_EQ(copy.read_file("libs/one/a.txt"), "2\n");
  EXPECT_EQ(last_log().command, "git submodule update");
  EXPECT_EQ(last_log().args, (std::vector<std::string>{"libs/one"}));

  // The URL moves: sync carries the new one into .git/config and the submodule's origin.
  fs::path moved = work_.path() / "moved-lib";
  fs::copy(lib.path(), moved, fs::copy_options::recursive);
  copy.git("config", "-f", ".gitmodules", "submodule.libs/one.url", moved.string());
  EXPECT_TRUE(call("sync_submodules", copy_id).ok);
  EXPECT_EQ(test::trim(copy.git("config", "submodule.libs/one.url")), moved.string());
  EXPECT_EQ(test::trim(copy.git("-C", "libs/one", "remote", "get-url", "origin")), moved.string());

  copy.commit_all("moved library");

  // Local changes: git refuses to throw them away, and they stay.
  copy.write_file("libs/one/a.txt", "mine\n");
  auto refused = call("deinit_submodule", copy_id, ",\"name\":\"libs/one\"");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.body.rfind("Error deinitializing submodule: Git command failed: ", 0), 0u)
      << refused.body;
  EXPECT_EQ(copy.read_file("libs/one/a.txt"), "mine\n");
  copy.git("-C", "libs/one", "checkout", "--", "a.txt");
  auto deinit = call("deinit_submodule", copy_id, ",\"name\":\"libs/one\"");
  EXPECT_TRUE(deinit.ok) << deinit.body;
  EXPECT_FALSE(copy.exists("libs/one/a.txt"));
  EXPECT_EQ(ok("list_submodules", copy_id)[0]["status_text"], "uninitialized");
}

TEST_F(Submodules, UpdateAllReachesNestedSubmodules) {
  GitRepo inner = make_lib();
  GitRepo outer;
  outer.commit_file("o.txt", "o\n", "outer");
  outer.git("submodule", "add", "-q", "--", inner.path().string(), "inner");
  outer.commit_all("nest");
  src_.commit_file("top.txt", "t\n", "top");
  src_.git("submodule", "add", "-q", "--", outer.path().string(), "outer");
  src_.commit_all("outer");
  GitRepo copy = GitRepo::clone(src_.path().string());
  auto id = add_row(copy);

  EXPECT_TRUE(call("update_all_submodules", id, ",\"init\":true").ok);
  EXPECT_EQ(copy.read_file("outer/inner/a.txt"), "2\n");
  EXPECT_EQ(last_log().command, "git submodule update --recursive");
  EXPECT_TRUE(last_log().args.empty());
}

TEST_F(Submodules, ValuesThatGitWouldTakeAsOptionsAreRefused) {
  GitRepo lib = make_lib();
  src_.commit_file("top.txt", "t\n", "top");
  src_.git("submodule", "add", "-q", "--", lib.path().string(), "sub");
  src_.commit_all("sub");
  auto id = add_row(src_);
  fs::path marker = work_.path() / "marker";
  const std::string lib_url = cq(lib.path().string());
  link_out_of_work_tree();
  const Refusal cases[] = {
      {"add_submodule",
       ",\"url\":" + cq("--upload-pack=touch " + marker.string()) + ",\"path\":\"x\"",
       "Error adding submodule: Submodule URL must not begin with \"-\""},
      {"add_submodule", ",\"url\":\"-u./x\",\"path\":\"x\"",
       "Error adding submodule: Submodule URL"},
      {"add_submodule", ",\"url\":" + lib_url + ",\"path\":\"../escape\"",
       "Error adding submodule: Submodule path must stay inside"},
      {"add_submodule", ",\"url\":" + lib_url + ",\"path\":" + cq((work_.path() / "abs").string()),
       "Error adding submodule: Submodule path must be relative"},
      {"add_submodule", ",\"url\":" + lib_url + ",\"path\":\"-p\"",
       "Error adding submodule: Submodule path must not begin"},
      {"add_submodule", ",\"url\":" + lib_url + ",\"path\":\"a/.git/x\"",
       "Error adding submodule: Submodule path must not hold a .git"},
      {"add_submodule", ",\"url\":" + lib_url + ",\"path\":\"out/sub\"",
       "Error adding submodule: Path refused: \"out/sub\""},
      {"add_submodule", ",\"url\":" + lib_url + ",\"path\":\"./out//sub/\"",
       "Error adding submodule: Path refused: \"./out//sub/\""},
      {"update_submodule", ",\"name\":\"--force\",\"init\":true",
       "Error updating submodule: Submodule name must not begin"},
      {"deinit_submodule", ",\"name\":\"--force\"",
       "Error deinitializing submodule: Submodule name must not begin"},
      {"init_submodule", ",\"name\":\"--force\"",
       "Error initializing submodule: Submodule name must not begin"},
  };
  const std::string gitmodules = src_.read_file(".gitmodules");
  const std::string config = src_.read_file(".git/config");
  const auto inside = tree_of(src_.path());
  const auto around = tree_of(work_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + c.args);
    auto r = call(c.command, id, c.args);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.body.rfind(c.lead, 0), 0u) << r.body;
    EXPECT_EQ(last_log().error, r.body);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(src_.read_file(".gitmodules"), gitmodules);
    EXPECT_EQ(src_.read_file(".git/config"), config);
    EXPECT_EQ(tree_of(src_.path()), inside);
    EXPECT_EQ(tree_of(work_.path()), around);
  }
  EXPECT_FALSE(fs::exists(src_.path().parent_path() / "escape"));
}

TEST_F(Submodules, HostileGitmodulesIsListedButNotFollowed) {
  GitRepo lib = make_lib();
  src_.commit_file("top.txt", "t\n", "top");
  fs::path marker = work_.path() / "marker";
  src_.write_file(".gitmodules",
                  "[submodule \"../../x\"]\n\tpath = evil\n\turl = " + lib.path().string() +
                      "\n[submodule \"opt\"]\n\tpath = opt\n\turl = --upload-pack=touch " +
                      marker.string() + "\n");
  const std::string commit = lib.head();
  src_.git("update-index", "--add", "--cacheinfo", "160000," + commit + ",evil");
  src_.git("update-index", "--add", "--cacheinfo", "160000," + commit + ",opt");
  src_.commit_all("hostile");
  auto id = add_row(src_);
  const std::string config = src_.read_file(".git/config");
  const auto around = tree_of(src_.path().parent_path());

  auto list = ok("list_submodules", id);
  bool saw_opt = false;
  for (const auto& s : list) saw_opt |= s["name"] == "opt";
  EXPECT_TRUE(saw_opt) << list.dump();

  auto init = call("init_submodule", id, ",\"name\":\"opt\"");
  ASSERT_FALSE(init.ok);
  // libgit2 already drops such a URL when it reads .gitmodules; either way nothing is copied.
  EXPECT_EQ(init.body.rfind("Error initializing submodule: ", 0), 0u) << init.body;
  auto init_bad_name = call("init_submodule", id, ",\"name\":\"../../x\"");
  EXPECT_FALSE(init_bad_name.ok) << init_bad_name.body;
  EXPECT_EQ(src_.read_file(".git/config"), config);

  // git itself passes over the option-like URL and the escaping name: nothing is cloned.
  auto all = call("update_all_submodules", id, ",\"init\":true");
  EXPECT_FALSE(fs::exists(marker)) << all.body;
  for (const char* p : {"evil", "opt"})
    EXPECT_FALSE(src_.exists(std::string(p) + "/.git")) << p << ": " << all.body;
  auto after = tree_of(src_.path().parent_path());
  for (const auto& p : after)
    EXPECT_TRUE(around.count(p) || p.rfind("repo/", 0) == 0)
        << "written outside the work tree: " << p;
}

TEST_F(Submodules, ALibraryFailureKeepsItsClassAndCode) {
  src_.commit_file("top.txt", "t\n", "top");
  auto id = add_row(src_);
  auto r = call("init_submodule", id, ",\"name\":\"zzz\"");
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.body.find("Submodule 'zzz' not found: no submodule named 'zzz'; class=Submodule "
                        "(17); code=NotFound (-3)"),
            std::string::npos)
      << r.body;
}

TEST_F(Submodules, MissingRowIsRefusedWithoutConsoleEntry) {
  for (const char* name : {"list_submodules", "sync_submodules"}) {
    auto r = call(name, "nope");
    EXPECT_EQ(r.body, "Repository not found") << name;
  }
  EXPECT_TRUE(command_log::get_command_log().empty());
}

}  // namespace
}  // namespace sarovel
