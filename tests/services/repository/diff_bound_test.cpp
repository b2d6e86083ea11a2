// The bound on one file's diff reply, at its edge, on every way a file's diff is read: the work
// tree against the index (a tracked and an untracked file), the index against HEAD, a commit
// against its parent and one commit against another.
#include <gtest/gtest.h>

#include <functional>

#include "services/repository/git_diff.h"
#include "services/repository/working_tree_fixture.h"

namespace sarovel {
namespace {

using services::GitService;
using services::kDiffBound;
using test::wt::Repo;

GitService open(const Repo& r) {
  auto s = GitService::open(r.dir());
  if (!s) throw std::runtime_error(s.error());
  return std::move(*s);
}

std::string short_lines(uint64_t n) {
  std::string s;
  s.reserve(n * 2);
  for (uint64_t i = 0; i < n; ++i) s += "x\n";
  return s;
}

// `bytes` bytes in lines of 1 MiB, so that the byte edge is reached far below the line edge.
std::string long_lines(uint64_t bytes) {
  std::string s(bytes, 'a');
  for (uint64_t i = (uint64_t{1} << 20) - 1; i < bytes; i += uint64_t{1} << 20) s[i] = '\n';
  return s;
}

size_t line_total(const models::FileDiff& d) {
  size_t n = 0;
  for (const auto& h : d.hunks) n += h.lines.size();
  return n;
}

struct Edge {
  const char* file;
  std::string content;
  bool too_large;
  uint32_t lines;
};

std::vector<Edge> edges() {
  return {
      {"at_lines.txt", short_lines(kDiffBound.lines), false, kDiffBound.lines},
      {"over_lines.txt", short_lines(kDiffBound.lines + 1), true, kDiffBound.lines + 1},
      {"at_bytes.txt", long_lines(kDiffBound.bytes), false, 32},
      {"over_bytes.txt", long_lines(kDiffBound.bytes + 1), true, 33},
  };
}

// `counted`: whether the new side's lines are known.
void expect_edge(const Result<models::FileDiff>& d, const Edge& e, const std::string& where,
                 bool counted = true) {
  ASSERT_TRUE(d.ok()) << where << " " << e.file << ": " << d.error();
  EXPECT_EQ(d->too_large, e.too_large) << where << " " << e.file;
  if (e.too_large) {
    EXPECT_TRUE(d->hunks.empty()) << where << " " << e.file;
    EXPECT_EQ(d->additions, 0u) << where << " " << e.file;
    EXPECT_EQ(d->old_line_count, std::optional<uint32_t>(0)) << where << " " << e.file;
    EXPECT_EQ(d->new_line_count, counted ? std::optional<uint32_t>(e.lines) : std::nullopt)
        << where << " " << e.file;
  } else {
    EXPECT_EQ(d->additions, e.lines) << where << " " << e.file;
    EXPECT_EQ(line_total(*d), e.lines) << where << " " << e.file;
    EXPECT_EQ(d->old_line_count, std::nullopt) << where << " " << e.file;
    std::string joined;
    for (const auto& h : d->hunks)
      for (const auto& l : h.lines) joined += l.content + "\n";
    EXPECT_EQ(joined.size(), e.content.size()) << where << " " << e.file;
  }
}

// Each file starts empty in the first commit and gets its content in the second, so that every
// diff of it holds exactly its lines, all added.
TEST(DiffBound, EveryFileDiffShowsUpToTheBoundAndAnswersTooLargePastIt) {
  Repo r;
  auto cases = edges();
  for (const auto& e : cases) r.write(e.file, "");
  r.git({"add", "-A"});
  r.git({"commit", "-q", "-m", "empty"});
  auto first = r.head();
  for (const auto& e : cases) r.write(e.file, e.content);
  r.git({"add", "-A"});
  r.git({"commit", "-q", "-m", "filled"});
  auto second = r.head();

  {
    auto s = open(r);
    for (const auto& e : cases) {
      // a blob past the byte bound is never read, so its lines are not counted
      bool read = std::string(e.file) != "over_bytes.txt";
      expect_edge(services::get_file_diff(s, second, e.file, false), e, "commit", read);
      expect_edge(services::get_file_diff_between_commits(s, first, second, e.file, false), e,
                  "range", read);
    }
  }

  r.git({"reset", "-q", "--soft", first});
  {
    auto s = open(r);
    for (const auto& e : cases)
      expect_edge(services::get_line_staging_diff(s, e.file, true, false), e, "staged",
                  std::string(e.file) != "over_bytes.txt");
  }

  r.git({"reset", "-q", "--mixed", first});
  {
    auto s = open(r);
    for (const auto& e : cases)
      expect_edge(services::get_line_staging_diff(s, e.file, false, false), e, "unstaged");
  }

  // Untracked: read from the work tree alone.
  for (const auto& e : cases) r.git({"rm", "-q", "--cached", "--", e.file});
  {
    auto s = open(r);
    for (const auto& e : cases) {
      auto d = services::get_line_staging_diff(s, e.file, false, false);
      expect_edge(d, e, "untracked");
      if (d) {
        EXPECT_EQ(d->status, models::ChangeKind::Added) << e.file;
      }
    }
  }
}

std::string tagged_lines(uint64_t n, const std::string& tag) {
  std::string s;
  for (uint64_t i = 1; i <= n; ++i) s += tag + std::to_string(i) + "\n";
  return s;
}

std::string replace_line(std::string text, uint64_t line, const std::string& with) {
  size_t pos = 0;
  for (uint64_t i = 1; i < line; ++i) pos = text.find('\n', pos) + 1;
  return text.replace(pos, text.find('\n', pos) - pos, with);
}

// The bound is on the lines of each side: one side past it is enough, however small the change,
// since libgit2 keeps a record of every line of both sides while it diffs.
TEST(DiffBound, TheLineBoundIsOnEachSide) {
  const uint32_t n = kDiffBound.lines;
  std::string longer = tagged_lines(n + 10, "l");
  struct Case {
    const char* name;
    std::string old_text, new_text;
    bool too_large;
    uint32_t old_lines, new_lines;
  };
  std::vector<Case> cases = {
      {"rewrite at the bound", tagged_lines(n, "old "), tagged_lines(n, "new "), false, n, n},
      {"removal past the bound", tagged_lines(n + 1, "l"), "", true, n + 1, 0},
      {"small change of a longer file", longer, replace_line(longer, 1, "first"), true, n + 10,
       n + 10},
      {"shrunk to the bound", longer, tagged_lines(n, "l"), true, n + 10, n},
  };
  for (const auto& c : cases) {
    Repo r;
    r.commit_file("f.txt", c.old_text);
    r.write("f.txt", c.new_text);
    auto s = open(r);
    auto d = services::get_line_staging_diff(s, "f.txt", false, false);
    ASSERT_TRUE(d.ok()) << c.name << ": " << d.error();
    EXPECT_EQ(d->too_large, c.too_large) << c.name;
    EXPECT_EQ(d->hunks.empty(), c.too_large) << c.name;
    if (c.too_large) {
      EXPECT_EQ(d->old_line_count, std::optional<uint32_t>(c.old_lines)) << c.name;
      EXPECT_EQ(d->new_line_count, std::optional<uint32_t>(c.new_lines)) << c.name;
    } else {
      EXPECT_EQ(d->deletions, c.old_lines) << c.name;
      EXPECT_EQ(d->additions, c.new_lines) << c.name;
    }
  }
}

// A file past the bound shows no hunks to pick, so a hunk or line operation on it is refused and
// the index and the work tree stay as they were.
TEST(DiffBound, HunkAndLineOperationsRefuseAFilePastTheBound) {
  Repo r;
  r.commit_file("big.txt", "");
  std::string big = short_lines(kDiffBound.lines + 1);
  r.write("big.txt", big);
  auto s = open(r);
  std::vector<std::pair<std::string, std::function<Status()>>> ops = {
      {"stage_hunk", [&] { return services::stage_hunk(s, "big.txt", 0); }},
      {"discard_hunk", [&] { return services::discard_hunk(s, "big.txt", 0); }},
      {"stage_lines",
       [&] {
         return services::stage_lines(s, "big.txt", {{services::LinePick::Side::New, 1}}, false);
       }},
      {"discard_lines",
       [&] {
         return services::discard_lines(s, "big.txt", {{services::LinePick::Side::New, 1}});
       }},
  };
  for (auto& [name, op] : ops) {
    auto st = op();
    ASSERT_FALSE(st.ok()) << name;
    EXPECT_NE(st.error().find("too large"), std::string::npos) << name << ": " << st.error();
  }
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(r.read("big.txt"), big);

  r.git({"add", "big.txt"});
  auto un = services::unstage_hunk(s, "big.txt", 0);
  ASSERT_FALSE(un.ok());
  EXPECT_NE(un.error().find("too large"), std::string::npos) << un.error();
  auto unl = services::stage_lines(s, "big.txt", {{services::LinePick::Side::New, 1}}, true);
  ASSERT_FALSE(unl.ok());
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "big.txt\n");
}

}  // namespace
}  // namespace sarovel
