// Blame, file history, range history, commits across renames and authors, each held to the git
// command line's answer on one repository, with the system git and without it, and under
// settings that must change nothing.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "services/history/changed_paths.h"
#include "services/history/file_blame.h"
#include "services/history/file_history.h"
#include "services/history/history_fixture.h"
#include "services/history/history_git.h"
#include "services/repository/git_diff.h"
#include "services/repository/git_service.h"
#include "services/repository/text_case.h"
#include "services/system_git/git_executable.h"
#include "support/git_repo.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

using services::GitService;
using test::GitRepo;
using test::HistoryFixture;
namespace history = services::history;

std::string strip_cr(std::string s) {
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

struct Fields {
  std::string summary, author, email;
  int64_t author_time = 0, commit_time = 0;
};

// The commit's own author (%an, %ae: not `.mailmap`'s) and summary.
Fields fields_of(const GitRepo& r, const std::string& id) {
  auto parts = test::split_fields(r.git("log", "-1", "--format=%s%x00%an%x00%ae%x00%at%x00%ct", id), '\0');
  Fields f;
  f.summary = parts.at(0);
  f.author = parts.at(1);
  f.email = parts.at(2);
  f.author_time = std::stoll(parts.at(3));
  f.commit_time = std::stoll(parts.at(4));
  return f;
}

std::vector<models::BlameLine> git_blame(const GitRepo& r, const std::string& commit,
                                         const std::string& path) {
  std::vector<models::BlameLine> out;
  std::istringstream in(r.git("blame", "--line-porcelain", commit, "--", path));
  std::string line;
  models::BlameLine cur;
  std::map<std::string, Fields> cache;
  while (std::getline(in, line)) {
    if (line.size() > 41 && line[40] == ' ' && cur.commit_oid.empty()) {
      cur.commit_oid = line.substr(0, 40);
      auto rest = test::split_fields(line.substr(41), ' ');
      cur.line_number = static_cast<uint32_t>(std::stoul(rest.at(1)));
    } else if (line == "boundary") {
      cur.is_boundary = true;
    } else if (!line.empty() && line[0] == '\t') {
      cur.content = services::path_to_string(strip_cr(line.substr(1)));
      cur.short_oid = cur.commit_oid.substr(0, 7);
      if (!cache.count(cur.commit_oid)) cache[cur.commit_oid] = fields_of(r, cur.commit_oid);
      const auto& f = cache[cur.commit_oid];
      cur.author = f.author;
      cur.email = f.email;
      cur.timestamp = f.author_time;
      cur.summary = f.summary;
      out.push_back(cur);
      cur = models::BlameLine{};
    }
  }
  return out;
}

// The rule of a file's history: every commit from HEAD that holds the path and differs in it
// from its first parent, with that diff's line counts.
std::vector<models::CommitWithStats> git_history(const GitRepo& r, const std::string& path,
                                                 size_t limit) {
  platform::ProcessOptions in;
  in.stdin_data = r.git("rev-list", "HEAD");
  auto run = r.run({"diff-tree", "--stdin", "--root", "--diff-merges=first-parent",
                    "--diff-filter=d", "--no-renames", "--numstat", "--", path},
                   in);
  std::vector<models::CommitWithStats> out;
  for (auto& line : test::split_fields(run.out, '\n')) {
    if (line.size() == 40) {
      if (out.size() == limit) break;
      auto f = fields_of(r, line);
      out.push_back({line, line.substr(0, 7), f.summary, f.author, f.email, f.commit_time, 0, 0});
    } else if (!line.empty()) {
      auto cols = test::split_fields(line, '\t');
      out.back().additions += cols.at(0) == "-" ? 0 : std::stoul(cols.at(0));
      out.back().deletions += cols.at(1) == "-" ? 0 : std::stoul(cols.at(1));
    }
  }
  return out;
}

struct Way {
  const char* name;
  bool with_git;
  bool hostile;
};
const Way kWays[] = {{"system git", true, false},
                     {"in process", false, false},
                     {"system git, hostile settings", true, true},
                     {"in process, hostile settings", false, true}};

std::optional<std::string> git_of(const Way& w) {
  return w.with_git ? git_executable::cached_system_git_path() : std::nullopt;
}

TEST(FileBlame, EqualsGitAtHeadAndAtAnOlderCommit) {
  test::TempEnv env;
  HistoryFixture f;
  struct Case {
    std::string path;
    std::string commit;  // empty: HEAD
  };
  const std::vector<Case> cases{
      {"tale.txt", ""}, {"tale.txt", f.renamed}, {"story.txt", f.before_merge},
      {"crlf.txt", ""}, {"bytes.txt", ""},       {"gone.txt", ""},
      {"a:b.txt", ""}};
  std::map<std::string, std::vector<models::BlameLine>> expected;
  for (auto& c : cases)
    expected[c.path + c.commit] =
        git_blame(f.repo, c.commit.empty() ? f.repo.head() : c.commit, c.path);
  for (const auto& way : kWays) {
    if (way.hostile) f.make_config_hostile();
    auto svc = GitService::open(f.repo.path().string());
    ASSERT_TRUE(svc) << svc.error();
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(way.name) + " " + c.path + " " + c.commit);
      auto commit = c.commit.empty() ? std::nullopt : std::optional<std::string>(c.commit);
      auto b = history::blame_file(svc->raw(), c.path, commit, git_of(way));
      ASSERT_TRUE(b) << b.error();
      const auto& want = expected[c.path + c.commit];
      EXPECT_EQ(b->lines, want);
      EXPECT_EQ(b->total_lines, want.size());
      EXPECT_EQ(b->path, c.path);
    }
  }
}

TEST(FileBlame, ShapesOfTheAnswer) {
  test::TempEnv env;
  HistoryFixture f;
  auto svc = GitService::open(f.repo.path().string());
  for (const auto& way : kWays) {
    if (way.hostile) continue;
    SCOPED_TRACE(way.name);
    auto crlf = history::blame_file(svc->raw(), "crlf.txt", std::nullopt, git_of(way));
    ASSERT_TRUE(crlf);
    ASSERT_EQ(crlf->lines.size(), 3u);
    EXPECT_EQ(crlf->lines[1].content, "beta two");
    EXPECT_EQ(crlf->unique_commits, 2u);
    auto bytes = history::blame_file(svc->raw(), "bytes.txt", std::nullopt, git_of(way));
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->lines.size(), 3u);  // the last line has no line feed
    EXPECT_EQ(bytes->lines[1].content, "\xEF\xBF\xBD\xEF\xBF\xBD broken");
    EXPECT_EQ(bytes->lines[2].content, "end");
    EXPECT_EQ(bytes->unique_commits, 1u);
    // the work tree's "uncommitted" never shows
    auto tale = history::blame_file(svc->raw(), "tale.txt", std::nullopt, git_of(way));
    ASSERT_TRUE(tale);
    EXPECT_EQ(tale->lines.size(), 7u);
    EXPECT_EQ(tale->lines[2].content, "three again");
  }
}

TEST(FileBlame, EmptyFileAndRefusals) {
  test::TempEnv env;
  GitRepo r;
  r.use_fixed_dates();
  r.write_file("empty.txt", "");
  r.write_file("dir/x.txt", "x\n");
  std::string root = r.commit_all("root");
  auto svc = GitService::open(r.path().string());
  for (const auto& way : kWays) {
    if (way.hostile) continue;
    SCOPED_TRACE(way.name);
    auto empty = history::blame_file(svc->raw(), "empty.txt", std::nullopt, git_of(way));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->total_lines, 0u);
    EXPECT_EQ(empty->unique_commits, 0u);
    EXPECT_EQ(empty->filename, "empty.txt");
    auto nested = history::blame_file(svc->raw(), "dir/x.txt", root, git_of(way));
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->filename, "x.txt");
    EXPECT_EQ(nested->unique_commits, 1u);
  }
  struct Bad {
    std::string path;
    std::optional<std::string> commit;
    std::string error_start;
  };
  const std::vector<Bad> bad{
      {"missing.txt", std::nullopt, "Archivo no encontrado: missing.txt"},
      {"../outside", std::nullopt, "Archivo no encontrado: ../outside"},
      {"empty.txt", std::string("HEAD"), "Invalid commit id: HEAD"},
      {"empty.txt", std::string("--output=/tmp/x"), "Invalid commit id: --output=/tmp/x"},
      {"empty.txt", std::string(40, 'a'), ""},  // a well-formed id of no commit: libgit2's text
  };
  for (auto& b : bad) {
    SCOPED_TRACE(b.path);
    auto res =
        history::blame_file(svc->raw(), b.path, b.commit, git_executable::cached_system_git_path());
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().rfind(b.error_start, 0), 0u) << res.error();
  }
  GitRepo unborn;
  auto u = GitService::open(unborn.path().string());
  EXPECT_FALSE(
      history::blame_file(u->raw(), "x", std::nullopt, git_executable::cached_system_git_path()));
}

// Which files blame refuses as binary follows git's own rule (its numstat shows "-" counts for
// them): the attributes first, then a NUL byte in the first 8000 bytes. Past the diff's bound a
// file is answered as too large, without lines, at or below it is blamed.
TEST(FileBlame, RefusesBinaryFilesAndKeepsToTheDiffBound) {
  test::TempEnv env;
  GitRepo r;
  r.use_fixed_dates();
  const uint32_t n = services::kDiffBound.lines;
  std::string at_bound, past_bound;
  for (uint32_t i = 0; i < n; ++i) at_bound += "l\n";
  past_bound = at_bound + "l\n";
  r.write_file(".gitattributes", "forced.txt binary\nnul-as-text.dat diff\n");
  r.write_file("nul.dat", std::string("ab\0cd\n", 6));
  r.write_file("late-nul.dat", std::string(8000, 'x') + std::string("\0\n", 2));
  r.write_file("forced.txt", "plain text\n");
  r.write_file("nul-as-text.dat", std::string("a\0b\n", 4));
  r.write_file("at-bound.txt", at_bound);
  r.write_file("past-lines.txt", past_bound);
  r.write_file("past-bytes.txt", std::string(services::kDiffBound.bytes + 1, 'z'));
  r.commit_all("files");
  const std::string empty_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  auto git_says_binary = [&](const std::string& path) {
    return r.git("diff", "--numstat", empty_tree, "HEAD", "--", path).rfind("-\t-\t", 0) == 0;
  };
  struct Case {
    std::string path;
    bool binary;
    bool too_large;
  };
  const std::vector<Case> cases{{"nul.dat", true, false},       {"late-nul.dat", false, false},
                                {"forced.txt", true, false},    {"nul-as-text.dat", false, false},
                                {"at-bound.txt", false, false}, {"past-lines.txt", false, true},
                                {"past-bytes.txt", false, true}};
  auto svc = GitService::open(r.path().string());
  for (const auto& way : kWays) {
    if (way.hostile) continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ": " + c.path);
      if (!c.too_large) {
        EXPECT_EQ(git_says_binary(c.path), c.binary);
      }
      auto b = history::blame_file(svc->raw(), c.path, std::nullopt, git_of(way));
      if (c.binary) {
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error().rfind("Binary file", 0), 0u) << b.error();
        continue;
      }
      ASSERT_TRUE(b) << b.error();
      EXPECT_EQ(b->too_large, c.too_large);
      EXPECT_EQ(b->path, c.path);
      if (c.too_large) {
        EXPECT_TRUE(b->lines.empty());
        EXPECT_EQ(b->total_lines, 0u);
      } else {
        EXPECT_FALSE(b->lines.empty());
        EXPECT_EQ(b->total_lines, b->lines.size());
      }
    }
  }
  // The line count of the file at the bound is git's.
  auto at = history::blame_file(svc->raw(), "at-bound.txt", std::nullopt,
                                git_executable::cached_system_git_path());
  ASSERT_TRUE(at);
  EXPECT_EQ(at->total_lines, n);
}

TEST(FileHistory, EqualsTheRuleOfFirstParentDiffs) {
  test::TempEnv env;
  HistoryFixture f;
  const std::vector<std::string> paths{"tale.txt", "story.txt", "gone.txt",
                                       "crlf.txt", "a:b.txt",   "no-such-file"};
  const std::vector<uint32_t> limits{100, 2, 0};
  std::map<std::string, std::vector<models::CommitWithStats>> expected;
  for (auto& p : paths)
    for (auto n : limits) expected[p + std::to_string(n)] = git_history(f.repo, p, n);
  // the merge is listed for story.txt (its first parent lacks the side's line); the deleting
  // commit of gone.txt is not
  EXPECT_EQ(expected["story.txt100"].size(), 5u);
  EXPECT_EQ(expected["gone.txt100"].size(), 2u);
  for (const auto& way : kWays) {
    if (way.hostile) f.make_config_hostile();
    auto svc = GitService::open(f.repo.path().string());
    for (auto& p : paths)
      for (auto n : limits) {
        SCOPED_TRACE(std::string(way.name) + " " + p + " " + std::to_string(n));
        auto h = history::get_file_history(svc->raw(), p, n, git_of(way));
        ASSERT_TRUE(h) << h.error();
        EXPECT_EQ(h->entries, expected[p + std::to_string(n)]);
        EXPECT_EQ(h->total_commits, h->entries.size());
        EXPECT_EQ(h->path, p);
      }
  }
  GitRepo unborn;
  auto u = GitService::open(unborn.path().string());
  EXPECT_FALSE(
      history::get_file_history(u->raw(), "x", 10, git_executable::cached_system_git_path()));
  EXPECT_FALSE(history::get_file_history(u->raw(), "x", 10, std::nullopt));
}

// Enough commits that the walk without git compares them on several threads, and authors met
// in hundreds of commits: the answers keep git's order.
TEST(FileHistory, LongHistoryEqualsTheRuleAndGitsAuthors) {
  test::TempEnv env;
  test::LongHistory h;
  auto svc = GitService::open(h.repo.path().string());
  for (const auto& way : kWays) {
    if (way.hostile) continue;
    for (const char* path : {"a.txt", "b.txt", "c.txt"})
      for (uint32_t n : {1000u, 70u}) {
        SCOPED_TRACE(std::string(way.name) + " " + path + " " + std::to_string(n));
        auto got = history::get_file_history(svc->raw(), path, n, git_of(way));
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->entries, git_history(h.repo, path, n));
      }
    SCOPED_TRACE(way.name);
    std::vector<models::RepoAuthor> want;
    for (auto& line : test::split_fields(h.repo.git("log", "-n", "600", "--format=%an%x01%ae"), '\n')) {
      auto f = test::split_fields(line, '\x01');
      models::RepoAuthor a{f.at(0), f.at(1)};
      bool seen = false;
      for (auto& w : want)
        seen = seen || services::unicode_lower(w.name + ":" + w.email) ==
                           services::unicode_lower(a.name + ":" + a.email);
      if (!seen) want.push_back(a);
    }
    auto authors = history::get_repository_authors(svc->raw(), 600, git_of(way));
    ASSERT_TRUE(authors) << authors.error();
    EXPECT_EQ(*authors, want);
  }
}

// git's changed-path filters let the walk pass over commits unread: the answer is the same as
// without them and as git's, and no commit that changes a path (against its first parent, as
// git's diff-tree names it) is ever ruled out by them.
TEST(FileHistory, ChangedPathFiltersChangeNothingButWhatIsRead) {
  test::TempEnv env;
  HistoryFixture f;
  test::LongHistory h;
  struct Case {
    GitRepo& repo;
    std::vector<std::string> paths;
  };
  std::vector<Case> cases{
      {f.repo, {"tale.txt", "story.txt", "gone.txt", "crlf.txt", "a:b.txt", "no-such-file"}},
      {h.repo, {"a.txt", "b.txt", "c.txt", "no-such-file"}}};
  for (auto& c : cases) {
    std::map<std::string, std::vector<models::CommitWithStats>> expected;
    for (auto& p : c.paths) expected[p] = git_history(c.repo, p, 1000);
    for (bool bloom : {false, true}) {
      if (bloom)
        c.repo.git("commit-graph", "write", "--reachable", "--changed-paths");
      else
        c.repo.git("commit-graph", "write", "--reachable");
      auto svc = GitService::open(c.repo.path().string());
      ASSERT_TRUE(svc);
      for (auto& p : c.paths) {
        SCOPED_TRACE(c.repo.path().string() + " " + p + (bloom ? " with filters" : " without"));
        auto filters = history::ChangedPathFilters::open(svc->raw(), p);
        ASSERT_EQ(filters.has_value(), bloom);
        for (const auto& git : {git_executable::cached_system_git_path(),
                                std::optional<std::string>()}) {
          auto got = history::get_file_history(svc->raw(), p, 1000, git);
          ASSERT_TRUE(got) << got.error();
          EXPECT_EQ(got->entries, expected[p]);
        }
        if (!bloom) continue;
        std::set<std::string> changing;
        platform::ProcessOptions in;
        in.stdin_data = c.repo.git("rev-list", "--all");
        auto tree = c.repo.run({"diff-tree", "--stdin", "--root", "--diff-merges=first-parent",
                                "--no-renames", "--name-only", "--", p},
                               in);
        std::string last;
        for (auto& line : test::split_fields(tree.out, '\n')) {
          if (line.size() == 40 && line.find_first_not_of("0123456789abcdef") == line.npos)
            last = line;
          else if (line == p)
            changing.insert(last);
        }
        size_t ruled_out = 0, commits = 0;
        for (auto& id : test::split_fields(c.repo.git("rev-list", "--all"), '\n')) {
          git_oid oid;
          ASSERT_EQ(git_oid_fromstr(&oid, id.c_str()), 0);
          bool maybe = filters->maybe_changed(oid);
          if (changing.count(id)) {
            EXPECT_TRUE(maybe) << id;
          }
          ruled_out += !maybe;
          ++commits;
        }
        // nearly every commit that leaves the path alone is passed over unread
        EXPECT_GE(ruled_out + changing.size() + commits / 20, commits);
      }
    }
  }
  // a path that the filters do not hold as written gets none
  auto svc = GitService::open(h.repo.path().string());
  for (const char* odd : {"", "/a.txt", "a.txt/", "dir//a.txt"})
    EXPECT_FALSE(history::ChangedPathFilters::open(svc->raw(), odd)) << odd;
  h.repo.git("config", "commitGraph.readChangedPaths", "false");
  EXPECT_FALSE(history::ChangedPathFilters::open(svc->raw(), "a.txt"));
}

TEST(FileHistory, CommitsAcrossRenamesEqualGitFollow) {
  test::TempEnv env;
  HistoryFixture f;
  auto git = *git_executable::cached_system_git_path();
  struct Case {
    std::string path;
    uint32_t limit;
  };
  const std::vector<Case> cases{
      {"tale.txt", 500}, {"tale.txt", 2}, {"tale.txt", 0}, {"a:b.txt", 500}};
  std::vector<std::vector<std::string>> expected;
  for (auto& c : cases)
    expected.push_back(test::split_fields(
        f.repo.git("log", "--follow", "--format=%H", "-" + std::to_string(c.limit), "--", c.path),
        '\n'));
  EXPECT_EQ(expected[0].size(), 6u);  // through story.txt's commits
  f.make_config_hostile();
  auto svc = GitService::open(f.repo.path().string());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path + " " + std::to_string(cases[i].limit));
    auto ids = history::get_commits_for_file(svc->raw(), cases[i].path, cases[i].limit, git);
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(*ids, expected[i]);
  }
}

TEST(FileHistory, RangeEqualsGitLogL) {
  test::TempEnv env;
  HistoryFixture f;
  // a message that holds the word the output was once split at
  f.repo.write_file(
      "tale.txt",
      "one first\ntwo changed\nthree again\nfour\nfive on side\nsix\n++i;\nCOMMIT_DELIM\n");
  f.repo.commit_all("COMMIT_DELIM in the text");
  auto git = git_executable::cached_system_git_path();
  struct Case {
    uint32_t start, end;
    std::optional<uint32_t> max;
  };
  const std::vector<Case> cases{{1, 3, std::nullopt}, {7, 3, std::nullopt}, {6, 8, 1}, {1, 8, 0}};
  auto svc = GitService::open(f.repo.path().string());
  std::vector<std::vector<std::string>> expected;
  for (auto& c : cases) {
    auto lo = std::min(c.start, c.end), hi = std::max(c.start, c.end);
    std::vector<std::string> args{
        "log", "-L" + std::to_string(lo) + "," + std::to_string(hi) + ":tale.txt",
        "--format=%x01%H", "-s"};
    if (c.max) args.push_back("-" + std::to_string(*c.max));
    std::vector<std::string> ids;
    for (auto& l : test::split_fields(f.repo.git_args(args), '\n'))
      if (!l.empty() && l[0] == '\x01') ids.push_back(l.substr(1));
    expected.push_back(ids);
  }
  f.make_config_hostile();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto h = history::get_file_history_for_range(svc->raw(), "tale.txt", cases[i].start,
                                                 cases[i].end, cases[i].max, git);
    ASSERT_TRUE(h) << h.error();
    std::vector<std::string> ids;
    for (auto& e : h->entries) ids.push_back(e.oid);
    EXPECT_EQ(ids, expected[i]);
    EXPECT_EQ(h->start_line, std::min(cases[i].start, cases[i].end));
    EXPECT_EQ(h->end_line, std::max(cases[i].start, cases[i].end));
    EXPECT_EQ(h->total_commits, ids.size());
  }
  // lines 6..8 at the newest commit: one added line ("COMMIT_DELIM"); at the rename the added
  // "++i;" counts and the "+++ b/tale.txt" header does not
  auto h = history::get_file_history_for_range(svc->raw(), "tale.txt", 6, 8, std::nullopt, git);
  ASSERT_TRUE(h);
  ASSERT_GE(h->entries.size(), 2u);
  EXPECT_EQ(h->entries[0].message, "COMMIT_DELIM in the text");
  EXPECT_EQ(h->entries[0].additions, 1u);
  EXPECT_EQ(h->entries[0].deletions, 0u);
  EXPECT_EQ(h->entries[1].oid, f.renamed);
  EXPECT_EQ(h->entries[1].additions, 1u);  // the added line "++i;", printed "+++i;"
  EXPECT_EQ(h->entries[1].deletions, 0u);
  auto none =
      history::get_file_history_for_range(svc->raw(), "tale.txt", 1, 2, std::nullopt, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "System git is required for line range history");
  auto past =
      history::get_file_history_for_range(svc->raw(), "tale.txt", 90, 99, std::nullopt, git);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().rfind("git log -L failed: Git command failed: ", 0), 0u) << past.error();
}

TEST(RepositoryAuthors, DistinctByNameAndEmailApartFromCase) {
  test::TempEnv env;
  HistoryFixture f;
  // the same author again in other letter cases, and one e-mail under two names
  f.as_author("tester", "tester@example.com",
              [&] { f.repo.commit_file("n.txt", "1\n", "lower case"); });
  f.as_author("Other", "tester@example.com",
              [&] { f.repo.commit_file("n.txt", "2\n", "other name"); });
  for (const auto& way : kWays) {
    if (way.hostile) f.make_config_hostile();
    SCOPED_TRACE(way.name);
    auto svc = GitService::open(f.repo.path().string());
    auto all = history::get_repository_authors(svc->raw(), 1000, git_of(way));
    ASSERT_TRUE(all) << all.error();
    const std::vector<models::RepoAuthor> want{{"Other", "tester@example.com"},
                                               {"tester", "tester@example.com"},
                                               {"Old Name", "old@example.com"}};
    auto identity = test::split_fields(f.repo.git("log", "-1", "--format=%an%x00%ae%x00", f.first), '\0');
    ASSERT_EQ(all->size(), 4u);
    EXPECT_EQ((*all)[0], want[0]);
    EXPECT_EQ((*all)[1], want[1]);
    EXPECT_EQ((*all)[2], (models::RepoAuthor{identity[0], identity[1]}));
    EXPECT_EQ((*all)[3], want[2]);
    auto two = history::get_repository_authors(svc->raw(), 2, git_of(way));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->size(), 2u);
    auto zero = history::get_repository_authors(svc->raw(), 0, git_of(way));
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->empty());
  }
  GitRepo unborn;
  auto u = GitService::open(unborn.path().string());
  auto none =
      history::get_repository_authors(u->raw(), 1000, git_executable::cached_system_git_path());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(HistoryText, LinesNamesAndTrimming) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"a\n\n b \r\n", {"a", "b"}}, {"  \n", {""}}, {"x\r\ny", {"x", "y"}}, {"", {}}};
  for (auto& c : cases) EXPECT_EQ(history::non_empty_trimmed_lines(c.text), c.lines) << c.text;
  const std::vector<std::pair<std::string, std::string>> names{{"src/app/main.c", "main.c"},
                                                               {"docs/", ""},
                                                               {"plain", "plain"},
                                                               {"dir\\file.txt", "dir\\file.txt"},
                                                               {"a/b\\c", "b\\c"}};
  for (auto& [path, name] : names) EXPECT_EQ(history::file_name_of(path), name) << path;
}

}  // namespace
}  // namespace sarovel
