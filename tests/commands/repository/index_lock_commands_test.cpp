// The index lock and a damaged index, through the dispatcher as the page calls it, each checked
// against what git does on the same repository.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "services/repository/git_service.h"
#include "services/repository/index_file.h"
#include "services/repository/undo_service.h"
#include "support/app_store.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/libgit2_home.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;

std::string q(const std::string& s) { return json::to_json(s); }

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Moves a file's modification time `age` into the past, as a lock left by a process that was
// killed that long ago.
void age_file(const fs::path& p, std::chrono::seconds age) {
  auto then = std::chrono::system_clock::now() - age;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(then.time_since_epoch()).count();
  timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A lock file as a killed git leaves it: some bytes of an index it never finished.
fs::path leave_lock(const GitRepo& r, std::chrono::seconds age = std::chrono::minutes(10)) {
  auto lock = r.file(".git/index.lock");
  write_bytes(lock, "DIRC half-written");
  age_file(lock, age);
  return lock;
}

class IndexLockCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_app_store(env_, h_);
    h_.state().manage<services::UndoService>("undoService",
                                             std::make_shared<services::UndoService>());
    // libgit2 reads the same identity that the git runs of the test read.
    libgit2_config_ = std::make_unique<test::Libgit2GlobalConfigIn>(env_.home());
  }
  std::string add(const fs::path& dir) {
    auto row = h_.ok_json("open_repo", "{\"path\":" + q(dir.string()) + "}");
    return row["id"].get<std::string>();
  }
  ipc::Reply call(const std::string& name, const std::string& repo_id,
                  const std::string& more = "") {
    return h_.invoke(name, "{\"repoId\":" + q(repo_id) + more + "}");
  }

  test::TempEnv env_;
  test::Harness h_;
  std::shared_ptr<db::Database> db_;
  std::unique_ptr<test::Libgit2GlobalConfigIn> libgit2_config_;
};

// A repository with one commit of a.txt and b.txt and a change to a.txt staged.
GitRepo staged_change() {
  GitRepo r;
  r.write_file("a.txt", "1\n");
  r.write_file("b.txt", "2\n");
  r.commit_all("first");
  r.write_file("a.txt", "changed\n");
  r.git("add", "a.txt");
  return r;
}

TEST_F(IndexLockCommands, CommitsAreRefusedWhileAnotherProcessHoldsTheIndexLock) {
  struct Case {
    const char* command;
    const char* args;
    std::vector<std::string> git;  // the same commit on the git command line
  };
  const Case cases[] = {
      {"create_commit", R"(,"message":"second")", {"commit", "-m", "second"}},
      {"amend_commit",
       R"(,"message":"first, amended")",
       {"commit", "--amend", "-m", "first, amended"}},
      {"create_fixup_commit", R"(,"targetMessage":"first")", {"commit", "-m", "fixup! first"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    GitRepo r = staged_change();
    auto id = add(r.path());
    auto head = r.head();
    auto lock = leave_lock(r);

    auto git = r.run(c.git);
    EXPECT_NE(git.exit_code, 0);
    EXPECT_NE(git.err.find("index.lock': File exists"), std::string::npos) << git.err;

    auto made = call(c.command, id, c.args);
    EXPECT_FALSE(made.ok);
    EXPECT_NE(made.body.find("'" + lock.string() + "' exists (it was left 10 minutes ago)"),
              std::string::npos)
        << made.body;
    EXPECT_EQ(r.head(), head);
    EXPECT_EQ(read_bytes(lock), "DIRC half-written");

    // Once it is gone, the same commit goes through and leaves no lock of its own behind.
    fs::remove(lock);
    auto again = call(c.command, id, c.args);
    EXPECT_TRUE(again.ok) << again.body;
    EXPECT_NE(r.head(), head);
    EXPECT_FALSE(fs::exists(lock));
  }
}

TEST_F(IndexLockCommands, MergeCommitIsRefusedWhileTheIndexIsLocked) {
  GitRepo r;
  r.commit_file("a.txt", "1\n", "first");
  r.checkout_new_branch("feature");
  r.commit_file("b.txt", "b\n", "feature");
  r.checkout("main");
  r.commit_file("c.txt", "c\n", "main");
  r.git("merge", "--no-commit", "--no-ff", "feature");
  auto id = add(r.path());
  auto head = r.head();
  auto lock = leave_lock(r);

  EXPECT_NE(r.run({"commit", "--no-edit"}).exit_code, 0);
  auto made = call("commit_merge", id, R"(,"message":"")");
  EXPECT_FALSE(made.ok);
  EXPECT_NE(made.body.find("'" + lock.string() + "' exists"), std::string::npos) << made.body;
  EXPECT_EQ(r.head(), head);
  EXPECT_TRUE(fs::exists(r.file(".git/MERGE_HEAD")));
  EXPECT_TRUE(fs::exists(lock));

  // Starting a merge is refused before its checkout touches the work tree.
  fs::remove(lock);
  r.git("merge", "--abort");
  r.checkout_new_branch("other");
  r.commit_file("d.txt", "d\n", "other");
  r.checkout("main");
  lock = leave_lock(r);
  auto merge = call("merge_branch", id, R"(,"branchName":"other")");
  EXPECT_FALSE(merge.ok);
  EXPECT_NE(merge.body.find("'" + lock.string() + "' exists"), std::string::npos) << merge.body;
  EXPECT_FALSE(r.exists("d.txt"));
  EXPECT_EQ(r.head(), head);
}

TEST_F(IndexLockCommands, WritesThatFindAStaleLockNameItsPathAndAge) {
  struct Case {
    const char* command;
    const char* args;
  };
  const Case cases[] = {
      {"stage_files", R"(,"paths":["b.txt"])"},
      {"unstage_files", R"(,"paths":["a.txt"])"},
      {"stage_all", ""},
      {"unstage_all", ""},
      {"discard_all_changes", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    GitRepo r = staged_change();
    r.write_file("b.txt", "work\n");
    auto id = add(r.path());
    auto before = r.git("status", "--porcelain");
    auto lock = leave_lock(r, std::chrono::hours(3));

    auto answer = call(c.command, id, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(
        answer.body.find("the lock file '" + lock.string() + "' exists (it was left 3 hours ago)"),
        std::string::npos)
        << answer.body;
    EXPECT_TRUE(fs::exists(lock));
    fs::remove(lock);
    EXPECT_EQ(r.git("status", "--porcelain"), before);
  }
}

TEST_F(IndexLockCommands, NothingStagedIsNothingToCommitButAmendsAndMergesStillCommit) {
  GitRepo r;
  r.commit_file("a.txt", "1\n", "first");
  r.write_file("a.txt", "unstaged\n");
  auto id = add(r.path());
  auto head = r.head();

  auto git = r.run({"commit", "-m", "empty"});
  EXPECT_NE(git.exit_code, 0);
  EXPECT_NE(git.out.find("no changes added to commit"), std::string::npos) << git.out;
  for (const char* command : {"create_commit", "create_fixup_commit"}) {
    SCOPED_TRACE(command);
    auto made = call(command, id, R"(,"message":"empty","targetMessage":"first")");
    EXPECT_FALSE(made.ok);
    EXPECT_NE(made.body.find("nothing to commit"), std::string::npos) << made.body;
    EXPECT_EQ(r.head(), head);
  }

  // A first commit with nothing staged: git refuses it too.
  GitRepo fresh;
  fresh.write_file("untracked.txt", "u\n");
  auto fid = add(fresh.path());
  EXPECT_NE(fresh.run({"commit", "-m", "first"}).exit_code, 0);
  auto first = call("create_commit", fid, R"(,"message":"first")");
  EXPECT_FALSE(first.ok);
  EXPECT_NE(first.body.find("nothing to commit"), std::string::npos) << first.body;
  EXPECT_NE(fresh.run({"rev-parse", "--verify", "-q", "HEAD"}).exit_code, 0);

  // An amend may keep the tree and change only the message.
  auto amended = call("amend_commit", id, R"(,"message":"first, reworded")");
  ASSERT_TRUE(amended.ok) << amended.body;
  EXPECT_EQ(r.git("log", "-1", "--format=%s"), "first, reworded\n");
  EXPECT_EQ(r.git("rev-parse", "HEAD^{tree}"), r.git("rev-parse", head + "^{tree}"));

  // A merge whose result is the tree HEAD already has is still a merge commit.
  GitRepo m;
  m.commit_file("a.txt", "1\n", "first");
  m.checkout_new_branch("feature");
  m.commit_file("a.txt", "2\n", "change");
  m.commit_file("a.txt", "1\n", "change back");
  m.checkout("main");
  m.commit_file("c.txt", "c\n", "main");
  m.git("merge", "--no-commit", "--no-ff", "feature");
  auto mid = add(m.path());
  auto mhead = m.head();
  auto merged = call("commit_merge", mid, R"(,"message":"Merge feature")");
  ASSERT_TRUE(merged.ok) << merged.body;
  EXPECT_EQ(m.git("rev-parse", "HEAD^1"), mhead + "\n");
  EXPECT_EQ(m.git("rev-parse", "HEAD^{tree}"), m.git("rev-parse", mhead + "^{tree}"));
}

// The index of a repository holding the files "a" and "b" (version 2, two entries), damaged in
// the ways a crash or a bad disk leaves it.
std::string sha1(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), len);
}

std::string truncated(std::string index) { return index.substr(0, index.size() / 2 + 5); }
std::string bad_checksum(std::string index) {
  index[12 + 40] = static_cast<char>(index[12 + 40] ^ 0xff);  // a byte of the first object id
  return index;
}
std::string empty_path(std::string index) {
  std::string body = index.substr(0, index.size() - 20);
  // The first entry's name "a" becomes "": length 0 in its flags, a NUL where it stood (the
  // entry keeps its size, so the next one is where it was).
  body[12 + 60] = static_cast<char>(body[12 + 60] & 0xf0);
  body[12 + 61] = 0;
  body[12 + 62] = 0;
  return body + sha1(body);
}
std::string zero_bytes(std::string) { return {}; }
std::string unknown_required_extension(std::string index) {
  // An extension whose name starts with a small letter must be understood to be read.
  std::string body = index.substr(0, index.size() - 20) + "zzzz" + std::string(4, '\0');
  return body + sha1(body);
}

TEST_F(IndexLockCommands, ADamagedIndexIsAnErrorNamingTheFileNotAListOfDeletions) {
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
    const char* reason;
    std::vector<std::string> git;  // how git itself tells it, where it does
  };
  const Case cases[] = {
      {"truncated", truncated, "", {"fsck", "--no-dangling"}},
      {"bad checksum", bad_checksum, "bad index file sha1 signature", {"fsck", "--no-dangling"}},
      {"empty path", empty_path, "index file corrupt: an entry has an empty path", {}},
      {"zero bytes", zero_bytes, "index file smaller than expected", {"status"}},
      {"unknown required extension", unknown_required_extension,
       "index uses zzzz extension, which we do not understand", {"status"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo r;
    r.write_file("a", "1\n");
    r.write_file("b", "2\n");
    r.commit_all("first");
    r.write_file("a", "staged\n");
    r.git("add", "a");
    auto id = add(r.path());
    auto head = r.head();
    auto index = r.file(".git/index");
    write_bytes(index, c.damage(read_bytes(index)));

    if (!c.git.empty()) {
      auto git = r.run(c.git);
      EXPECT_NE(git.exit_code, 0);
      EXPECT_NE(git.err.find("index file"), std::string::npos) << git.err;
    }
    auto expect_named = [&](const ipc::Reply& reply) {
      EXPECT_FALSE(reply.ok);
      EXPECT_NE(reply.body.find("The index file " + index.string() + " is damaged (" + c.reason),
                std::string::npos)
          << reply.body;
      EXPECT_NE(reply.body.find("remove that file and run \"git reset\""), std::string::npos)
          << reply.body;
    };
    auto status = call("get_repo_status", id);
    expect_named(status);
    EXPECT_EQ(status.body.find("staged_files"), std::string::npos);
    expect_named(call("create_commit", id, R"(,"message":"second")"));
    EXPECT_EQ(r.head(), head);

    // libgit2's own walk, the fallback without git, says the same.
    auto svc = services::GitService::open(r.path().string());
    ASSERT_TRUE(svc.ok()) << svc.error();
    auto direct = svc->get_status(false);
    ASSERT_FALSE(direct.ok());
    EXPECT_NE(direct.error().find("is damaged"), std::string::npos) << direct.error();

    // The advice holds: the work tree is kept and the index is rebuilt from the last commit.
    fs::remove(index);
    r.git("reset", "-q");
    EXPECT_TRUE(call("get_repo_status", id).ok);
    EXPECT_EQ(r.read_file("a"), "staged\n");
  }
}

TEST_F(IndexLockCommands, SoundIndexesOfEveryVersionPass) {
  for (const char* version : {"2", "3", "4"}) {
    SCOPED_TRACE(version);
    GitRepo r;
    r.write_file("dir/one.txt", "1\n");
    r.write_file("dir/two.txt", "2\n");
    r.write_file("z.txt", "z\n");
    r.commit_all("first");
    r.git("update-index", "--index-version", version);
    // An intent-to-add entry carries the extended flags of versions 3 and up.
    r.write_file("later.txt", "l\n");
    if (std::string(version) != "2") r.git("add", "-N", "later.txt");
    auto id = add(r.path());
    auto status = call("get_repo_status", id);
    EXPECT_TRUE(status.ok) << status.body;
  }
  // index.skipHash leaves the checksum out: there is nothing to verify.
  GitRepo skip;
  skip.write_file("a.txt", "1\n");
  skip.commit_all("first");
  auto index = skip.file(".git/index");
  std::string bytes = read_bytes(index);
  write_bytes(index, bytes.substr(0, bytes.size() - 20) + std::string(20, '\0'));
  auto id = add(skip.path());
  auto status = call("get_repo_status", id);
  EXPECT_TRUE(status.ok) << status.body;

  // A split index (its entries shared with a file it names, those it replaces without a path)
  // and a sparse index (a folder outside the cone as one entry) are git's own formats: the
  // status reads them, with what is staged, and gives no advice to delete them.
  for (bool split : {true, false}) {
    SCOPED_TRACE(split ? "split index" : "sparse index");
    GitRepo r;
    r.write_file("in/a.txt", "1\n");
    r.write_file("out/b.txt", "2\n");
    r.commit_all("first");
    if (split) {
      r.git("config", "core.splitIndex", "true");
      r.git("update-index", "--split-index");
    } else {
      r.git("sparse-checkout", "set", "--sparse-index", "in");
    }
    r.write_file("in/a.txt", "staged\n");
    r.git("add", "in/a.txt");
    auto sid = add(r.path());
    auto answer = call("get_repo_status", sid);
    EXPECT_TRUE(answer.ok) << answer.body;
    EXPECT_NE(answer.body.find("in/a.txt"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("damaged"), std::string::npos) << answer.body;
  }
}

TEST_F(IndexLockCommands, OpeningAStoredRepositoryWhoseFolderIsGoneIsAnError) {
  GitRepo r;
  r.commit_file("a.txt", "1\n", "first");
  auto dir = r.path();
  auto id = add(dir);

  GitRepo no_git;
  no_git.commit_file("a.txt", "1\n", "first");
  auto nid = add(no_git.path());
  fs::remove_all(no_git.file(".git"));

  fs::remove_all(dir);
  auto opened = h_.invoke("open_repo", "{\"path\":" + q(dir.string()) + "}");
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.body, "Error opening repository: " + dir.string() +
                             " no longer exists. It may have been moved or deleted.");
  auto reopened = h_.invoke("open_repo", "{\"path\":" + q(no_git.path().string()) + "}");
  EXPECT_FALSE(reopened.ok);
  EXPECT_EQ(reopened.body.rfind("Error opening repository: ", 0), 0u) << reopened.body;

  // The stored rows stay as they were, for the user to remove.
  for (const auto& row_id : {id, nid}) {
    auto row = db_->get_repository(row_id);
    ASSERT_TRUE(row.ok());
    EXPECT_TRUE(row->has_value());
  }
}

TEST_F(IndexLockCommands, RemovingTheLockRemovesExactlyThatFileOnceItIsStale) {
  GitRepo r = staged_change();
  auto id = add(r.path());
  auto index = read_bytes(r.file(".git/index"));
  // Neighbours that look alike and must survive.
  write_bytes(r.file(".git/index.lock.bak"), "keep");
  write_bytes(r.file(".git/HEAD.lock"), "keep");
  write_bytes(r.file("index.lock"), "keep");

  EXPECT_EQ(call("remove_index_lock", id).body, "false");  // nothing to remove

  auto lock = leave_lock(r, std::chrono::seconds(5));
  auto fresh = call("remove_index_lock", id);
  EXPECT_FALSE(fresh.ok);
  EXPECT_NE(fresh.body.find("was made 5 seconds ago"), std::string::npos) << fresh.body;
  EXPECT_TRUE(fs::exists(lock));

  age_file(lock, std::chrono::minutes(2));
  auto removed = call("remove_index_lock", id);
  ASSERT_TRUE(removed.ok) << removed.body;
  EXPECT_EQ(removed.body, "true");
  EXPECT_FALSE(fs::exists(lock));
  for (const char* kept : {".git/index.lock.bak", ".git/HEAD.lock", "index.lock"})
    EXPECT_TRUE(r.exists(kept)) << kept;
  EXPECT_EQ(read_bytes(r.file(".git/index")), index);
  // git works again where it refused.
  r.write_file("b.txt", "more\n");
  EXPECT_EQ(r.run({"add", "b.txt"}).exit_code, 0);

  // Anything but a plain file is left alone: a folder, a link to a file elsewhere.
  fs::create_directory(lock);
  age_file(lock, std::chrono::hours(1));
  EXPECT_FALSE(call("remove_index_lock", id).ok);
  EXPECT_TRUE(fs::is_directory(lock));
  fs::remove(lock);
  auto target = r.file("elsewhere.txt");
  write_bytes(target, "target");
  fs::create_symlink(target, lock);
  age_file(lock, std::chrono::hours(1));
  EXPECT_FALSE(call("remove_index_lock", id).ok);
  EXPECT_TRUE(fs::is_symlink(lock));
  EXPECT_EQ(read_bytes(target), "target");
}

TEST_F(IndexLockCommands, ALinkedWorktreeHasItsOwnLock) {
  GitRepo r;
  r.commit_file("a.txt", "1\n", "first");
  auto wt = r.path().parent_path() / "linked";
  r.git("worktree", "add", "-q", "-b", "side", wt.string());
  auto wid = add(wt);
  auto main_lock = leave_lock(r);
  auto gitdir = r.file(".git/worktrees/linked");
  auto wt_lock = gitdir / "index.lock";
  write_bytes(wt_lock, "x");
  age_file(wt_lock, std::chrono::minutes(10));

  auto staged = call("stage_all", wid);
  EXPECT_FALSE(staged.ok);
  EXPECT_NE(staged.body.find("'" + wt_lock.string() + "' exists"), std::string::npos)
      << staged.body;
  ASSERT_TRUE(call("remove_index_lock", wid).ok);
  EXPECT_FALSE(fs::exists(wt_lock));
  EXPECT_TRUE(fs::exists(main_lock));
}

TEST(IndexLockAge, SaysHowLongAgoInTheLargestWholeUnit) {
  using std::chrono::seconds;
  const std::pair<long, const char*> cases[] = {
      {0, "just now"},       {1, "1 second ago"},         {59, "59 seconds ago"},
      {60, "1 minute ago"},  {150, "2 minutes ago"},      {7199, "119 minutes ago"},
      {7200, "2 hours ago"}, {47 * 3600, "47 hours ago"}, {3 * 86400, "3 days ago"},
  };
  for (const auto& [age, text] : cases) EXPECT_EQ(services::age_phrase(seconds(age)), text) << age;
}

}  // namespace
}  // namespace sarovel
