// Statistics and ownership held to git's log folded by the same keys, with the system git and
// without, under settings that must change nothing; and a table of the edge cases.
#include "services/history/repo_stats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ipc/json.h"
#include "services/history/history_fixture.h"
#include "services/history/pack_reader.h"
#include "services/history/tree_numstat.h"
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

// git's log, one "C\x01name\x01email\x01time\x01parents" line per commit followed by its
// numstat or file lines.
struct LoggedCommit {
  std::string name, email;
  int64_t time = 0;
  bool merge = false;
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> files;
};
std::vector<LoggedCommit> git_log(const GitRepo& r, uint32_t n, bool no_merges) {
  std::vector<std::string> args{"log", "-n", std::to_string(n), "--no-renames",
                                "--format=C%x01%an%x01%ae%x01%ct%x01%P"};
  if (no_merges)
    args.insert(args.end(), {"--no-merges", "--name-only"});
  else
    args.push_back("--numstat");
  std::vector<LoggedCommit> out;
  for (auto& line : test::split_fields(r.git_args(args), '\n')) {
    if (line.empty()) continue;
    if (line.rfind("C\x01", 0) == 0) {
      auto f = test::split_fields(line.substr(2) + "\x01", '\x01');
      LoggedCommit c{f.at(0),
                     f.at(1),
                     std::stoll(f.at(2)),
                     f.size() > 3 && f[3].find(' ') != std::string::npos,
                     {}};
      out.push_back(c);
    } else if (no_merges) {
      out.back().files.emplace_back(line, 0, 0);
    } else {
      auto cols = test::split_fields(line, '\t');
      out.back().files.emplace_back(cols.at(2), cols[0] == "-" ? 0 : std::stoull(cols[0]),
                                    cols[1] == "-" ? 0 : std::stoull(cols[1]));
    }
  }
  return out;
}

// The statistics as the fold of git's log by lower-cased e-mail, week and path.
models::RepoStats expected_stats(const GitRepo& r, uint32_t n) {
  models::RepoStats s;
  std::map<std::string, models::Contributor> authors;
  std::vector<std::string> order;
  std::map<int64_t, uint32_t> weeks;
  std::map<std::string, uint32_t> churn;
  for (auto& c : git_log(r, n, false)) {
    if (!s.last_commit_time) s.last_commit_time = c.time;
    s.first_commit_time = c.time;
    ++s.total_commits;
    auto key = services::unicode_lower(c.email);
    if (!authors.count(key)) authors[key] = {c.name, key, 0, 0, 0, c.time, c.time};
    auto& a = authors[key];
    ++a.commit_count;
    a.first_commit = std::min(a.first_commit, c.time);
    a.last_commit = std::max(a.last_commit, c.time);
    ++weeks[c.time / 604800 * 604800];
    for (auto& [p, ins, del] : c.files) {
      a.insertions += ins;
      a.deletions += del;
      ++churn[p];
    }
  }
  for (auto& [k, a] : authors) s.authors.push_back(a);
  std::stable_sort(s.authors.begin(), s.authors.end(), [](auto& x, auto& y) {
    return x.commit_count != y.commit_count ? x.commit_count > y.commit_count : x.email < y.email;
  });
  for (auto& [w, n2] : weeks) s.timeline.push_back({w, n2});
  for (auto& [p, n2] : churn) s.file_churn.push_back({p, n2});
  std::stable_sort(s.file_churn.begin(), s.file_churn.end(),
                   [](auto& x, auto& y) { return x.change_count > y.change_count; });
  if (s.file_churn.size() > 500) s.file_churn.resize(500);
  return s;
}

// Per file: author e-mail (lower-cased) to its count, as git's log lists them.
std::map<std::string, std::map<std::string, uint32_t>> expected_ownership(const GitRepo& r,
                                                                          uint32_t n) {
  std::map<std::string, std::map<std::string, uint32_t>> out;
  for (auto& c : git_log(r, n, true))
    for (auto& [p, i, d] : c.files) ++out[p][services::unicode_lower(c.email)];
  return out;
}

std::map<std::string, std::map<std::string, uint32_t>> counts_of(
    const models::FileOwnershipReport& rep) {
  std::map<std::string, std::map<std::string, uint32_t>> out;
  for (auto& f : rep.files)
    for (auto& s : f.contributors) out[f.path][services::unicode_lower(s.email)] = s.commit_count;
  return out;
}

struct Way {
  const char* name;
  bool with_git;
};
const Way kWays[] = {{"system git", true}, {"in process", false}};
std::optional<std::string> git_of(const Way& w) {
  return w.with_git ? git_executable::cached_system_git_path() : std::nullopt;
}

TEST(RepoStats, EqualsGitsLogFoldedByTheKeys) {
  test::TempEnv env;
  HistoryFixture f;
  const std::vector<uint32_t> limits{1000, 3};
  std::map<uint32_t, models::RepoStats> stats;
  std::map<uint32_t, std::map<std::string, std::map<std::string, uint32_t>>> owners;
  for (auto n : limits) {
    stats[n] = expected_stats(f.repo, n);
    owners[n] = expected_ownership(f.repo, n);
  }
  for (bool hostile : {false, true}) {
    if (hostile) f.make_config_hostile();
    auto svc = GitService::open(f.repo.path().string());
    for (const auto& way : kWays)
      for (auto n : limits) {
        SCOPED_TRACE(std::string(way.name) + (hostile ? " hostile " : " ") + std::to_string(n));
        auto s = history::collect_repo_stats(svc->raw(), n, git_of(way));
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(*s, stats[n]);
        auto o = history::get_file_ownership(svc->raw(), n, git_of(way));
        ASSERT_TRUE(o) << o.error();
        EXPECT_EQ(counts_of(*o), owners[n]);
      }
  }
}

// Commits of many files, whose lines are counted file by file on several threads: the same
// counts as git's, with binary files, an attribute that makes a text file binary, executables,
// a symbolic link and deletions among them; and the same without any attribute file, whose
// files are compared by their contents alone.
TEST(RepoStats, CommitsOfManyFilesEqualGitsLog) {
  for (bool attributes : {true, false}) {
    SCOPED_TRACE(attributes ? "with attributes" : "without attributes");
    test::TempEnv env;
    GitRepo r;
    if (attributes) r.write_file(".gitattributes", "marked.txt binary\n");
    for (int i = 0; i < 1400; ++i)
      r.write_file("d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt",
                   std::string(static_cast<std::size_t>(i % 5), 'x') + "\n" + std::to_string(i) +
                       (i % 4 ? "\n" : ""));
    r.write_file("marked.txt", "text\nlines\n");
    r.write_file("bin.dat", std::string("a\0b\nc\n", 6));
    r.write_file("run.sh", "#!/bin/sh\necho\n");
    r.git("update-index", "--add", "--chmod=+x", "run.sh");
    ASSERT_EQ(::symlink("d0/f0.txt", (r.path() / "link").c_str()), 0);
    r.commit_all("many files");
    for (int i = 0; i < 1400; i += 2)
      r.write_file("d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt",
                   "changed " + std::to_string(i) + "\nand more\n");
    for (int i = 1; i < 1400; i += 7)
      std::filesystem::remove(r.path() / ("d" + std::to_string(i % 9)) /
                              ("f" + std::to_string(i) + ".txt"));
    r.write_file("marked.txt", "other\ntext\nnow\n");
    r.write_file("bin.dat", std::string("z\0y\n", 4));
    r.commit_all("change many");
    auto expected = expected_stats(r, 1000);
    auto svc = GitService::open(r.path().string());
    for (const auto& way : kWays) {
      SCOPED_TRACE(way.name);
      auto got = history::collect_repo_stats(svc->raw(), 1000, git_of(way));
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, expected);
    }
  }
}

// An attributes file that git has not been told of, in a folder below the top, still marks its
// files: git's log counts them as binary, and so do the statistics.
TEST(RepoStats, AnUntrackedAttributesFileInAFolderCountsAsGitCountsIt) {
  test::TempEnv env;
  GitRepo r;
  r.write_file("top.txt", "one\ntwo\n");
  r.write_file("sub/deep/x.txt", "a\nb\n");
  r.write_file("sub/y.txt", "c\n");
  r.commit_all("first");
  r.write_file("sub/deep/x.txt", "a\nB\nc\n");
  r.write_file("sub/y.txt", "C\nD\n");
  r.write_file("top.txt", "one\n");
  r.commit_all("second");
  r.write_file("sub/.gitattributes", "*.txt -diff\n");
  ASSERT_NE(r.git("log", "--numstat", "--format=", "-1").find("-\t-\tsub/y.txt"),
            std::string::npos);
  auto expected = expected_stats(r, 1000);
  auto svc = GitService::open(r.path().string());
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    auto got = history::collect_repo_stats(svc->raw(), 1000, git_of(way));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, expected);
  }
}

// A history with everything git's numstat tells apart: merges (which add nothing), renames (a
// removal and an addition), a mode change alone, submodule entries added, moved and removed,
// a folder that becomes a file, files binary by content (a NUL in the first 8000 bytes, not
// one later) and by attribute ("-diff", "binary"), a text file forced by "diff" though it
// holds a NUL, one under a named driver, no final line feed, CR line ends, moved blocks, and
// a commit of more files than one thread counts; a few authors over enough commits that
// threads share them. Every file's lines of every commit equal git's numstat, read from loose
// objects and again from a pack, and so do the statistics folded from them.
TEST(RepoStats, EveryFilesLinesEqualGitsNumstat) {
  test::TempEnv env;
  GitRepo r;
  r.use_fixed_dates();
  auto lines_of = [](int from, int to) {
    std::string t;
    for (int i = from; i < to; ++i) t += "line " + std::to_string(i) + "\n";
    return t;
  };
  r.write_file(".gitattributes",
               "*.bin -diff\nmarked.txt binary\nforced.dat diff\nnamed.c diff=cpp\n");
  r.write_file("a.txt", "one\ntwo\nthree\n");
  r.write_file("forced.dat", std::string("a\0b\nc\n", 6));
  r.write_file("marked.txt", "x\ny\n");
  r.write_file("blob.bin", "text only\n");
  r.write_file("nul_early", std::string(7999, 'a') + std::string(1, '\0') + "\nz\n");
  r.write_file("nul_late", std::string(8000, 'a') + std::string(1, '\0') + "\nz\n");
  r.write_file("named.c", "int main() {\n  return 0;\n}\n");
  r.write_file("no_eol", "first\nlast");
  r.write_file("crlf", "a\r\nb\r\nc\r\n");
  r.write_file("empty", "");
  r.write_file("script.sh", "#!/bin/sh\necho hi\n");
  r.write_file("dir/inside", "will become a file\n");
  r.write_file("big.txt", lines_of(0, 300));
  r.commit_all("root");
  // middle edits, a moved block and a final line feed gained
  r.write_file("big.txt", lines_of(0, 40) + lines_of(200, 260) + lines_of(40, 120) + "new\n" +
                              lines_of(125, 200) + lines_of(260, 300));
  r.write_file("no_eol", "first\nlast\n");
  r.write_file("crlf", "a\r\nB\r\nc\n");
  r.write_file("named.c", "int main() {\n  return 1;\n}\n");
  r.commit_all("edits");
  std::filesystem::create_directories(r.path() / "moved");
  r.git("mv", "a.txt", "moved/a.txt");
  r.git("update-index", "--chmod=+x", "script.sh");
  r.write_file("forced.dat", std::string("a\0B\nc\nd\n", 8));
  r.write_file("marked.txt", "x\nz\n");
  r.write_file("blob.bin", "other text\n");
  r.write_file("nul_early", std::string(7999, 'a') + std::string(1, '\0') + "\nzz\n");
  r.write_file("nul_late", std::string(8000, 'a') + std::string(1, '\0') + "\nzz\ny\n");
  r.write_file("empty", "now\nsomething\n");
  std::filesystem::remove_all(r.path() / "dir");
  r.write_file("dir", "a file now\n");
  r.commit_all("renames, modes, binaries");
  auto gitlink = [&](const std::string& id) {
    r.git("update-index", "--add", "--cacheinfo", "160000," + id + ",sub");
    r.git("commit", "-q", "-m", "submodule at " + id);
  };
  gitlink(std::string(40, '1'));
  gitlink(std::string(40, '2'));
  r.git("rm", "-q", "--cached", "sub");
  r.git("commit", "-q", "-m", "no submodule");
  r.checkout_new_branch("side");
  r.commit_file("side.txt", "side\n", "side one");
  r.commit_file("a_side.txt", "1\n2\n", "side two");
  r.checkout("main");
  r.commit_file("main.txt", "main\n", "main one");
  r.git("merge", "-q", "--no-ff", "-m", "merge side", "side");
  const char* people[][2] = {{"Ann", "ann@x"}, {"Bob", "Bob@X"}, {"Cy", "cy@y"}};
  for (int i = 0; i < 150; ++i) {
    r.git("config", "user.name", people[i % 3][0]);
    r.git("config", "user.email", people[i % 3][1]);
    r.commit_file("lane" + std::to_string(i % 5) + "/f" + std::to_string(i % 11),
                  lines_of(i % 7, i % 7 + i % 13) + std::to_string(i) + "\n", "small");
  }
  for (int i = 0; i < 2300; ++i) {
    std::string body = i % 300 == 0 ? std::string("bin\0ary\n", 8) : lines_of(0, i % 4);
    r.write_file("many/d" + std::to_string(i % 7) + "/f" + std::to_string(i) +
                     (i % 250 == 0 ? ".bin" : ".txt"),
                 body);
  }
  r.commit_all("many files");
  for (int i = 0; i < 2300; i += 2)
    r.write_file("many/d" + std::to_string(i % 7) + "/f" + std::to_string(i) +
                     (i % 250 == 0 ? ".bin" : ".txt"),
                 lines_of(1, 3) + "changed\n");
  for (int i = 1; i < 2300; i += 9)
    std::filesystem::remove(r.path() / ("many/d" + std::to_string(i % 7)) /
                            ("f" + std::to_string(i) + (i % 250 == 0 ? ".bin" : ".txt")));
  r.commit_all("change many");

  // git's numstat of every commit but the merges, as path -> (added, removed)
  using Counts = std::map<std::string, std::pair<uint64_t, uint64_t>>;
  std::map<std::string, Counts> theirs;
  std::vector<std::array<std::string, 3>> commits;  // id, tree, first parent's tree
  {
    std::string current;
    for (auto& line : test::split_fields(r.git("log", "--no-merges", "--no-renames", "--numstat",
                                  "--format=C %H %T %P"),
                            '\n')) {
      if (line.empty()) continue;
      if (line.rfind("C ", 0) == 0) {
        auto f = test::split_fields(line.substr(2), ' ');
        current = f.at(0);
        commits.push_back({f[0], f.at(1), f.size() > 2 ? r.rev_parse(f[2] + "^{tree}") : ""});
        theirs[current];
        continue;
      }
      auto cols = test::split_fields(line, '\t');
      auto& c = theirs[current][cols.at(2)];
      c.first += cols[0] == "-" ? 0 : std::stoull(cols[0]);
      c.second += cols[1] == "-" ? 0 : std::stoull(cols[1]);
    }
  }
  ASSERT_GT(commits.size(), 150u);
  auto raw = [](const std::string& hex) {
    services::RawOid id;
    for (std::size_t i = 0; i < 20; ++i)
      id.b[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return id;
  };
  const auto expected = expected_stats(r, 1000);
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "loose");
    if (packed) r.git("repack", "-adq");
    const std::string objects = (r.path() / ".git" / "objects").string() + "/";
    services::ensure_libgit2();
    history::ThreadObjects source(services::PackSet::cached(objects), (r.path() / ".git").string());
    history::TreeNumstat numstat(source, true);
    for (const auto& [id, tree, parent_tree] : commits) {
      SCOPED_TRACE(id);
      std::vector<history::FilePair> files;
      std::vector<history::FileLines> lines;
      const auto new_tree = raw(tree);
      const auto old_tree = parent_tree.empty() ? services::RawOid{} : raw(parent_tree);
      ASSERT_TRUE(numstat.changed_files(parent_tree.empty() ? nullptr : old_tree.b.data(),
                                        new_tree.b.data(), files));
      ASSERT_TRUE(history::count_lines(numstat, files, lines));
      Counts ours;
      for (std::size_t k = 0; k < files.size(); ++k) {
        auto& c = ours[files[k].path];
        c.first += lines[k].added;
        c.second += lines[k].removed;
      }
      EXPECT_EQ(ours, theirs[id]);
    }
    auto svc = GitService::open(r.path().string());
    for (const auto& way : kWays) {
      SCOPED_TRACE(way.name);
      auto got = history::collect_repo_stats(svc->raw(), 1000, git_of(way));
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, expected);
    }
  }
}

// Enough commits that the reads share them out over threads: the fold still follows the walk.
TEST(RepoStats, LongHistoryEqualsGitsLog) {
  test::TempEnv env;
  test::LongHistory h;
  auto svc = GitService::open(h.repo.path().string());
  for (uint32_t n : {2000u, 333u, 1u}) {
    const auto stats = expected_stats(h.repo, n);
    const auto owners = expected_ownership(h.repo, n);
    for (const auto& way : kWays) {
      SCOPED_TRACE(std::string(way.name) + " " + std::to_string(n));
      auto s = history::collect_repo_stats(svc->raw(), n, git_of(way));
      ASSERT_TRUE(s) << s.error();
      EXPECT_EQ(*s, stats);
      auto o = history::get_file_ownership(svc->raw(), n, git_of(way));
      ASSERT_TRUE(o) << o.error();
      EXPECT_EQ(counts_of(*o), owners);
    }
  }
}

// One small repository per case, and what must hold of it.
struct EdgeCase {
  const char* name;
  std::function<void(GitRepo&)> build;
  std::function<void(const models::RepoStats*, const models::FileOwnershipReport*,
                     const std::string& stats_error, const std::string& ownership_error)>
      check;
  uint32_t limit = 1000;
};

void commit_as(GitRepo& r, const char* name, const char* email, const char* file,
               const std::string& content) {
  r.git("config", "user.name", name);
  r.git("config", "user.email", email);
  r.commit_file(file, content, std::string("change ") + file);
}

TEST(RepoStats, EdgeCases) {
  const std::vector<EdgeCase> cases{
      {"weeks at 604799 and 604800",
       [](GitRepo& r) {
         // git reads a bare small number as no date: "@" marks it as seconds
         for (int64_t t : {604799, 604800}) {
           r.write_file("a", std::to_string(t));
           r.git("add", "a");
           platform::ProcessOptions at;
           const std::string date = "@" + std::to_string(t) + " +0000";
           at.set("GIT_AUTHOR_DATE", date).set("GIT_COMMITTER_DATE", date);
           ASSERT_TRUE(r.run({"commit", "-q", "-m", "at " + std::to_string(t)}, at).success());
         }
       },
       [](auto* s, auto*, auto&, auto&) {
         ASSERT_TRUE(s);
         EXPECT_EQ(s->timeline, (std::vector<models::WeeklyCommitCount>{{0, 1}, {604800, 1}}));
         EXPECT_EQ(s->first_commit_time, 604799);
         EXPECT_EQ(s->last_commit_time, 604800);
       }},
      {"e-mails differing in case are one contributor, named as the newer commit",
       [](GitRepo& r) {
         r.use_fixed_dates();
         commit_as(r, "Ann Old", "Ann@Example.COM", "a", "1\n");
         commit_as(r, "Ann New", "ann@example.com", "a", "2\n");
       },
       [](auto* s, auto* o, auto&, auto&) {
         ASSERT_TRUE(s && o);
         ASSERT_EQ(s->authors.size(), 1u);
         EXPECT_EQ(s->authors[0].name, "Ann New");
         EXPECT_EQ(s->authors[0].email, "ann@example.com");
         EXPECT_EQ(o->total_authors, 1u);
         ASSERT_EQ(o->files.at(0).contributors.size(), 1u);
         EXPECT_EQ(o->files[0].contributors[0].email, "ann@example.com");
       }},
      {"a merge counts for its author and week, not for lines, files or ownership",
       [](GitRepo& r) {
         r.use_fixed_dates();
         r.commit_file("a", "1\n", "one");
         r.checkout_new_branch("side");
         r.commit_file("b", "1\n2\n", "side");
         r.checkout("main");
         r.commit_file("c", "1\n", "main");
         r.git("merge", "--no-ff", "--no-commit", "side");
         r.commit_all("merge");
       },
       [](auto* s, auto* o, auto&, auto&) {
         ASSERT_TRUE(s && o);
         EXPECT_EQ(s->total_commits, 4u);
         EXPECT_EQ(s->authors.at(0).commit_count, 4u);
         EXPECT_EQ(s->authors[0].insertions, 4u);
         EXPECT_EQ(s->file_churn.size(), 3u);
         EXPECT_EQ(o->commits_analyzed, 3u);
       }},
      {"600 changed paths keep the 500 most changed",
       [](GitRepo& r) {
         r.use_fixed_dates();
         for (int i = 0; i < 600; ++i) r.write_file("f" + std::to_string(1000 + i), "x\n");
         r.commit_all("many");
         for (int i = 0; i < 500; ++i) r.write_file("f" + std::to_string(1000 + i), "y\n");
         r.commit_all("most again");
       },
       [](auto* s, auto*, auto&, auto&) {
         ASSERT_TRUE(s);
         ASSERT_EQ(s->file_churn.size(), 500u);
         for (auto& c : s->file_churn) EXPECT_EQ(c.change_count, 2u) << c.path;
       }},
      {"a third of a file's commits is written 33.333336 and counts for the bus factor",
       [](GitRepo& r) {
         r.use_fixed_dates();
         commit_as(r, "A", "a@x", "f", "1\n");
         commit_as(r, "B", "b@x", "f", "2\n");
         commit_as(r, "C", "c@x", "f", "3\n");
       },
       [](auto*, auto* o, auto&, auto&) {
         ASSERT_TRUE(o);
         auto text = json::to_json(*o);
         EXPECT_NE(text.find("\"percentage\":33.333336"), std::string::npos) << text;
         EXPECT_EQ(o->files.at(0).bus_factor, 3u);
         EXPECT_FALSE(o->files[0].is_bus_risk);
       }},
      {"four of five commits by one author: 80 and 20, a bus risk",
       [](GitRepo& r) {
         r.use_fixed_dates();
         for (int i = 0; i < 4; ++i) commit_as(r, "A", "a@x", "f", std::to_string(i) + "\n");
         commit_as(r, "B", "b@x", "f", "b\n");
       },
       [](auto*, auto* o, auto&, auto&) {
         ASSERT_TRUE(o);
         auto& f = o->files.at(0);
         EXPECT_EQ(f.contributors.at(0).percentage, 80.0f);
         EXPECT_EQ(f.contributors.at(1).percentage, 20.0f);
         EXPECT_EQ(f.bus_factor, 1u);
         EXPECT_TRUE(f.is_bus_risk);
         EXPECT_EQ(o->bus_risk_count, 1u);
       }},
      {"maxCommits 0 reads nothing", [](GitRepo& r) { r.commit_file("a", "1\n", "one"); },
       [](auto* s, auto* o, auto&, auto&) {
         ASSERT_TRUE(s && o);
         EXPECT_EQ(*s, models::RepoStats{});
         EXPECT_EQ(*o, models::FileOwnershipReport{});
       },
       0},
      {"an unborn HEAD is libgit2's error", [](GitRepo&) {},
       [](auto* s, auto* o, auto& se, auto& oe) {
         EXPECT_FALSE(s);
         EXPECT_FALSE(o);
         EXPECT_NE(se.find("reference 'refs/heads/main' not found"), std::string::npos) << se;
         EXPECT_EQ(se, oe);
       }},
  };
  for (const auto& c : cases) {
    test::TempEnv env;
    GitRepo r;
    c.build(r);
    auto svc = GitService::open(r.path().string());
    for (const auto& way : kWays) {
      SCOPED_TRACE(std::string(c.name) + ", " + way.name);
      auto s = history::collect_repo_stats(svc->raw(), c.limit, git_of(way));
      auto o = history::get_file_ownership(svc->raw(), c.limit, git_of(way));
      c.check(s ? &*s : nullptr, o ? &*o : nullptr, s ? "" : s.error(), o ? "" : o.error());
    }
  }
}

}  // namespace
}  // namespace sarovel
