// A file's history read from the pack files, each commit's entry for the path compared with its
// first parent's: held to git's first-parent diffs of the same history, packed in the ways a
// repository is (as fast-import wrote it, repacked with long delta chains, with newer loose
// commits on top, without and with a commit-graph file, with changed-path filters).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "services/history/file_history.h"
#include "services/history/repo_stats.h"
#include "services/repository/git_service.h"
#include "services/system_git/git_executable.h"
#include "support/git_repo.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

using test::GitRepo;
namespace history = services::history;

// git's answer: every commit from HEAD, in git's order, that holds the path and whose diff
// against its first parent names it, with that diff's line counts.
std::vector<models::CommitWithStats> git_history(const GitRepo& r, const std::string& path,
                                                 size_t limit) {
  std::map<std::string, models::CommitWithStats> fields;
  for (auto& line : test::split_fields(r.git("log", "--format=%H%x01%s%x01%an%x01%ae%x01%ct", "HEAD"), '\n')) {
    auto f = test::split_fields(line, '\x01');
    fields[f.at(0)] = {f.at(0), f.at(0).substr(0, 7), f.at(1), f.at(2), f.at(3),
                       std::stoll(f.at(4)), 0, 0};
  }
  platform::ProcessOptions in;
  in.stdin_data = r.git("rev-list", "HEAD");
  auto run = r.run({"diff-tree", "--stdin", "--root", "--diff-merges=first-parent",
                    "--diff-filter=d", "--no-renames", "--numstat", "--", path},
                   in);
  std::vector<models::CommitWithStats> out;
  for (auto& line : test::split_fields(run.out, '\n')) {
    if (line.size() == 40) {
      if (out.size() == limit) break;
      out.push_back(fields.at(line));
    } else if (!line.empty()) {
      auto cols = test::split_fields(line, '\t');
      out.back().additions += cols.at(0) == "-" ? 0 : std::stoul(cols.at(0));
      out.back().deletions += cols.at(1) == "-" ? 0 : std::stoul(cols.at(1));
    }
  }
  return out;
}

// Some 2,800 commits: a file under two folders whose neighbours change too, deleted and added
// again, its folder deleted and added again, renamed away and back, its mode changed alone;
// topic branches that change it, one of them changing it and changing it back, merged with the
// topic's version or with main's; a commit older than its parent and runs of commits of one
// time, which the walk's order must keep as git does.
struct PackedHistory {
  GitRepo repo;
  PackedHistory() {
    std::ostringstream s;
    int64_t time = 1500000000;
    int mark = 0;
    std::string f = "f 0\n";  // the text of dir/sub/f.txt on main
    bool f_there = true, f_renamed = false;
    struct Topic {
      int tip;
      std::string taken;  // the file's text the merge takes from the topic; empty: main's
      int due;            // the main step that merges it
    };
    std::vector<Topic> topics;
    auto commit = [&](const std::string& ref, const std::string& message, int64_t at) {
      s << "commit " << ref << "\nmark :" << ++mark << "\n"
        << "author A U Thor <author@example.com> " << at << " +0000\n"
        << "committer C O Mitter <committer@example.com> " << at << " +0000\n"
        << "data " << message.size() << "\n"
        << message << "\n";
    };
    auto file = [&](const std::string& path, const std::string& body, const char* mode = "100644") {
      s << "M " << mode << " inline " << path << "\ndata " << body.size() << "\n" << body << "\n";
    };
    auto lines = [](int n, int seed) {
      std::string t;
      for (int k = 0; k < n; ++k) t += "line " + std::to_string((k * 7 + seed) % 13) + "\n";
      return t;
    };
    commit("refs/heads/main", "root", time);
    file("dir/sub/f.txt", f);
    file("dir/sub/other.txt", "o\n");
    file("dir/x.txt", "x\n");
    s << "\n";
    for (int i = 1; i < 2600; ++i) {
      // runs of ten commits of one time from step 1000 on
      time += (i >= 1000 && i < 1100 && i % 10 != 0) ? 0 : 60;
      commit("refs/heads/main", "main " + std::to_string(i), time);
      file("noise/n" + std::to_string(i % 40) + ".txt", std::to_string(i) + "\n");
      if (i % 5 == 0 && f_there && !f_renamed) {
        f = lines(3 + i % 9, i);
        file("dir/sub/f.txt", f);
      }
      if (i % 7 == 0 && f_there) file("dir/sub/other.txt", lines(2 + i % 4, i));
      if (i % 11 == 0) file("dir/x.txt", lines(1 + i % 5, i));
      if (i == 100) s << "D dir/sub/f.txt\n", f_there = false;
      if (i == 140) file("dir/sub/f.txt", f), f_there = true;
      if (i == 300) s << "D dir/sub\n", f_there = false;
      if (i == 320) {
        file("dir/sub/f.txt", f);
        file("dir/sub/other.txt", "o again\n");
        f_there = true;
      }
      if (i == 400) s << "R dir/sub/f.txt dir/sub/g.txt\n", f_renamed = true;
      if (i == 450) s << "R dir/sub/g.txt dir/sub/f.txt\n", f_renamed = false;
      if (i == 501) file("dir/sub/f.txt", f, "100755");
      s << "\n";
      // a topic every 150 commits, merged 10 main commits later
      if (i % 150 == 0 && f_there && !f_renamed) {
        const int fork = mark;
        const std::string at_fork = f;
        std::string side = f;
        s << "reset refs/heads/topic\nfrom :" << fork << "\n\n";
        for (int k = 0; k < 6; ++k) {
          // the second topic commit is older than the commit it was made on
          commit("refs/heads/topic", "topic " + std::to_string(i) + "." + std::to_string(k),
                 k == 1 ? time - 3600 : time + 30 + k);
          file("topic/t.txt", std::to_string(i * 10 + k) + "\n");
          if (k == 2) side = lines(4, i + 3), file("dir/sub/f.txt", side);
          // topic 600 changes the file back to what it was where the topic started
          if (k == 3 && i == 600) side = at_fork, file("dir/sub/f.txt", side);
          s << "\n";
        }
        topics.push_back({mark, i % 300 == 0 ? side : std::string(), i + 10});
      }
      if (!topics.empty() && i == topics.front().due) {
        auto [tip, taken, due] = topics.front();
        topics.erase(topics.begin());
        time += 60;
        commit("refs/heads/main", "merge topic", time);
        s << "merge :" << tip << "\n";
        if (!taken.empty() && f_there && !f_renamed) f = taken, file("dir/sub/f.txt", f);
        s << "\n";
      }
    }
    platform::ProcessOptions in;
    in.stdin_data = s.str();
    auto run = repo.run({"fast-import", "--quiet"}, in);
    if (!run.success()) throw std::runtime_error("fast-import failed: " + run.err);
    repo.git("reset", "-q", "--hard", "main");
  }
};

TEST(FileHistoryPacks, EqualsGitsFirstParentDiffsHoweverTheHistoryIsStored) {
  test::TempEnv env;
  PackedHistory h;
  GitRepo& r = h.repo;
  ASSERT_GT(std::stoi(r.git("rev-list", "--count", "--merges", "HEAD")), 10);
  const std::vector<std::string> paths{"dir/sub/f.txt", "dir/sub/other.txt", "dir/x.txt",
                                       "dir/sub/g.txt", "noise/n3.txt", "no/such.txt"};
  struct Stage {
    const char* name;
    std::vector<std::vector<std::string>> git;  // run before it
    bool commit_more = false;
  };
  const std::vector<Stage> stages{
      {"as fast-import packed it", {}},
      {"repacked with long chains", {{"repack", "-adfq", "--depth=50", "--window=20"}}},
      {"with a commit-graph file", {{"commit-graph", "write", "--reachable"}}},
      {"with newer loose commits", {}, true},
      {"with changed-path filters", {{"commit-graph", "write", "--reachable", "--changed-paths"}}},
      {"without a commit-graph file", {{"config", "core.commitGraph", "false"}}},
  };
  int more = 0;
  for (const auto& stage : stages) {
    for (const auto& args : stage.git) r.git_args(args);
    if (stage.commit_more)
      for (int k = 0; k < 12; ++k) {
        r.write_file(k % 2 ? "dir/sub/f.txt" : "dir/x.txt", "loose " + std::to_string(++more) + "\n");
        r.commit_all("loose " + std::to_string(more));
      }
    auto svc = services::GitService::open(r.path().string());
    ASSERT_TRUE(svc);
    for (const auto& p : paths) {
      for (size_t limit : {100000u, 7u}) {
        const auto want = git_history(r, p, limit);
        for (const auto& git : {git_executable::cached_system_git_path(), std::optional<std::string>()}) {
          SCOPED_TRACE(std::string(stage.name) + ", " + p + ", at most " + std::to_string(limit) +
                       (git ? ", with git" : ", without"));
          auto got = history::get_file_history(svc->raw(), p, static_cast<uint32_t>(limit), git);
          ASSERT_TRUE(got) << got.error();
          EXPECT_EQ(got->entries, want);
        }
      }
    }
  }
}

// Histories whose packed objects each trip one rule of the readers: a folder `x` beside `x.txt`
// (an entry is found by its whole name, not a prefix of it), a path that changes kind (file,
// link, submodule) under one name, and a file over 64 KiB changed in the middle, which git
// stores as a delta copying exactly 0x10000 bytes (a copy whose size is written as none). Each
// is read from a pack with deltas and held to git's first-parent diffs, with and without git.
TEST(FileHistoryPacks, EntriesKindsAndLargeCopiesAsGitReadsThem) {
  test::TempEnv env;
  struct Case {
    const char* name;
    std::function<void(GitRepo&)> make;
    std::vector<std::string> paths;
  };
  auto big = [](int changed) {
    std::string t;
    for (int i = 0; i < 6000; ++i)
      t += (i == 3000 ? "changed " + std::to_string(changed) : "line " + std::to_string(i)) + " of a file over 64 KiB\n";
    return t;
  };
  const std::vector<Case> cases{
      {"a folder beside a file it prefixes",
       [](GitRepo& r) {
         for (int i = 0; i < 6; ++i) {
           r.write_file("x.txt", "x " + std::to_string(i) + "\n");
           if (i % 2) r.write_file("x/f.txt", "f " + std::to_string(i) + "\n");
           r.commit_all("step " + std::to_string(i));
         }
       },
       {"x/f.txt", "x.txt"}},
      {"a path that changes kind",
       [](GitRepo& r) {
         r.commit_file("k", "a\nb\n", "file");
         std::filesystem::remove(r.path() / "k");
         std::filesystem::create_symlink("target", r.path() / "k");
         r.git("add", "k");
         r.git("commit", "-q", "-m", "link");
         r.git("rm", "-q", "--cached", "k");
         std::filesystem::remove(r.path() / "k");
         r.git("update-index", "--add", "--cacheinfo", "160000," + r.rev_parse("HEAD") + ",k");
         r.git("commit", "-q", "-m", "submodule");
         r.git("rm", "-q", "--cached", "k");
         r.commit_file("k", "x\ny\nz\n", "file again");
         r.commit_file("k", "x\ny\n", "file edited");
       },
       {"k"}},
      {"a file over 64 KiB changed in the middle",
       [&](GitRepo& r) {
         for (int i = 0; i < 4; ++i) r.commit_file("big.txt", big(i), "big " + std::to_string(i));
       },
       {"big.txt"}},
  };
  for (const auto& c : cases) {
    GitRepo r;
    r.use_fixed_dates();
    c.make(r);
    r.git("repack", "-adfq", "--window=10", "--depth=10");
    auto svc = services::GitService::open(r.path().string());
    ASSERT_TRUE(svc);
    for (const auto& p : c.paths) {
      const auto want = git_history(r, p, 1000);
      ASSERT_FALSE(want.empty());
      for (const auto& git : {git_executable::cached_system_git_path(), std::optional<std::string>()}) {
        SCOPED_TRACE(std::string(c.name) + ", " + p + (git ? ", with git" : ", without"));
        auto got = history::get_file_history(svc->raw(), p, 1000, git);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->entries, want);
      }
    }
  }
}

// The statistics of a path that changes kind: each commit's lines and the path's changes as
// git's numstat counts them (one record for the path, old lines removed and new ones added),
// read in process from a pack.
TEST(FileHistoryPacks, KindChangesCountInStatisticsAsGitCountsThem) {
  test::TempEnv env;
  GitRepo r;
  r.use_fixed_dates();
  r.commit_file("k", "a\nb\n", "file");
  std::filesystem::remove(r.path() / "k");
  std::filesystem::create_symlink("target", r.path() / "k");
  r.git("add", "k");
  r.git("commit", "-q", "-m", "link");
  r.git("rm", "-q", "--cached", "k");
  std::filesystem::remove(r.path() / "k");
  r.git("update-index", "--add", "--cacheinfo", "160000," + r.rev_parse("HEAD") + ",k");
  r.git("commit", "-q", "-m", "submodule");
  r.git("rm", "-q", "--cached", "k");
  r.commit_file("k", "x\ny\nz\n", "file again");
  // a file holding what a link then points to: one blob, two kinds, still a change of lines
  r.commit_file("k", "other", "the link's text");
  std::filesystem::remove(r.path() / "k");
  std::filesystem::create_symlink("other", r.path() / "k");
  r.git("add", "k");
  r.git("commit", "-q", "-m", "link again");
  ASSERT_EQ(r.rev_parse("HEAD:k"), r.rev_parse("HEAD^:k"));
  r.git("repack", "-adfq");
  uint64_t added = 0, removed = 0, records = 0;
  for (auto& line : test::split_fields(r.git("log", "--no-renames", "--numstat", "--format=", "HEAD"), '\n')) {
    if (line.empty()) continue;
    auto cols = test::split_fields(line, '\t');
    added += cols.at(0) == "-" ? 0 : std::stoull(cols.at(0));
    removed += cols.at(1) == "-" ? 0 : std::stoull(cols.at(1));
    ++records;
  }
  auto svc = services::GitService::open(r.path().string());
  ASSERT_TRUE(svc);
  for (const auto& git : {git_executable::cached_system_git_path(), std::optional<std::string>()}) {
    SCOPED_TRACE(git ? "with git" : "without");
    auto stats = history::collect_repo_stats(svc->raw(), 100, git);
    ASSERT_TRUE(stats) << stats.error();
    ASSERT_EQ(stats->authors.size(), 1u);
    EXPECT_EQ(stats->authors[0].insertions, added);
    EXPECT_EQ(stats->authors[0].deletions, removed);
    ASSERT_EQ(stats->file_churn.size(), 1u);
    EXPECT_EQ(stats->file_churn[0].change_count, records);
  }
}

// git's `log --numstat` for one path of a line of commits: each commit's id with its counts
// ("-" counts nothing), newest first.
std::vector<std::tuple<std::string, uint64_t, uint64_t>> git_numstat_of(const GitRepo& r,
                                                                        const std::string& path) {
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> out;
  for (auto& line : test::split_fields(
           r.git("log", "--numstat", "--no-renames", "--format=%H", "HEAD", "--", path), '\n')) {
    if (line.size() == 40) {
      out.emplace_back(line, 0, 0);
    } else if (!line.empty()) {
      auto cols = test::split_fields(line, '\t');
      std::get<1>(out.back()) += cols.at(0) == "-" ? 0 : std::stoull(cols.at(0));
      std::get<2>(out.back()) += cols.at(1) == "-" ? 0 : std::stoull(cols.at(1));
    }
  }
  return out;
}

// A diff driver changes a patch's hunk headers, not the lines git's numstat counts: only the
// `diff` attribute itself (unset, also by the `binary` macro; set) and a driver's `binary`
// setting decide which versions are binary, a textconv program is not run, a link has no
// driver, and past the big-file size a version is binary unless its attribute says text. Every
// path's history, loose and packed, and the statistics' line totals, equal git's
// `log --numstat` with those attributes and settings.
TEST(FileHistoryPacks, DiffDriversCountLinesAsGitsNumstatDoes) {
  test::TempEnv env;
  GitRepo r;
  r.use_fixed_dates();
  r.write_file(".gitattributes",
               "*.c diff=cpp\n"
               "conv.txt diff=shout\n"
               "off.txt -diff\n"
               "macro.txt binary\n"
               "flagged.txt diff=flagged\n"
               "texty.dat diff=texty\n"
               "either.dat diff=either\n"
               "set.dat diff\n"
               "link -diff\n"
               "unknown.dat diff=nosuch\n"
               "big.txt diff\n");
  r.git("config", "diff.shout.textconv", "sed -n 1p");
  r.git("config", "diff.shout.xfuncname", "^fn .*$");
  r.git("config", "diff.flagged.binary", "true");
  r.git("config", "diff.texty.binary", "false");
  r.git("config", "diff.either.binary", "auto");
  r.git("config", "core.bigFileThreshold", "4k");
  // lines that change in several places from one version to the next, with a function line
  // now and then for a driver to name hunks by
  auto text = [](int v, int n = 40) {
    std::string t;
    for (int i = 0; i < n + v * 3; ++i) {
      if (i % 9 == 0) t += "fn f" + std::to_string(i) + "() {\n";
      t += (i * (v + 1)) % 7 == 0 ? "v" + std::to_string(v) + " line " + std::to_string(i) + "\n"
                                  : "line " + std::to_string(i) + "\n";
    }
    return t;
  };
  auto with_nul = [&](int v) { return text(v) + std::string("\0tail\n", 6); };
  const std::vector<std::string> paths{"code.c",     "conv.txt",   "off.txt",    "macro.txt",  "flagged.txt",
                                       "texty.dat",  "either.dat", "set.dat",    "link",
                                       "unknown.dat", "big.c",     "big.txt"};
  for (int v = 0; v < 6; ++v) {
    // the C file binary by a NUL in one version, the others text
    r.write_file("code.c", v == 3 ? with_nul(v) : text(v));
    r.write_file("conv.txt", text(v));
    r.write_file("off.txt", text(v));
    r.write_file("macro.txt", text(v));
    r.write_file("flagged.txt", text(v));
    r.write_file("texty.dat", with_nul(v));
    r.write_file("either.dat", v == 2 ? with_nul(v) : text(v));
    r.write_file("set.dat", with_nul(v));
    r.write_file("unknown.dat", v == 4 ? with_nul(v) : text(v));
    // past the 4 KiB threshold from the third version on
    r.write_file("big.c", text(v, 60 + v * 150));
    r.write_file("big.txt", text(v, 60 + v * 150));
    std::filesystem::remove(r.path() / "link");
    std::filesystem::create_symlink(text(v, 2 + v).substr(0, 40), r.path() / "link");
    r.commit_all("version " + std::to_string(v));
  }
  ASSERT_GT(r.read_file("big.c").size(), 4096u);
  for (const char* stored : {"loose", "packed"}) {
    if (std::string(stored) == "packed") r.git("repack", "-adfq", "--window=10", "--depth=10");
    auto svc = services::GitService::open(r.path().string());
    ASSERT_TRUE(svc);
    for (const auto& p : paths) {
      const auto want = git_numstat_of(r, p);
      ASSERT_EQ(want.size(), 6u) << p;
      for (const auto& git : {git_executable::cached_system_git_path(), std::optional<std::string>()}) {
        SCOPED_TRACE(std::string(stored) + ", " + p + (git ? ", with git" : ", without"));
        auto got = history::get_file_history(svc->raw(), p, 100, git);
        ASSERT_TRUE(got) << got.error();
        std::vector<std::tuple<std::string, uint64_t, uint64_t>> seen;
        for (const auto& e : got->entries) seen.emplace_back(e.oid, e.additions, e.deletions);
        EXPECT_EQ(seen, want);
      }
    }
    // the statistics count every path's lines by the same rules
    uint64_t added = 0, removed = 0;
    for (const auto& p : paths)
      for (const auto& [id, a, d] : git_numstat_of(r, p)) added += a, removed += d;
    for (const auto& [id, a, d] : git_numstat_of(r, ".gitattributes")) added += a, removed += d;
    for (const auto& git : {git_executable::cached_system_git_path(), std::optional<std::string>()}) {
      SCOPED_TRACE(std::string(stored) + ", statistics" + (git ? ", with git" : ", without"));
      auto stats = history::collect_repo_stats(svc->raw(), 100, git);
      ASSERT_TRUE(stats) << stats.error();
      ASSERT_EQ(stats->authors.size(), 1u);
      EXPECT_EQ(stats->authors[0].insertions, added);
      EXPECT_EQ(stats->authors[0].deletions, removed);
    }
  }
}

// A replacement ref that only the packed-refs file holds still changes the history, as it does
// git's.
TEST(FileHistoryPacks, PackedReplacementRefsAreHonoured) {
  test::TempEnv env;
  GitRepo r;
  r.use_fixed_dates();
  std::vector<std::string> commits;
  for (int i = 1; i <= 6; ++i)
    commits.push_back(
        r.commit_file("f.txt", "v" + std::to_string(i) + "\n", "step " + std::to_string(i)));
  r.git("replace", "--graft", commits[3], commits[0]);
  r.git("pack-refs", "--all", "--prune");
  // as a clone has it: no folder of loose replacement refs at all
  std::filesystem::remove(r.path() / ".git" / "refs" / "replace");
  ASSERT_FALSE(std::filesystem::exists(r.path() / ".git" / "refs" / "replace"));
  ASSERT_NE(r.read_file(".git/packed-refs").find("refs/replace/"), std::string::npos);
  const auto want = git_history(r, "f.txt", 100);
  ASSERT_EQ(want.size(), 4u);  // steps 2 and 3 are no longer in the history
  auto svc = services::GitService::open(r.path().string());
  ASSERT_TRUE(svc);
  auto got = history::get_file_history(svc->raw(), "f.txt", 100,
                                       git_executable::cached_system_git_path());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->entries, want);
}

}  // namespace
}  // namespace sarovel
