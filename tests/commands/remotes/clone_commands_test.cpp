// clone_repo through the dispatcher against local bare repositories, git daemon and an
// authenticating http-backend, checked with git and the store afterwards.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/remotes/clone_fixture.h"
#include "services/remotes/clone_servers.h"
#include "services/remotes/git_clone.h"
#include "support/temp_dir.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::cq;

class Clone : public test::CloneFixture {
 protected:
  ipc::Reply clone(const std::string& url, const fs::path& path, const std::string& more = "") {
    return h_.invoke("clone_repo", "{\"url\":" + cq(url) + ",\"path\":" + cq(path.string()) + more + "}");
  }

  // Events start with "starting" and end with "complete" at 100, with "downloading" between.
  void expect_progress_shape() {
    auto ev = clone_events();
    ASSERT_GE(ev.size(), 2u) << all_event_text();
    EXPECT_EQ(ev.front().stage, "starting");
    EXPECT_EQ(ev.back().stage, "complete");
    EXPECT_EQ(ev.back().percent, 100.0f);
    EXPECT_EQ(ev.back().received_objects, 0u);
    std::size_t completes = 0, downloads = 0;
    for (const auto& e : ev) {
      completes += e.stage == "complete";
      downloads += e.stage == "downloading";
    }
    EXPECT_EQ(completes, 1u);
    EXPECT_GE(downloads, 1u) << all_event_text();
  }
};

TEST_F(Clone, PlainFromLocalBareStoresOneRowAndReportsProgress) {
  auto bare = make_served();
  // A file:// address goes through libgit2's transport (a plain path is copied without
  // transfer progress).
  std::string url = "file://" + bare.string();
  auto out = dest("plain");
  auto r = clone(url, out);
  ASSERT_TRUE(r.ok) << r.body;
  auto v = json::Value::parse(r.body);

  EXPECT_EQ(git_in(out, {"rev-parse", "HEAD"}), src_.rev_parse("main"));
  EXPECT_EQ(git_in(out, {"rev-list", "--count", "HEAD"}), "3");
  EXPECT_EQ(v["name"], "plain");
  EXPECT_EQ(v["path"], db::normalize_repo_path(out.string()));
  EXPECT_EQ(v["remote_url"], url);
  EXPECT_EQ(v["is_open"], true);
  EXPECT_TRUE(v["profile_id"].is_null());
  EXPECT_EQ(v["id"].get<std::string>().size(), 36u);

  auto rows = db_->get_all_repositories();
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().id, v["id"]);

  expect_progress_shape();
  auto entry = last_log();
  EXPECT_EQ(entry.command, "git clone");
  EXPECT_EQ(entry.args, (std::vector<std::string>{url, out.string()}));
  EXPECT_EQ(json::to_json(entry.status), "\"success\"");

  // Cloning into the same folder again is refused before anything is logged.
  command_log::clear_command_log();
  auto again = clone(url, out);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.body, services::kCloneTargetNotEmpty);
  EXPECT_TRUE(command_log::get_command_log().empty());
  EXPECT_EQ(git_in(out, {"rev-parse", "HEAD"}), src_.rev_parse("main"));
}

TEST_F(Clone, ShallowBloblessAndSingleBranchThroughGitDaemon) {
  make_served();
  test::GitDaemon daemon(served());
  std::string url = daemon.url("src.git");

  auto shallow = dest("shallow");
  auto r = clone(url, shallow, ",\"shallowDepth\":1");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(git_in(shallow, {"rev-list", "--count", "HEAD"}), "1");
  EXPECT_EQ(git_in(shallow, {"rev-parse", "--is-shallow-repository"}), "true");
  expect_progress_shape();
  auto id = json::Value::parse(r.body)["id"].get<std::string>();

  // The shallow clone works as a repository: status, graph and history.
  auto status = h_.invoke("get_repo_status", "{\"repoId\":" + cq(id) + "}");
  EXPECT_TRUE(status.ok) << status.body;
  auto graph = h_.invoke("get_commit_graph", "{\"repoId\":" + cq(id) + "}");
  ASSERT_TRUE(graph.ok) << graph.body;
  EXPECT_NE(graph.body.find(src_.rev_parse("main")), std::string::npos);

  auto blobless = dest("blobless");
  r = clone(url, blobless, ",\"blobless\":true");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(git_in(blobless, {"config", "remote.origin.partialclonefilter"}), "blob:none");
  EXPECT_EQ(git_in(blobless, {"rev-list", "--count", "HEAD"}), "3");

  auto single = dest("single");
  r = clone(url, single, ",\"singleBranch\":true,\"blobless\":false");
  ASSERT_TRUE(r.ok) << r.body;
  auto remote_branches = git_in(single, {"branch", "-r"});
  EXPECT_NE(remote_branches.find("origin/main"), std::string::npos);
  EXPECT_EQ(remote_branches.find("origin/other"), std::string::npos) << remote_branches;

  auto all = dest("all");
  r = clone(url, all, ",\"singleBranch\":false,\"blobless\":null");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_NE(git_in(all, {"branch", "-r"}).find("origin/other"), std::string::npos);

  auto rows = db_->get_all_repositories();
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->size(), 4u);
}

TEST_F(Clone, FailuresLeaveNoNewFolderAndKeepExistingOnes) {
  auto bare = make_served();
  struct Case {
    const char* label;
    std::string url;
    std::string more;
    const char* inner;  // expected start of the text after "Error cloning: "
  };
  std::vector<Case> cases{
      {"missing repository, libgit2 way", (work_.path() / "nope.git").string(), "", ""},
      {"missing repository, git way", (work_.path() / "nope.git").string(), ",\"shallowDepth\":1",
       "Clone failed: Git command failed: "},
      {"depth 0 refused by git", bare.string(), ",\"shallowDepth\":0", "Clone failed: Git command failed: "},
      {"URL read as an option", "--upload-pack=touch /tmp/x", ",\"shallowDepth\":1", "Invalid remote URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A destination whose parents do not exist yet: none of them may stay behind.
    auto fresh = dest("new") / "deeper" / "repo";
    auto r = clone(c.url, fresh, c.more);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.body.rfind(std::string("Error cloning: ") + c.inner, 0), 0u) << r.body;
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(dest("new")));
    EXPECT_EQ(last_log().error, r.body);

    // An existing empty folder stays, and stays empty.
    auto existing = dest("existing");
    fs::create_directories(existing);
    r = clone(c.url, existing, c.more);
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(fs::is_directory(existing));
    EXPECT_TRUE(fs::is_empty(existing));
  }
  auto rows = db_->get_all_repositories();
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());

  // A folder with content, or a file, is refused before git runs; nothing is touched.
  auto full = dest("full");
  fs::create_directories(full);
  std::ofstream(full / "keep.txt") << "mine";
  auto file = dest("file.txt");
  std::ofstream(file) << "mine";
  for (const auto& target : {full, file}) {
    command_log::clear_command_log();
    auto r = clone(bare.string(), target, ",\"shallowDepth\":1");
    EXPECT_EQ(r.body, services::kCloneTargetNotEmpty);
    EXPECT_TRUE(command_log::get_command_log().empty());
  }
  EXPECT_TRUE(fs::exists(full / "keep.txt"));
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(Clone, ATargetThatIsNotAFullPathIsRefusedBeforeGitRuns) {
  auto bare = make_served();
  test::TempDir cwd;
  test::WorkingFolder in(cwd.path());
  for (std::string target : {"copy", "deep/copy", "./copy", "~/copy"}) {
    for (const char* more : {"", ",\"shallowDepth\":1"}) {
      auto r = h_.invoke("clone_repo",
                         "{\"url\":" + cq(bare.string()) + ",\"path\":" + cq(target) + more + "}");
      EXPECT_FALSE(r.ok) << target;
      EXPECT_EQ(r.body, "The folder must be a full path starting with /, not \"" + target + "\"");
    }
  }
  EXPECT_TRUE(fs::is_empty(cwd.path()));
  EXPECT_TRUE(command_log::get_command_log().empty());
  auto rows = db_->get_all_repositories();
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
}

TEST_F(Clone, CredentialsInTheUrlAreNeitherLoggedNorStored) {
  make_served();
  test::AuthHttpGit server(served(), "alice", "s3cr3t-pw");
  std::string url = "http://alice:s3cr3t-pw@127.0.0.1:" + std::to_string(server.port()) + "/src.git";

  // Refused credentials: no folder remains.
  std::string wrong = "http://alice:wrong-pw@127.0.0.1:" + std::to_string(server.port()) + "/src.git";
  auto refused_path = dest("refused");
  auto refused = clone(wrong, refused_path, ",\"shallowDepth\":1");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.body.rfind("Error cloning: Clone failed: ", 0), 0u) << refused.body;
  EXPECT_EQ(refused.body.find("wrong-pw"), std::string::npos) << refused.body;
  EXPECT_FALSE(fs::exists(refused_path));

  auto out = dest("withpw");
  auto r = clone(url, out, ",\"shallowDepth\":1");
  ASSERT_TRUE(r.ok) << r.body;
  auto v = json::Value::parse(r.body);
  EXPECT_EQ(v["remote_url"], server.url("src.git"));
  auto rows = db_->get_all_repositories();
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().remote_url.value_or(""), server.url("src.git"));

  for (const auto& e : command_log::get_command_log()) {
    for (const auto& a : e.args) EXPECT_EQ(a.find("s3cr3t"), std::string::npos) << a;
    EXPECT_EQ(e.error.value_or("").find("s3cr3t"), std::string::npos);
  }
  EXPECT_EQ(all_event_text().find("s3cr3t"), std::string::npos);
}

TEST_F(Clone, ArgumentsOfTheWrongTypeAreRefusedBeforeAnything) {
  auto out = dest("x");
  for (const char* more : {",\"shallowDepth\":-1", ",\"shallowDepth\":1.5", ",\"blobless\":\"yes\""}) {
    auto r = clone("/nowhere", out, more);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.body.rfind("invalid args `", 0), 0u) << r.body;
  }
  auto r = h_.invoke("clone_repo", "{\"url\":\"/nowhere\"}");
  EXPECT_EQ(r.body.rfind("invalid args `path`", 0), 0u) << r.body;
  EXPECT_TRUE(command_log::get_command_log().empty());
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace sarovel
