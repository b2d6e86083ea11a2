// Opening a folder that the user names, through the dispatcher as the page calls it: a folder
// inside a repository opens that repository, `~` is the home folder, and a relative path, a
// missing path or a file is refused with a sentence before anything is stored.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>

#include "db/database.h"
#include "services/history/graph_cache.h"
#include "services/repository/working_tree_fixture.h"
#include "support/app_store.h"
#include "support/harness.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;

std::string q(const std::string& s) { return json::to_json(s); }

class OpenFolderCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_app_store(env_, h_);
    home_ = env_.home().string();
    repo_ = env_.home() / "work" / "app";
    fs::create_directories(repo_ / "src" / "deep");
    ASSERT_EQ(test::wt::run({"git", "init", "-q"}, repo_).code, 0);
    std::ofstream(repo_ / "README.md") << "hello\n";
    fs::create_directories(env_.home() / "plain");
  }
  ipc::Reply open(const std::string& path) {
    return h_.invoke("open_repo", "{\"path\":" + q(path) + "}");
  }
  size_t rows() { return db_->get_all_repositories().value().size(); }

  test::TempEnv env_;
  test::Harness h_;
  std::shared_ptr<db::Database> db_;
  std::string home_;
  fs::path repo_;
};

TEST_F(OpenFolderCommands, AFolderInsideARepositoryOpensThatRepository) {
  auto sub = h_.ok_json("open_repo", "{\"path\":" + q((repo_ / "src" / "deep").string()) + "}");
  EXPECT_EQ(sub["path"], db::normalize_repo_path(repo_.string()));
  EXPECT_EQ(sub["name"], "app");
  // the root, another subfolder and the home-relative form are the same row
  for (const std::string& again : {repo_.string(), (repo_ / "src").string(),
                                   std::string("~/work/app/src/"), (repo_ / ".git").string()}) {
    auto row = h_.ok_json("open_repo", "{\"path\":" + q(again) + "}");
    EXPECT_EQ(row["id"], sub["id"]) << again;
  }
  EXPECT_EQ(rows(), 1u);
  // the repository's own commands work on the stored row
  auto status =
      h_.invoke("get_repo_status", "{\"repoId\":" + q(sub["id"].get<std::string>()) + "}");
  EXPECT_TRUE(status.ok) << status.body;
}

TEST_F(OpenFolderCommands, PathsThatNameNoFolderAreRefusedAndNothingIsStored) {
  const std::string full = "Enter the full path of the folder, starting with / or ~.";
  struct Case {
    std::string path;
    std::string error;
  };
  // The program's own working folder lies inside a repository (its source tree): a relative
  // path must not open it.
  for (const auto& c : {
           Case{".", "\".\" is a relative path. " + full},
           Case{"src", "\"src\" is a relative path. " + full},
           Case{
               "~other/app",
               "\"~other/app\" is not understood: ~ stands only for your own home folder. " + full},
           Case{"~/work/ap", "There is no folder at " + home_ + "/work/ap."},
           Case{(repo_ / "README.md").string(),
                (repo_ / "README.md").string() + " is a file, not a folder."},
           Case{"~/plain",
                "Error opening repository: " + home_ + "/plain is not in a Git repository."},
           Case{"", "Enter the path of a folder."},
       }) {
    auto r = open(c.path);
    ASSERT_FALSE(r.ok) << c.path;
    EXPECT_EQ(r.body, c.error) << c.path;
  }
  EXPECT_EQ(rows(), 0u);
  EXPECT_FALSE(fs::exists(env_.home() / "work" / "ap"));
}

// A bare repository opens, named by its folder; its reads answer what git answers of it, and
// the status, which needs a work tree, says that there is none.
TEST_F(OpenFolderCommands, ABareRepositoryOpensNamedByItsFolder) {
  const fs::path home = env_.home();
  ASSERT_EQ(test::wt::run({"git", "init", "-q", "--bare", "shared.git"}, home).code, 0);
  ASSERT_EQ(test::wt::run({"git", "clone", "-q", "shared.git", "seed"}, home).code, 0);
  for (std::vector<std::string> argv :
       {std::vector<std::string>{"git", "-c", "user.name=T", "-c", "user.email=t@example.com",
                                 "commit", "-q", "--allow-empty", "-m", "first"},
        {"git", "branch", "topic"},
        {"git", "push", "-q", "origin", "HEAD:refs/heads/main", "topic"}})
    ASSERT_EQ(test::wt::run(argv, home / "seed").code, 0);
  auto r = open("~/shared.git");
  ASSERT_TRUE(r.ok) << r.body;
  auto row = json::Value::parse(r.body);
  EXPECT_EQ(row["name"], "shared.git");
  EXPECT_EQ(rows(), 1u);
  const std::string id = row["id"].get<std::string>();
  h_.state().manage<services::RepoCache>("cache", std::make_shared<services::RepoCache>());

  auto branches = h_.ok_json("get_branches", "{\"repoId\":" + q(id) + "}");
  std::vector<std::string> ours;
  for (const auto& b : branches["local"]) ours.push_back(b["name"].get<std::string>());
  std::sort(ours.begin(), ours.end());
  std::string theirs =
      test::wt::run({"git", "for-each-ref", "--format=%(refname:short)", "refs/heads"},
                    home / "shared.git")
          .out;
  std::string joined;
  for (const auto& n : ours) joined += n + "\n";
  EXPECT_EQ(joined, theirs);

  auto status = h_.invoke("get_repo_status", "{\"repoId\":" + q(id) + "}");
  ASSERT_FALSE(status.ok);
  EXPECT_NE(status.body.find("bare repository: it has no working tree"), std::string::npos)
      << status.body;
}

TEST_F(OpenFolderCommands, AKnownFolderThatWasRemovedIsAnErrorAndKeepsItsRow) {
  auto row = h_.ok_json("open_repo", "{\"path\":" + q(repo_.string()) + "}");
  fs::remove_all(repo_);
  auto again = open("~/work/app");
  ASSERT_FALSE(again.ok);
  EXPECT_EQ(again.body, "Error opening repository: " + repo_.string() +
                            " no longer exists. It may have been moved or deleted.");
  auto kept = db_->get_repository(row["id"].get<std::string>());
  ASSERT_TRUE(kept.ok());
  ASSERT_TRUE(kept->has_value());
  EXPECT_EQ((*kept)->path, repo_.string());
}

TEST_F(OpenFolderCommands, CheckAndLocateAgreeWithOpen) {
  struct Case {
    std::string path;
    bool is_repo;
  };
  for (const auto& c : {Case{(repo_ / "src" / "deep").string(), true}, Case{"~/work/app", true},
                        Case{"~/plain", false}, Case{"~/missing", false},
                        Case{(repo_ / "README.md").string(), false}, Case{"src", false}}) {
    EXPECT_EQ(h_.ok_json("check_is_git_repo", "{\"path\":" + q(c.path) + "}"), c.is_repo) << c.path;
  }

  auto in_repo = h_.ok_json("locate_folder", "{\"path\":" + q("~/work/app/src") + "}");
  EXPECT_EQ(in_repo["path"], repo_.string() + "/src");
  EXPECT_EQ(in_repo["repository"], repo_.string());
  auto plain = h_.ok_json("locate_folder", "{\"path\":" + q("~/plain/") + "}");
  EXPECT_EQ(plain["path"], home_ + "/plain");
  EXPECT_TRUE(plain["repository"].is_null());
  auto missing = h_.invoke("locate_folder", "{\"path\":" + q("~/plain/typo") + "}");
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "There is no folder at " + home_ + "/plain/typo.");
  auto relative = h_.invoke("locate_folder", "{\"path\":\"plain\"}");
  ASSERT_FALSE(relative.ok);
  EXPECT_EQ(relative.body.rfind("\"plain\" is a relative path.", 0), 0u) << relative.body;
  EXPECT_EQ(rows(), 0u);
}

}  // namespace
}  // namespace sarovel
