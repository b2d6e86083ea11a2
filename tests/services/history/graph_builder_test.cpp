/*
 * Builds the commit graph of small repositories made on the spot and holds it to two references:
 * libgit2's own walk laid out by the same service, and the order `git log` prints. Most tests make
 * commits with chosen parents and times, either one at a time through `History` or in bulk through
 * fast-import, and then call `build`, which runs the index-driven builder and the walk on a newly
 * opened handle and expects equal graphs. The index that `CommitIndex` keeps lives on between
 * these calls. Tests therefore drop it with `forget_all` when a build has to start from what is on
 * disk, and leave it when the build should extend what was already read.
 */
#include "services/history/graph_builder.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "services/history/commit_index.h"
#include "services/repository/git_service.h"
#include "support/commit_graph_file.h"
#include "support/git_repo.h"
#include "support/temp_dir.h"

namespace sarovel {
namespace {

using models::CommitGraph;
using services::build_commit_graph;
using services::build_commit_graph_revwalk;
using test::GitRepo;

// The id git gives a tree with no entries. All commits made through `History` use it, so they
// differ only in message, parents and times.
const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// Commits with exact parents and committer times, so the walk order is known in advance.
struct History {
  GitRepo repo;
  std::map<std::string, std::string> ids;  // name -> commit id

  // Writes the empty tree as a real object, so that the commits made below name a tree the
  // repository holds.
  History() { repo.git("hash-object", "-t", "tree", "-w", "/dev/null"); }

  // Makes a commit object without moving any reference, so the commit stays out of the graph until
  // `branch` or a child on a branch reaches it. Parents must exist already and keep the order
  // given, which decides the first parent. Using a name twice leaves only the later id in `ids`.
  std::string commit(const std::string& name, std::vector<std::string> parents, int64_t time) {
    std::vector<std::string> args{"commit-tree", kEmptyTree, "-m", name};
    for (const auto& p : parents) {
      args.push_back("-p");
      // A string that is no known name goes to git as it is, so callers may also pass full commit
      // ids, as the generated history does with its `heads`.
      args.push_back(ids.count(p) ? ids[p] : p);
    }
    platform::ProcessOptions o;
    // The `@` makes git read the number as seconds since the epoch. Small values such as 100 would
    // not be taken for a timestamp without it.
    std::string date = "@" + std::to_string(time) + " +0000";
    o.set_env = {{"GIT_COMMITTER_DATE", date}, {"GIT_AUTHOR_DATE", date}};
    auto r = repo.run(args, o);
    if (r.exit_code != 0) throw std::runtime_error(r.err);
    // Keeps the 40 hex digits and drops the newline git prints after them.
    std::string id = r.out.substr(0, 40);
    ids[name] = id;
    return id;
  }
  void branch(const std::string& ref, const std::string& name) { repo.git("update-ref", ref, ids.at(name)); }
};

// Owns a libgit2 handle for one scope. The library has to be initialised before the open, and a
// failed open throws, so a constructed object holds a usable handle.
struct Repo {
  git_repository* r = nullptr;
  explicit Repo(const std::filesystem::path& p) {
    services::ensure_libgit2();
    if (git_repository_open(&r, p.c_str()) < 0) throw std::runtime_error("open failed");
  }
  ~Repo() { git_repository_free(r); }
};

// Returns the index-driven graph after expecting it to equal the library's walk at the same limit,
// so a bare `build(...)` call in a test is a check in itself. Each call opens the repository anew
// and so sees the references as they are at that moment.
CommitGraph build(const GitRepo& g, uint32_t limit = 500) {
  Repo repo(g.path());
  auto fast = build_commit_graph(repo.r, limit);
  auto slow = build_commit_graph_revwalk(repo.r, limit);
  EXPECT_TRUE(fast.ok()) << fast.error();
  EXPECT_TRUE(slow.ok()) << slow.error();
  // The index-driven build must be exactly libgit2's walk laid out.
  EXPECT_TRUE(*fast == *slow) << json::to_json(*fast) << "\n" << json::to_json(*slow);
  return *fast;
}

std::vector<std::string> row_names(const CommitGraph& g, const History& h) {
  std::map<std::string, std::string> by_id;
  for (const auto& [n, id] : h.ids) by_id[id] = n;
  std::vector<std::string> out;
  for (const auto& n : g.nodes) out.push_back(by_id[n.oid]);
  return out;
}

// Writes a graph as one line: each row's name and lane, then each edge as from, to, from lane, to
// lane and colour, then the lane count. `MF01#7AA2F7` is an edge from M in lane 0 to F in lane 1.
// In the expected strings an edge has the colour of the lane it leaves, and the lane count is the
// highest lane used plus two.
std::string layout(const CommitGraph& g, const History& h) {
  std::map<std::string, std::string> by_id;
  for (const auto& [n, id] : h.ids) by_id[id] = n;
  std::ostringstream s;
  for (const auto& n : g.nodes) s << by_id[n.oid] << n.lane << ' ';
  s << "|";
  for (const auto& e : g.edges) s << ' ' << by_id[e.from_oid] << by_id[e.to_oid] << e.from_lane << e.to_lane << e.color;
  s << " | " << g.lane_count;
  return s.str();
}

TEST(GraphBuilder, LaneLayoutsWorkedOutByHand) {
  struct Case {
    const char* title;
    std::function<void(History&)> make;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"linear",
       [](History& h) {
         h.commit("A", {}, 100);
         h.commit("B", {"A"}, 200);
         h.commit("C", {"B"}, 300);
         h.branch("refs/heads/main", "C");
       },
       "C0 B0 A0 | CB00#7AA2F7 BA00#7AA2F7 | 2"},
      {"merge",
       [](History& h) {
         // M's first parent B keeps lane 0 and F opens lane 1. F is newer than B, so its row comes
         // first and A, which has no lane yet, inherits lane 1. B then joins A there, which gives
         // `BA01` and not a straight line.
         h.commit("A", {}, 100);
         h.commit("B", {"A"}, 200);
         h.commit("F", {"A"}, 300);
         h.commit("M", {"B", "F"}, 400);
         h.branch("refs/heads/main", "M");
       },
       "M0 F1 B0 A1 | MB00#7AA2F7 MF01#7AA2F7 FA11#9ECE6A BA01#7AA2F7 | 3"},
      {"two tips with a common parent",
       [](History& h) {
         // No commit joins the two tips. F is newer, takes lane 0 and hands it to A; B has to open
         // lane 1 and its edge runs back to lane 0.
         h.commit("A", {}, 100);
         h.commit("B", {"A"}, 200);
         h.commit("F", {"A"}, 300);
         h.branch("refs/heads/b", "B");
         h.branch("refs/heads/f", "F");
       },
       "F0 B1 A0 | FA00#7AA2F7 BA10#9ECE6A | 3"},
      {"octopus",
       [](History& h) {
         // A is M's first parent and holds lane 0 although it is the oldest. X, Y and Z get lanes
         // 1 to 3 in parent order, and their edges all return to lane 0.
         h.commit("A", {}, 100);
         h.commit("Z", {"A"}, 200);
         h.commit("Y", {"A"}, 300);
         h.commit("X", {"A"}, 400);
         h.commit("M", {"A", "X", "Y", "Z"}, 500);
         h.branch("refs/heads/main", "M");
       },
       "M0 X1 Y2 Z3 A0 | MA00#7AA2F7 MX01#7AA2F7 MY02#7AA2F7 MZ03#7AA2F7 XA10#9ECE6A YA20#F7768E ZA30#E0AF68 | "
       "5"},
      {"a lane freed and reused",
       [](History& h) {
         // B's lane 1 ends when its parent A turns out to be waiting in lane 0 already. G, a tip
         // that appears later, takes the free lane 1 again instead of opening lane 2, so the count
         // stays 3.
         h.commit("R", {}, 10);
         h.commit("A", {"R"}, 20);
         h.commit("G", {"R"}, 15);
         h.commit("B", {"A"}, 30);
         h.commit("F", {"A"}, 40);
         h.branch("refs/heads/b", "B");
         h.branch("refs/heads/f", "F");
         h.branch("refs/heads/g", "G");
       },
       "F0 B1 A0 G1 R0 | FA00#7AA2F7 BA10#9ECE6A AR00#7AA2F7 GR10#9ECE6A | 3"},
      {"orphan branch beside main",
       [](History& h) {
         // Lane 0 is held for A while O is drawn, so O goes to lane 1 even though B and O are
         // unrelated. O has no parent and therefore adds no edge.
         h.commit("A", {}, 100);
         h.commit("B", {"A"}, 300);
         h.commit("O", {}, 200);
         h.branch("refs/heads/main", "B");
         h.branch("refs/heads/orphan", "O");
       },
       "B0 O1 A0 | BA00#7AA2F7 | 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    History h;
    c.make(h);
    auto g = build(h.repo);
    EXPECT_EQ(layout(g, h), c.expected);
    for (size_t i = 0; i < g.nodes.size(); ++i) {
      // Positions follow from lane and row alone: Z of the octopus, in lane 3 and row 3, lies at x
      // = 3 * 30 + 20 = 110 and y = 3 * 50 + 30 = 180.
      EXPECT_DOUBLE_EQ(g.nodes[i].x, g.nodes[i].lane * 30.0 + 20.0);
      EXPECT_DOUBLE_EQ(g.nodes[i].y, i * 50.0 + 30.0);
    }
    EXPECT_EQ(g.total_commits, g.nodes.size());
  }
}

TEST(GraphBuilder, CrissCrossAndEndingBranchesMatchTheLibraryWalk) {
  History h;
  h.commit("A", {}, 100);
  h.commit("B", {"A"}, 200);
  h.commit("C", {"A"}, 210);
  h.commit("D", {"B", "C"}, 300);
  h.commit("E", {"C", "B"}, 310);
  h.commit("F", {"D", "E"}, 400);
  h.commit("G", {"E", "D"}, 410);
  h.commit("H", {"B"}, 250);  // a branch that ends
  h.branch("refs/heads/main", "F");
  h.branch("refs/heads/other", "G");
  h.branch("refs/heads/short", "H");
  auto g = build(h.repo);
  // The times are all different and rise from parent to child, so the rows are simply newest
  // first. H at 250 falls between D at 300 and C at 210.
  EXPECT_EQ(row_names(g, h), (std::vector<std::string>{"G", "F", "E", "D", "H", "C", "B", "A"}));
  // One edge for each parent link: two each for D, E, F and G, and one each for B, C and H.
  EXPECT_EQ(g.edges.size(), 11u);
}

TEST(GraphBuilder, EqualTimesFollowTheLibraryOrder) {
  // Every commit at the same second: only the queue's tie-breaking orders them.
  History h;
  h.commit("R", {}, 500);
  for (int b = 0; b < 6; ++b) {
    std::string prev = "R";
    for (int i = 0; i < 4; ++i) {
      std::string name = "c" + std::to_string(b) + "_" + std::to_string(i);
      std::vector<std::string> parents{prev};
      // From the second branch on, the third commit also merges the previous branch's second one,
      // so the tied commits are bound by more than six separate chains.
      if (i == 2 && b > 0) parents.push_back("c" + std::to_string(b - 1) + "_1");
      h.commit(name, parents, 500);
      prev = name;
    }
    h.branch("refs/heads/b" + std::to_string(b), prev);
  }
  // A tip in the middle of the history: `c2_1` is a starting point of the walk and also a parent
  // of `c2_2` and `c3_2`, so it must wait for both children.
  h.repo.git("update-ref", "refs/remotes/origin/x", h.ids["c2_1"]);
  build(h.repo);
  // Without this the next build could answer from the index already in memory, and the
  // commit-graph file written below would go untested.
  services::CommitIndex::forget_all();
  h.repo.git("commit-graph", "write", "--reachable");
  build(h.repo);
  // Cuts the 25 commits in the midst of the ties, where a wrong tie-break changes which commits
  // are shown and not just their order.
  build(h.repo, 7);
}

TEST(GraphBuilder, RowOrderMatchesGitLogOnAGeneratedHistory) {
  History h;
  // Distinct times; merges between three lines of work, some branches ending early.
  int64_t t = 1000;
  std::vector<std::string> heads{h.commit("root", {}, t)};
  heads.push_back(heads[0]);
  heads.push_back(heads[0]);
  for (int i = 0; i < 240; ++i) {
    size_t line = (i * 7) % 3;
    std::vector<std::string> parents{heads[line]};
    if (i % 11 == 5) parents.push_back(heads[(line + 1) % 3]);
    // Adds 17 to 45 seconds, so no two commits share a time and git and libgit2 have no ties to
    // break differently.
    t += 17 + (i * 13) % 29;
    heads[line] = h.commit("n" + std::to_string(i), parents, t);
    if (i % 40 == 39) h.branch("refs/heads/keep" + std::to_string(i), "n" + std::to_string(i));
  }
  h.branch("refs/heads/main", h.ids.count("n239") ? "n239" : "root");
  h.repo.git("update-ref", "refs/heads/l1", heads[1]);
  h.repo.git("update-ref", "refs/remotes/origin/l2", heads[2]);
  auto check = [&] {
    auto g = build(h.repo, 100000);
    // Of the two order options the last one counts: children before parents, otherwise by commit
    // date. The parents are printed too, but only the first 40 characters of a line are compared.
    std::string log = h.repo.git("log", "--topo-order", "--date-order", "--parents", "--format=%H %P", "--branches",
                                 "--remotes");
    std::istringstream lines(log);
    std::string line;
    size_t row = 0;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      // Stops this check before `nodes[row]` would read past the end. The count after the loop
      // catches the opposite case, a graph with more rows than git prints.
      ASSERT_LT(row, g.nodes.size());
      EXPECT_EQ(line.substr(0, 40), g.nodes[row].oid) << "row " << row;
      ++row;
    }
    EXPECT_EQ(row, g.nodes.size());
  };
  check();
  services::CommitIndex::forget_all();
  h.repo.git("commit-graph", "write", "--reachable", "--split");
  check();
  t += 100;
  // The index is kept this time and has to grow. `late` sits on n237, which no reference reached
  // before, so extending the index means following parents back to known commits and not just
  // adding the tips.
  h.commit("late", {heads[0]}, t);
  h.branch("refs/heads/l0", "late");
  check();
}

// The commit-graph file's corrected commit dates, rewritten: each commit's date offset (GDA2)
// set by `offset_of(position)`, with the file's checksum made right again.
void rewrite_date_offsets(GitRepo& r, const std::function<uint32_t(uint32_t)>& offset_of) {
  test::CommitGraphFile file(r);
  const size_t gda2 = file.chunk("GDA2");
  // A fatal assertion leaves only this function, so the caller has to ask `HasFatalFailure` before
  // it goes on.
  ASSERT_TRUE(gda2 && file.chunk("OIDF")) << "git wrote no corrected commit dates";
  // The chunk holds one 4-byte big-endian number per commit, in the file's commit order. A
  // commit's corrected date is its committer date plus this offset.
  for (uint32_t i = 0, n = file.commits(); i < n; ++i) file.put_be32(gda2 + i * 4, offset_of(i));
  file.save();
}

// The first rows of histories whose shape makes a walk bounded by generations go deep: a
// branch of few commits with its own root and the newest date (as git's "todo" branch), topics
// forked from old commits, commits that the commit-graph file holds but no branch reaches any
// more (a deleted branch, a branch reset back), with the file's corrected dates, with
// topological levels only, and with dates that do not rise from parent to child. Each page
// equals libgit2's walk and `git log`'s order.
TEST(GraphBuilder, FirstRowsOfDeepHistoriesMatchGit) {
  History h;
  int64_t t = 1000000;
  std::string prev = h.commit("m0", {}, t);
  for (int i = 1; i < 300; ++i) {
    t += 60;
    std::vector<std::string> parents{prev};
    // a topic that fixes a commit from long ago, merged now
    if (i % 50 == 0) {
      // Step 50 merges a fix made on m5 and step 250 one made on m25. The fix is dated 30 seconds
      // before its merge, so its row is near the top while its parent is far down.
      std::string base = "m" + std::to_string(i / 10);
      h.commit("fix" + std::to_string(i), {base}, t - 30);
      parents.push_back("fix" + std::to_string(i));
    }
    prev = h.commit("m" + std::to_string(i), parents, t);
  }
  h.branch("refs/heads/main", "m299");
  h.commit("todo0", {}, t + 500);
  h.commit("todo1", {"todo0"}, t + 1000);
  h.branch("refs/remotes/origin/todo", "todo1");
  h.commit("old_topic", {"m20"}, t + 20);
  h.branch("refs/heads/old", "old_topic");
  // branches the commit-graph file will hold and that go before the reads
  h.commit("gone0", {"m100"}, t + 40);
  h.commit("gone1", {"gone0"}, t + 50);
  h.branch("refs/heads/gone", "gone1");
  h.branch("refs/heads/reset", "m290");
  h.commit("reset_tip", {"m290"}, t + 45);
  h.branch("refs/heads/reset", "reset_tip");

  struct Case {
    const char* name;
    std::function<void(GitRepo&)> graph_file;
  };
  const std::vector<Case> cases = {
      {"corrected commit dates", [](GitRepo& r) { r.git("commit-graph", "write", "--reachable"); }},
      {"topological levels only",
       [](GitRepo& r) { r.git("-c", "commitGraph.generationVersion=1", "commit-graph", "write", "--reachable"); }},
      {"dates that fall from parent to child",
       [](GitRepo& r) {
         r.git("commit-graph", "write", "--reachable");
         // Offsets jump about between 0 and 99999 while main's commits are 60 seconds apart, so a
         // parent's corrected date can exceed its child's. Bounds that trust the file's dates
         // would then give wrong rows.
         rewrite_date_offsets(r, [](uint32_t i) { return (i * 7919u) % 100000u; });
       }},
      {"dates past the overflow list",
       [](GitRepo& r) {
         r.git("commit-graph", "write", "--reachable");
         // In this chunk a set top bit means that the other bits are an index into the list of
         // large offsets. A third of the commits get index `i` there, though offsets as small as
         // this history's need no such list.
         rewrite_date_offsets(r, [](uint32_t i) { return i % 3 == 0 ? 0x80000000u + i : 0u; });
       }},
      {"a split file", [](GitRepo& r) { r.git("commit-graph", "write", "--reachable", "--split"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts both branches back, since the previous case removed one and moved the other. The file
    // written next must hold gone0, gone1 and reset_tip, which are made unreachable again right
    // after it.
    h.branch("refs/heads/gone", "gone1");
    h.branch("refs/heads/reset", "reset_tip");
    // Clears the single file and the split chain, so that no case reads the file an earlier one
    // left.
    std::filesystem::remove(h.repo.path() / ".git" / "objects" / "info" / "commit-graph");
    std::filesystem::remove_all(h.repo.path() / ".git" / "objects" / "info" / "commit-graphs");
    c.graph_file(h.repo);
    if (::testing::Test::HasFatalFailure()) return;
    h.repo.git("update-ref", "-d", "refs/heads/gone");
    h.repo.git("update-ref", "refs/heads/reset", h.ids["m290"]);
    // git's order read from the objects, since git refuses some of these files
    std::string log = h.repo.git("-c", "core.commitGraph=false", "log", "--topo-order", "--date-order", "--format=%H",
                                 "--branches", "--remotes", "HEAD");
    std::vector<std::string> expected;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) expected.push_back(line);
    for (uint32_t limit : {1u, 3u, 40u, 200u, 100000u}) {
      SCOPED_TRACE(limit);
      // Each limit starts cold, so a small page cannot profit from what a larger one has already
      // read.
      services::CommitIndex::forget_all();
      auto g = build(h.repo, limit);
      ASSERT_EQ(g.nodes.size(), std::min<size_t>(limit, expected.size()));
      for (size_t row = 0; row < g.nodes.size(); ++row) EXPECT_EQ(g.nodes[row].oid, expected[row]) << "row " << row;
      // the same page again, on the index already read
      build(h.repo, limit);
    }
  }
}

// Random histories made with fast-import: many commits share a second and some children are
// older than their parents, so only the queue's exact order gives libgit2's rows; branch tips
// sit deep in the history as well as on top. Checked without a commit-graph file, with one
// (single and split), and after new commits extend the cached index.
TEST(GraphBuilder, RandomHistoriesMatchTheLibraryWalk) {
  for (unsigned seed : {1u, 2u, 3u}) {
    GitRepo repo;
    // The standard fixes this generator's output, and plain remainders are used instead of library
    // distributions, so a seed gives the same history everywhere.
    std::mt19937 rng(seed);
    int mark = 0;
    std::vector<int> heads{0, 0, 0, 0, 0};
    std::string stream;
    auto add = [&](int count) {
      for (int i = 0; i < count; ++i) {
        ++mark;
        size_t line = rng() % heads.size();
        // Three marks in a row share a base time and then shift by 0 to 30 seconds: marks 9, 10
        // and 11 all start from 1030.
        int64_t t = 1000 + mark / 3 * 10 + int64_t(rng() % 4) * 10;  // ties, and some skew
        if (rng() % 13 == 0) t -= 200;
        stream += "commit refs/heads/line" + std::to_string(line) + "\nmark :" + std::to_string(mark) +
                  "\ncommitter T <t@example.com> " + std::to_string(t) + " +0000\ndata 1\nx\n";
        // A head of 0 means the line has no commit yet. Its first commit gets no `from` and
        // becomes another root.
        if (heads[line]) stream += "from :" + std::to_string(heads[line]) + "\n";
        if (heads[line] && rng() % 5 == 0) {
          // The comparisons keep a commit from naming the same parent twice, and zero is skipped
          // because it is no mark.
          int other = heads[rng() % heads.size()];
          if (other && other != heads[line]) stream += "merge :" + std::to_string(other) + "\n";
          int third = heads[rng() % heads.size()];
          if (rng() % 3 == 0 && third && third != other && third != heads[line])
            stream += "merge :" + std::to_string(third) + "\n";
        }
        stream += "\n";
        heads[line] = mark;
        if (rng() % 40 == 0) stream += "reset refs/heads/old" + std::to_string(mark) + "\nfrom :" + std::to_string(mark) + "\n\n";
        if (rng() % 60 == 0) stream += "reset refs/remotes/origin/r" + std::to_string(mark) + "\nfrom :" + std::to_string(mark) + "\n\n";
      }
      stream += "done\n";
      platform::ProcessOptions o;
      o.stdin_data = stream;
      // The marks file carries the numbering from one call of `add` to the next, so `from :N` can
      // name a commit of an earlier import. On the first call there is no such file yet.
      auto r = repo.run({"fast-import", "--quiet", "--done", "--import-marks-if-exists=marks", "--export-marks=marks"}, o);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      stream.clear();
    };
    auto check = [&] {
      for (uint32_t limit : {0u, 1u, 37u, 100000u}) build(repo, limit);
      auto all = build(repo, 100000);
      std::string log = repo.git("log", "--topo-order", "--date-order", "--format=%H", "--branches", "--remotes", "HEAD");
      // Only the number of rows is held to git here. The exact order, with its many ties, is
      // checked against libgit2 inside `build`.
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(all.nodes.size()));
    };
    add(400);
    repo.git("symbolic-ref", "HEAD", "refs/heads/line0");
    check();
    services::CommitIndex::forget_all();
    repo.git("commit-graph", "write", "--reachable");
    check();
    add(30);  // extends the cached index from the new tips
    check();
    services::CommitIndex::forget_all();
    repo.git("commit-graph", "write", "--reachable", "--split");
    check();
    // A detached HEAD deep in the history, and one no branch reaches.
    repo.git("checkout", "-q", "--detach", "line0~3");
    check();
    repo.git("update-ref", "--no-deref", "HEAD",
             repo.git("commit-tree", kEmptyTree, "-p", "HEAD", "-m", "detached").substr(0, 40));
    check();
  }
}

// Long graphs read their rows and write their edges on several threads.
TEST(GraphBuilder, LongHistoryMatchesTheLibraryWalk) {
  GitRepo repo;
  std::string stream;
  std::vector<int> heads(7, 0);
  for (int mark = 1; mark <= 9000; ++mark) {
    size_t line = (mark * 31) % heads.size();
    stream += "commit refs/heads/b" + std::to_string(line) + "\nmark :" + std::to_string(mark) +
              "\nauthor A <a@example.com> " + std::to_string(5000 + mark) + " +0000\ncommitter C <c@example.com> " +
              std::to_string(5000 + mark / 2) + " +0000\ndata <<EOM\nsubject " + std::to_string(mark) +
              "\n\nbody\nEOM\n";
    if (heads[line]) stream += "from :" + std::to_string(heads[line]) + "\n";
    if (heads[line] && mark % 17 == 0) stream += "merge :" + std::to_string(heads[(line + 1) % heads.size()]) + "\n";
    stream += "\n";
    heads[line] = mark;
  }
  platform::ProcessOptions o;
  o.stdin_data = stream;
  auto r = repo.run({"fast-import", "--quiet"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  repo.git("symbolic-ref", "HEAD", "refs/heads/b0");
  auto all = build(repo, 100000);
  EXPECT_EQ(all.nodes.size(), 9000u);
  build(repo, 5000);
  services::CommitIndex::forget_all();
  repo.git("commit-graph", "write", "--reachable");
  build(repo, 100000);
}

// The history view asks for several row limits of a repository it has not read yet at once:
// the commit index of the repository is read from its packs once, not once per request.
TEST(GraphBuilder, ColdBuildsOfOneRepositoryReadItsStoredIndexOnce) {
  GitRepo repo;
  std::string stream;
  for (int mark = 1; mark <= 20000; ++mark) {
    stream += "commit refs/heads/main\nmark :" + std::to_string(mark) +
              "\ncommitter C <c@example.com> " + std::to_string(1700000000 + mark) +
              " +0000\ndata 2\nc\n";
    if (mark > 1) stream += "from :" + std::to_string(mark - 1) + "\n";
    stream += "\n";
  }
  platform::ProcessOptions o;
  o.stdin_data = stream;
  ASSERT_EQ(repo.run({"fast-import", "--quiet"}, o).exit_code, 0);
  services::CommitIndex::forget_all();
  // The counter runs for the whole process, so only its growth from here on tells about this test.
  const uint64_t reads = services::CommitIndex::stored_reads();
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element without a lock and
  // nothing is reallocated under it.
  std::vector<size_t> rows(8);
  for (size_t i = 0; i < rows.size(); ++i)
    threads.emplace_back([&, i] {
      auto svc = services::GitService::open(repo.path().string());
      // The limits double from 500 to 64000. Six of them cut the 20000 commits short and the last
      // two get them all.
      auto g = build_commit_graph(svc->raw(), uint32_t(500 << i));
      // A failed build is recorded as 0 rows, which the comparison after the joins reports.
      rows[i] = g.ok() ? g->nodes.size() : 0;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(services::CommitIndex::stored_reads() - reads, 1u);
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i], std::min<size_t>(500 << i, 20000)) << i;
}

TEST(GraphBuilder, LabelsSignaturesAndLimits) {
  History h;
  h.commit("A", {}, 100);
  h.commit("B", {"A"}, 200);
  h.commit("C", {"B"}, 300);
  h.branch("refs/heads/main", "C");
  h.repo.git("symbolic-ref", "HEAD", "refs/heads/main");
  h.branch("refs/remotes/origin/main", "C");
  // A remote's symbolic HEAD is no branch of its own: the labels expected on C are just main and
  // origin/main.
  h.repo.git("symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main");
  h.repo.git("tag", "light", h.ids["B"]);                           // on a non-branch commit
  h.repo.git("tag", "-a", "ann", "-m", "annotated", h.ids["A"]);     // annotated
  // A tag that names a tag gets no label: A's expected list holds `ann` alone.
  h.repo.git("tag", "-a", "outer", "-m", "tag of a tag", "ann");     // names another tag object
  // A commit object with a signature header (never verified by the graph).
  std::string raw = "tree " + std::string(kEmptyTree) + "\nparent " + h.ids["C"] +
                    "\nauthor T <t@example.com> 400 +0000\ncommitter T <t@example.com> 400 +0000\ngpgsig -----BEGIN "
                    "PGP SIGNATURE-----\n x\n -----END PGP SIGNATURE-----\n\nsigned\n\nbody text\n";
  platform::ProcessOptions in;
  in.stdin_data = raw;
  auto r = h.repo.run({"hash-object", "-t", "commit", "-w", "--stdin"}, in);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Registered by hand, because the commit was not made through `commit` and both `branch` and
  // `row_names` look names up here.
  h.ids["S"] = r.out.substr(0, 40);
  h.branch("refs/heads/signed", "S");

  auto g = build(h.repo);
  ASSERT_EQ(row_names(g, h), (std::vector<std::string>{"S", "C", "B", "A"}));
  EXPECT_EQ(json::to_json(g.nodes[0].signature), R"({"status":"unknown","key_id":null,"signer":null})");
  EXPECT_EQ(g.nodes[0].message, "signed");
  EXPECT_EQ(g.nodes[0].body, std::optional<std::string>("body text"));
  EXPECT_FALSE(g.nodes[1].signature.has_value());
  EXPECT_FALSE(g.nodes[1].body.has_value());
  EXPECT_EQ(json::to_json(g.nodes[1].branches),
            R"([{"name":"main","is_remote":false,"is_head":true},{"name":"origin/main","is_remote":true,"is_head":false}])");
  EXPECT_EQ(json::to_json(g.nodes[2].tags), R"([{"name":"light","is_annotated":false}])");
  EXPECT_EQ(json::to_json(g.nodes[3].tags), R"([{"name":"ann","is_annotated":true}])");
  EXPECT_EQ(g.nodes[0].parents, std::vector<std::string>{h.ids["C"]});

  auto two = build(h.repo, 2);
  ASSERT_EQ(two.nodes.size(), 2u);
  EXPECT_EQ(two.nodes[1].parents, std::vector<std::string>{h.ids["B"]});  // parent kept, no edge
  // The rows are S and C. The edge from S to C stays, while the one from C to B goes, since B has
  // no row to end in.
  EXPECT_EQ(two.edges.size(), 1u);
  auto none = build(h.repo, 0);
  EXPECT_TRUE(none.nodes.empty());
  EXPECT_TRUE(none.edges.empty());
  EXPECT_EQ(none.lane_count, 1);
  EXPECT_EQ(none.total_commits, 0u);
}

// The page asks for a longer graph only while the one it has stops short of the history's end,
// and a longer graph starts with exactly the rows of the shorter one.
TEST(GraphBuilder, LimitsTellWhetherMoreCommitsFollow) {
  History h;
  h.commit("A", {}, 100);
  h.commit("B", {"A"}, 200);
  h.commit("S", {"A"}, 250);
  h.commit("C", {"B", "S"}, 300);
  h.commit("D", {"C"}, 400);
  h.branch("refs/heads/main", "D");
  h.repo.git("symbolic-ref", "HEAD", "refs/heads/main");
  struct Case {
    uint32_t limit;
    size_t rows;
    bool more;
  };
  // An exact fit is not "more": with five commits, limit 4 says true and limit 5 false. Limit 0
  // shows nothing but still reports commits to come. UINT32_MAX is where reckoning limit + 1 in 32
  // bits would wrap to 0.
  for (auto c : {Case{0, 0, true}, Case{1, 1, true}, Case{3, 3, true}, Case{4, 4, true},
                 Case{5, 5, false}, Case{6, 5, false}, Case{UINT32_MAX, 5, false}}) {
    auto g = build(h.repo, c.limit);
    EXPECT_EQ(g.nodes.size(), c.rows) << c.limit;
    EXPECT_EQ(g.has_more, c.more) << c.limit;
  }
  auto shorter = build(h.repo, 3);
  auto longer = build(h.repo, 5);
  for (size_t i = 0; i < shorter.nodes.size(); ++i) {
    EXPECT_EQ(shorter.nodes[i].oid, longer.nodes[i].oid) << i;
    EXPECT_EQ(shorter.nodes[i].lane, longer.nodes[i].lane) << i;
  }

  GitRepo unborn;
  EXPECT_FALSE(build(unborn, 500).has_more);
}

TEST(GraphBuilder, StashRowsAndDetachedHead) {
  GitRepo repo;
  repo.use_fixed_dates();
  repo.commit_file("a.txt", "1\n", "first");
  std::string second = repo.commit_file("a.txt", "2\n", "second");
  repo.write_file("a.txt", "dirty\n");
  repo.git("stash", "push", "-m", "work in progress");
  repo.write_file("a.txt", "dirty again\n");
  repo.git("stash", "push");
  auto g = build(repo);
  ASSERT_EQ(g.stashes.size(), 2u);
  // Index 0 is the newest stash, the one pushed without a message, so the titled stash is entry 1.
  EXPECT_EQ(g.stashes[0].index, 0u);
  EXPECT_EQ(g.stashes[1].message, "On main: work in progress");
  EXPECT_EQ(g.stashes[0].parent_oid, second);
  // The row of the commit the stash was made on: `second` is the newest commit and so row 0. With
  // no rows at all the stashes are still listed, but this stays empty.
  EXPECT_EQ(g.stashes[0].parent_index, std::optional<uint64_t>(0));
  auto none = build(repo, 0);
  ASSERT_EQ(none.stashes.size(), 2u);
  EXPECT_FALSE(none.stashes[0].parent_index.has_value());
  EXPECT_EQ(g.nodes.size(), 2u);  // stash commits are no rows

  // Committing on a detached HEAD that no branch reaches still gives the current commit a row.
  repo.git("checkout", "--detach", "-q");
  repo.git("stash", "clear");
  std::string detached = repo.commit_file("b.txt", "x\n", "detached work");
  auto d = build(repo);
  ASSERT_EQ(d.nodes.size(), 3u);
  EXPECT_EQ(d.nodes[0].oid, detached);
  // Row 1 is `second`, where main still points. HEAD names no branch now, so main must not be
  // marked as current.
  EXPECT_TRUE(d.nodes[1].branches[0].is_head == false);
}

// The branch labels are kept while the references stay as they are: a checkout moves only HEAD,
// and the marked branch follows it, on one process's handle and listing, as libgit2's walk says.
TEST(GraphBuilder, HeadBranchMarkFollowsACheckoutOfTheSameCommit) {
  GitRepo repo;
  repo.use_fixed_dates();
  repo.commit_file("a.txt", "1\n", "first");
  repo.commit_file("a.txt", "2\n", "second");
  repo.git("branch", "other");
  // Both branches sit on one commit, so a checkout changes no branch reference. Going back to main
  // shows that the mark also returns, and is not merely set once.
  for (const char* head : {"main", "other", "main"}) {
    SCOPED_TRACE(head);
    repo.git("checkout", "-q", head);
    for (uint32_t rows : {1u, 2u}) {
      auto g = build(repo, rows);
      ASSERT_FALSE(g.nodes.empty());
      std::map<std::string, bool> marks;
      for (const auto& b : g.nodes[0].branches) marks[b.name] = b.is_head;
      EXPECT_EQ(marks, (std::map<std::string, bool>{{"main", std::string(head) == "main"},
                                                    {"other", std::string(head) == "other"}}));
    }
  }
}

TEST(GraphBuilder, ShallowCloneGivesAGraph) {
  GitRepo origin;
  origin.use_fixed_dates();
  origin.commit_file("a", "1", "one");
  origin.commit_file("a", "2", "two");
  std::string tip = origin.commit_file("a", "3", "three");
  test::TempDir dir;
  auto r = origin.run({"clone", "-q", "--depth", "1", "file://" + origin.path().string(), (dir.path() / "c").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Repo repo(dir.path() / "c");
  auto fast = build_commit_graph(repo.r, 500);
  auto slow = build_commit_graph_revwalk(repo.r, 500);
  ASSERT_TRUE(fast.ok()) << fast.error();
  ASSERT_TRUE(slow.ok()) << slow.error();
  // The tip names a parent that the clone does not hold. The graph must end there with a single
  // row and not fail on the absent commit.
  ASSERT_EQ(fast->nodes.size(), 1u);
  EXPECT_EQ(fast->nodes[0].oid, tip);
  EXPECT_TRUE(*fast == *slow);
}

TEST(GraphBuilder, UnbornRepositoryHasNoRows) {
  GitRepo repo;
  Repo r(repo.path());
  // HEAD names a branch without commits here. That counts as an empty graph with a lane count of
  // 1, not as an error.
  auto g = build_commit_graph(r.r, 500);
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_TRUE(g->nodes.empty());
  EXPECT_EQ(g->lane_count, 1);
}

}  // namespace
}  // namespace sarovel
