#include "services/desktop/file_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "commands/desktop/desktop_fixture.h"
#include "support/temp_dir.h"

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;

TEST(WatcherClassify, PathsByTheirPlaceInTheRepository) {
  struct Case {
    const char* path;
    bool worktree;
    bool refs;
  } cases[] = {
      {"/r/src/main.c", true, false},
      {"/r/.gitignore", true, false},
      {"/r/.git/index", true, false},
      {"/r/.git/HEAD", false, true},
      {"/r/.git/refs/heads/main", false, true},
      {"/r/.git/packed-refs", false, true},
      {"/r/.git/ORIG_HEAD", false, true},
      {"/r/.git/MERGE_HEAD", false, true},
      {"/r/.git/index.lock", false, false},
      {"/r/.git/refs/heads/main.lock", false, false},
      {"/r/.git/objects/ab/cdef", false, false},
      {"/r/.git/logs/HEAD", false, false},
      {"/r/.git/FETCH_HEAD", false, false},
      {"/r/.git/config", false, false},
      {"/r/.git/", false, false},
      {"/r/.git", false, false},
      {"/r/sub/.git", false, false},
      {"C:\\r\\.git\\HEAD", false, true},
      {"C:\\r\\.git\\refs\\tags\\v1", false, true},
      {"C:\\r\\.git\\index", true, false},
      {"C:\\r\\.git", false, false},
      {"/r/nested/.git/HEAD", false, true},
      {"/r/nested/.git/index", true, false},
  };
  for (const auto& c : cases) {
    auto got = file_watcher::classify_path(c.path);
    EXPECT_EQ(got.worktree, c.worktree) << c.path;
    EXPECT_EQ(got.refs, c.refs) << c.path;
  }
}

TEST(WatcherEvents, OneBatchGivesAtMostWorktreeThenRefs) {
  RecordingAppHandle app;
  using Kind = platform::WatchEntry::Kind;
  std::vector<platform::WatchEntry> batch = {{"/r/.git/HEAD", Kind::Settled},
                                             {"/r/a.txt", Kind::Settled},
                                             {"/r/b.txt", Kind::Settled},
                                             {"/r/.git/refs/heads/x", Kind::Settled},
                                             {"/r/c.txt", Kind::Continuing}};
  file_watcher::on_fs_event(app, "id-1", Result<std::vector<platform::WatchEntry>>(batch));
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "repo-fs-changed");
  EXPECT_EQ(events[0].second, R"({"repo_id":"id-1","change_type":"worktree"})");
  EXPECT_EQ(events[1].second, R"({"repo_id":"id-1","change_type":"refs"})");

  RecordingAppHandle quiet;
  file_watcher::on_fs_event(
      quiet, "id-1", Result<std::vector<platform::WatchEntry>>({{"/r/x", Kind::Continuing}}));
  file_watcher::on_fs_event(quiet, "id-1",
                            Result<std::vector<platform::WatchEntry>>(err("broken")));
  EXPECT_TRUE(quiet.events().empty());
}

// Drives the handler with one batch of settled paths and a memory of references, as the
// delivery thread does, and answers the change types sent.
std::vector<std::string> reported_for(file_watcher::RefsMemory& memory,
                                      const std::vector<std::string>& paths) {
  RecordingAppHandle app;
  std::vector<platform::WatchEntry> batch;
  for (const auto& p : paths) batch.push_back({p, platform::WatchEntry::Kind::Settled});
  file_watcher::on_fs_event(app, "id-1", Result<std::vector<platform::WatchEntry>>(batch), &memory);
  std::vector<std::string> out;
  for (auto& p : event_payloads(app, "repo-fs-changed"))
    out.push_back(json::Value::parse(p)["change_type"].get<std::string>());
  return out;
}

TEST(WatcherRefs, RefsMeansAReferenceMovedNotThatARefFileChanged) {
  GitRepo repo;
  repo.commit_file("a.txt", "one\n", "first");
  repo.git("branch", "loose");
  repo.git("tag", "v1");
  GitRepo upstream;
  upstream.commit_file("u.txt", "u\n", "upstream");
  std::string git_dir = repo.path().string() + "/.git";
  file_watcher::RefsMemory memory;
  memory.remember(git_dir);
  using V = std::vector<std::string>;
  const V ref_files = {git_dir + "/HEAD", git_dir + "/packed-refs", git_dir + "/refs/heads/loose"};

  ASSERT_TRUE(fs::exists(repo.file(".git/refs/heads/loose")));
  repo.git("gc", "-q");
  ASSERT_FALSE(fs::exists(repo.file(".git/refs/heads/loose")));
  EXPECT_EQ(reported_for(memory, ref_files), V{});
  EXPECT_EQ(reported_for(memory, {repo.file("a.txt").string(), git_dir + "/packed-refs"}),
            V{"worktree"});

  std::string first = repo.git("rev-parse", "HEAD").substr(0, 40);
  struct Step {
    const char* what;
    std::function<void()> run;
  } steps[] = {
      {"commit", [&] { repo.git("commit", "-q", "--allow-empty", "-m", "second"); }},
      {"checkout -b", [&] { repo.git("checkout", "-q", "-b", "topic"); }},
      {"new tag", [&] { repo.git("tag", "v2"); }},
      {"moved packed branch", [&] { repo.git("update-ref", "refs/heads/loose", "HEAD"); }},
      {"deleted branch", [&] { repo.git("branch", "-q", "-D", "loose"); }},
      {"first fetch",
       [&] {
         repo.git("remote", "add", "origin", upstream.path().string());
         repo.git("fetch", "-q", "origin");
       }},
      {"fetch moving a remote ref",
       [&] {
         upstream.commit_file("u.txt", "v\n", "upstream again");
         repo.git("fetch", "-q", "origin");
       }},
      {"ORIG_HEAD", [&] { repo.write_file(".git/ORIG_HEAD", first + "\n"); }},
      {"MERGE_HEAD", [&] { repo.write_file(".git/MERGE_HEAD", first + "\n"); }},
  };
  for (const auto& step : steps) {
    step.run();
    EXPECT_EQ(reported_for(memory, ref_files), V{"refs"}) << step.what;
    EXPECT_EQ(reported_for(memory, ref_files), V{}) << step.what << ", seen once";
  }

  // HEAD naming another branch before the first commit.
  GitRepo unborn;
  std::string unborn_dir = unborn.path().string() + "/.git";
  memory.remember(unborn_dir);
  unborn.git("checkout", "-q", "-b", "other");
  EXPECT_EQ(reported_for(memory, {unborn_dir + "/HEAD"}), V{"refs"});

  // What can't be read is reported as before; each git folder in a batch is compared alone.
  EXPECT_EQ(reported_for(memory, {"/nowhere/.git/HEAD"}), V{"refs"});
  repo.git("tag", "v3");
  EXPECT_EQ(reported_for(memory, {unborn_dir + "/HEAD", git_dir + "/packed-refs"}), V{"refs"});
  EXPECT_EQ(reported_for(memory, {unborn_dir + "/HEAD", git_dir + "/packed-refs"}), V{});
  EXPECT_EQ(file_watcher::git_dir_of("/r/nested/.git/refs/heads/x"),
            std::optional<std::string>("/r/nested/.git"));
  EXPECT_EQ(file_watcher::git_dir_of("/r/a.txt"), std::nullopt);
}

TEST(WatcherPlatform, FilesMadeInANewFolderBeforeItsWatchAreReported) {
  TempDir dir;
  std::mutex mu;
  std::set<std::string> seen;
  auto watcher =
      platform::InotifyWatcher::create(std::chrono::milliseconds(100), [&](const auto& d) {
        if (!d.ok()) return;
        std::lock_guard lock(mu);
        for (auto& e : d.value()) seen.insert(e.path);
      });
  ASSERT_TRUE(watcher.ok()) << watcher.error();
  std::string root = fs::canonical(dir.path()).string();
  ASSERT_TRUE(watcher.value()->watch_recursive(root).ok());
  fs::create_directories(root + "/x/y/z");
  std::ofstream(root + "/x/y/z/f.txt") << "hi";
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(mu);
    return seen.count(root + "/x/y/z/f.txt") > 0;
  }));
  // A file in a folder that was already there when the watch started.
  std::ofstream(root + "/x/y/g.txt") << "more";
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(mu);
    return seen.count(root + "/x/y/g.txt") > 0;
  }));
  EXPECT_FALSE(platform::InotifyWatcher::create(std::chrono::milliseconds(100), [](const auto&) {})
                   .value()
                   ->watch_recursive(root + "/missing")
                   .ok());
}

TEST(WatcherPlatform, PathsBecomeValidText) {
  EXPECT_EQ(platform::lossy_utf8("a\xFF"
                                 "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(platform::lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(platform::lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

class WatcherTest : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    state_ = std::make_shared<file_watcher::WatcherState>();
    h_.state().manage<file_watcher::WatcherState>("watcher", state_);
    repo_.commit_file("a.txt", "one\n", "first");
    repo_id_ = add_repo(repo_.path(), "repo-1");
  }
  void TearDown() override {
    (void)file_watcher::stop_repo_watcher(*state_, "repo-1");
    (void)file_watcher::stop_repo_watcher(*state_, "repo-2");
  }

  ipc::Reply start(const std::string& id) {
    return h_.invoke("start_file_watcher", R"({"repoId":")" + id + R"("})");
  }

  // The change types reported for `id`, in order.
  std::vector<std::string> changes(const std::string& id) {
    std::vector<std::string> out;
    for (auto& p : event_payloads(h_.app(), "repo-fs-changed")) {
      auto v = json::Value::parse(p);
      if (v["repo_id"] == id) out.push_back(v["change_type"].get<std::string>());
    }
    return out;
  }
  // Waits until the reports for `id` beyond the first `from` hold `type`.
  bool reported(const std::string& id, std::size_t from, const std::string& type) {
    return wait_until([&] {
      auto c = changes(id);
      return std::find(c.begin() + std::min(from, c.size()), c.end(), type) != c.end();
    });
  }
  // A ref change that nothing else makes: once its "refs" arrives, every earlier batch has.
  void sentinel(const std::string& id) {
    std::size_t from = changes(id).size();
    repo_.git("update-ref", "refs/heads/sentinel-" + std::to_string(from), "HEAD");
    ASSERT_TRUE(reported(id, from, "refs"));
  }

  GitRepo repo_;
  std::shared_ptr<file_watcher::WatcherState> state_;
  std::string repo_id_;
};

TEST_F(WatcherTest, EditingAFileGivesOneWorktreeChange) {
  auto r = start("repo-1");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "null");
  repo_.write_file("a.txt", "two\n");
  ASSERT_TRUE(reported("repo-1", 0, "worktree"));
  sentinel("repo-1");
  EXPECT_EQ(changes("repo-1"), (std::vector<std::string>{"worktree", "refs"}));
}

TEST_F(WatcherTest, CommitGivesWorktreeThenRefsAndGcGivesNothing) {
  ASSERT_TRUE(start("repo-1").ok);
  repo_.write_file("b.txt", "new\n");
  repo_.git("add", "b.txt");
  ASSERT_TRUE(reported("repo-1", 0, "worktree"));
  sentinel("repo-1");

  std::size_t before = changes("repo-1").size();
  repo_.git("commit", "-q", "-m", "second");
  ASSERT_TRUE(reported("repo-1", before, "refs"));
  auto after_commit = changes("repo-1");
  std::vector<std::string> commit_changes(after_commit.begin() + before, after_commit.end());
  EXPECT_EQ(commit_changes, (std::vector<std::string>{"worktree", "refs"}));

  // gc rewrites ref files (packed-refs, the loose refs it packs and deletes) but moves no
  // reference, so neither kind of gc gives anything. A file change afterwards closes the
  // window: once it is reported, anything gc caused has been too.
  repo_.git("branch", "loose-branch");
  repo_.git("tag", "loose-tag");
  auto gc_changes = [&](std::vector<std::string> gc_args) {
    std::size_t from = changes("repo-1").size();
    repo_.git_args(gc_args);
    repo_.write_file("a.txt", "after " + std::to_string(from) + "\n");
    EXPECT_TRUE(reported("repo-1", from, "worktree"));
    auto all = changes("repo-1");
    return std::vector<std::string>(all.begin() + from, all.end());
  };
  sentinel("repo-1");
  EXPECT_EQ(gc_changes({"-c", "gc.packRefs=false", "gc", "-q"}),
            (std::vector<std::string>{"worktree"}));
  ASSERT_TRUE(fs::exists(repo_.file(".git/refs/heads/loose-branch")));
  ASSERT_TRUE(fs::exists(repo_.file(".git/refs/tags/loose-tag")));
  EXPECT_EQ(gc_changes({"gc", "-q"}), (std::vector<std::string>{"worktree"}));
  EXPECT_FALSE(fs::exists(repo_.file(".git/refs/heads/loose-branch")));  // gc did pack them
  EXPECT_NE(repo_.read_file(".git/packed-refs").find("refs/heads/loose-branch"), std::string::npos);
  // A reference that moves after gc is still reported.
  sentinel("repo-1");
}

TEST_F(WatcherTest, NewFolderThenAFileInItIsReported) {
  ASSERT_TRUE(start("repo-1").ok);
  fs::create_directory(repo_.file("sub"));
  ASSERT_TRUE(reported("repo-1", 0, "worktree"));
  sentinel("repo-1");
  std::size_t before = changes("repo-1").size();
  repo_.write_file("sub/inner.txt", "x\n");
  EXPECT_TRUE(reported("repo-1", before, "worktree"));
}

TEST_F(WatcherTest, AShortBurstIsOneChange) {
  ASSERT_TRUE(start("repo-1").ok);
  for (int i = 0; i < 300; ++i) repo_.write_file("short-" + std::to_string(i) + ".txt", "x\n");
  ASSERT_TRUE(reported("repo-1", 0, "worktree"));
  sentinel("repo-1");
  EXPECT_EQ(changes("repo-1"), (std::vector<std::string>{"worktree", "refs"}));
}

TEST_F(WatcherTest, ALongBurstGivesOneChangePerKindEachIntervalAndOneAfterItEnds) {
  ASSERT_TRUE(start("repo-1").ok);
  using Clock = std::chrono::steady_clock;
  auto count = [&](const std::string& type) {
    auto c = changes("repo-1");
    return static_cast<long>(std::count(c.begin(), c.end(), type));
  };
  // New files and new branches for several seconds: each path is written once, so each one
  // settles while the tree as a whole never goes quiet.
  fs::create_directory(repo_.file("burst"));
  auto write_round = [&](int i) {
    for (int k = 0; k < 20; ++k)
      repo_.write_file("burst/f" + std::to_string(i) + "-" + std::to_string(k), "x\n");
    repo_.git("update-ref", "refs/heads/burst-" + std::to_string(i), "HEAD");
  };
  auto begin = Clock::now();
  int round = 0;
  while (Clock::now() - begin < std::chrono::milliseconds(3500)) write_round(round++);
  long worktree_before_last = count("worktree");
  write_round(round++);
  auto duration = Clock::now() - begin;
  sentinel("repo-1");

  long windows = static_cast<long>(duration / file_watcher::kDebounce);
  long worktree = count("worktree"), refs = count("refs");
  EXPECT_LE(worktree, windows + 2) << "over " << round << " rounds";
  EXPECT_LE(refs, windows + 3) << "over " << round << " rounds, the sentinel's own included";
  // The last round is reported after the burst, so the page ends on the final state.
  EXPECT_GT(worktree, worktree_before_last);
}

TEST_F(WatcherTest, StopSilencesAndRestartKeepsOneWatcher) {
  ASSERT_TRUE(start("repo-1").ok);
  ASSERT_TRUE(start("repo-1").ok);  // replaces, so each change is reported once
  repo_.write_file("a.txt", "two\n");
  ASSERT_TRUE(reported("repo-1", 0, "worktree"));
  sentinel("repo-1");
  EXPECT_EQ(changes("repo-1"), (std::vector<std::string>{"worktree", "refs"}));

  auto stopped = h_.invoke("stop_file_watcher", R"({"repoId":"repo-1"})");
  ASSERT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.body, "null");
  EXPECT_FALSE(state_->is_watching("repo-1"));
  // Changed while nothing watches; a watcher started afterwards reports only its own sentinel.
  std::size_t before = changes("repo-1").size();
  repo_.write_file("a.txt", "three\n");
  ASSERT_TRUE(start("repo-1").ok);
  sentinel("repo-1");
  auto all = changes("repo-1");
  EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()),
            (std::vector<std::string>{"refs"}));
  EXPECT_TRUE(h_.invoke("stop_file_watcher", R"({"repoId":"never-started"})").ok);
}

TEST_F(WatcherTest, FailuresLeaveOrEndWatchersAsTheySay) {
  ASSERT_TRUE(start("repo-1").ok);
  auto r = start("unknown");
  EXPECT_EQ(r.body, "Repository not found");
  EXPECT_TRUE(state_->is_watching("repo-1"));

  // A folder that is gone: the old watcher of the id is ended too.
  TempDir other;
  add_repo(other.path(), "repo-2");
  ASSERT_TRUE(start("repo-2").ok);
  add_repo(other.path() / "gone", "repo-2");
  auto failed = start("repo-2");
  EXPECT_EQ(failed.body.rfind("Failed to watch repo path: ", 0), 0u) << failed.body;
  EXPECT_FALSE(state_->is_watching("repo-2"));

  ASSERT_TRUE(h_.invoke("stop_file_watcher", R"({"repoId":"repo-1"})").ok);
  state_->poison_for_test();
  EXPECT_EQ(start("repo-1").body, "poisoned lock: another task failed inside");
  EXPECT_EQ(h_.invoke("stop_file_watcher", R"({"repoId":"repo-1"})").body,
            "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace sarovel::test
