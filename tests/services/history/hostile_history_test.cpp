// Histories that git reads but that are not what every tool writes: parent links that loop
// (through a replacement or a graft), commit objects that libgit2 refuses (no author, a second
// tree line, a time past 64 bits, no blank line before the message), and a commit replaced by
// another. Each graph either equals what `git log` shows on the same repository or fails with
// a text that says why; none is an empty graph given as success.
#include <git2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/json.h"
#include "services/history/commit_index.h"
#include "services/history/file_blame.h"
#include "services/history/file_history.h"
#include "services/history/graph_builder.h"
#include "services/history/repo_stats.h"
#include "services/repository/git_service.h"
#include "services/system_git/git_executable.h"
#include "support/commit_graph_file.h"
#include "support/git_repo.h"
#include "support/temp_dir.h"

namespace sarovel {
namespace {

using test::GitRepo;

// Three commits on main, a minute apart; their ids oldest first.
std::vector<std::string> three_commits(GitRepo& r) {
  r.use_fixed_dates();
  std::vector<std::string> ids;
  for (int i = 1; i <= 3; ++i) ids.push_back(r.commit_file("f.txt", std::to_string(i) + "\n", "c" + std::to_string(i)));
  return ids;
}

std::string write_commit_literally(GitRepo& r, const std::string& text) {
  platform::ProcessOptions in;
  in.stdin_data = text;
  auto run = r.run({"hash-object", "-t", "commit", "--literally", "-w", "--stdin"}, in);
  if (!run.success()) throw std::runtime_error(run.err);
  return run.out.substr(0, 40);
}

// An odd commit on top of main, made from `header` (the tree and parent lines are put first).
std::function<void(GitRepo&)> odd_tip(std::string rest, bool with_parent = true) {
  return [rest = std::move(rest), with_parent](GitRepo& r) {
    three_commits(r);
    std::string text = "tree " + r.rev_parse("HEAD^{tree}") + "\n";
    if (with_parent) text += "parent " + r.head() + "\n";
    text += rest;
    r.git("update-ref", "refs/heads/main", write_commit_literally(r, text));
  };
}

// Rewrites the commit-graph file so that `child` names `parent` as its first parent, with the
// file's checksum made right again: a commit-graph as a tool (or a hostile party) could write.
void graph_file_names_parent(GitRepo& r, const std::string& child, const std::string& parent) {
  r.git("commit-graph", "write", "--reachable");
  test::CommitGraphFile file(r);
  const size_t cdat = file.chunk("CDAT");
  ASSERT_TRUE(file.chunk("OIDL") && cdat);
  file.put_be32(cdat + file.position(child) * 36 + 20, file.position(parent));
  file.save();
}

struct Row {
  std::string id, parents, subject, author, email;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Row& r) {
  return o << r.id << " [" << r.parents << "] '" << r.subject << "' " << r.author << " <" << r.email << ">";
}

// git's rows in its own order, with a field separator git cannot put in these values.
std::vector<Row> git_rows(GitRepo& r) {
  std::string out = r.git("log", "--branches", "--format=%H%x01%P%x01%s%x01%an%x01%ae%x02");
  std::vector<Row> rows;
  std::istringstream all(out);
  std::string rec;
  while (std::getline(all, rec, '\x02')) {
    while (!rec.empty() && rec.front() == '\n') rec.erase(0, 1);
    if (rec.empty()) continue;
    std::vector<std::string> f;
    std::istringstream one(rec);
    std::string x;
    while (std::getline(one, x, '\x01')) f.push_back(x);
    f.resize(5);
    rows.push_back({f[0], f[1], f[2], f[3], f[4]});
  }
  return rows;
}

std::vector<Row> graph_rows(const models::CommitGraph& g) {
  std::vector<Row> rows;
  for (const auto& n : g.nodes) {
    std::string parents;
    for (const auto& p : n.parents) parents += (parents.empty() ? "" : " ") + p;
    rows.push_back({n.oid, parents, n.message, n.author, n.email});
  }
  return rows;
}

TEST(HostileHistory, GraphEqualsGitLogOrSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(GitRepo&)> make;
    bool own_graph_file = false;  // the case's commit-graph file is kept as it made it
  };
  const std::vector<Case> cases = {
      {"the commit-graph file makes the root's parent the tip",
       [](GitRepo& r) {
         auto ids = three_commits(r);
         graph_file_names_parent(r, ids[0], ids[2]);
         ASSERT_EQ(r.git("log", "-1", "--format=%P", ids[0]), ids[2] + "\n");  // git reads the file
       },
       true},
      {"a replacement makes the root's parent the tip",
       [](GitRepo& r) {
         auto ids = three_commits(r);
         r.git("replace", "--graft", ids[0], ids[2]);
       }},
      {"a graft makes the root's parent the tip",
       [](GitRepo& r) {
         auto ids = three_commits(r);
         r.write_file(".git/info/grafts", ids[0] + " " + ids[2] + "\n");
       }},
      {"a replacement loop of two commits below the tip",
       [](GitRepo& r) {
         auto ids = three_commits(r);
         r.git("replace", "--graft", ids[0], ids[1]);
       }},
      {"a commit replaced by one with another message, author and parents",
       [](GitRepo& r) {
         auto ids = three_commits(r);
         platform::ProcessOptions o;
         o.set_env = {{"GIT_AUTHOR_NAME", "Other Person"}, {"GIT_AUTHOR_EMAIL", "other@example.com"}};
         auto made = r.run({"commit-tree", "-m", "the replacement\n\nwith a body", ids[1] + "^{tree}"}, o);
         ASSERT_TRUE(made.success()) << made.err;
         r.git("replace", ids[1], made.out.substr(0, 40));
       }},
      {"a shallow boundary (as a shallow clone writes it)",
       [](GitRepo& r) {
         auto ids = three_commits(r);
         r.write_file(".git/shallow", ids[1] + "\n");
       }},
      {"a graft that cuts the history",
       [](GitRepo& r) {
         auto ids = three_commits(r);
         r.write_file(".git/info/grafts", ids[1] + "\n");
       }},
      {"no author line", odd_tip("committer C <c@example.com> 1700001000 +0000\n\nno author here\n")},
      {"a second tree line",
       [](GitRepo& r) {
         auto ids = three_commits(r);
         std::string tree = r.rev_parse("HEAD^{tree}");
         r.git("update-ref", "refs/heads/main",
               write_commit_literally(r, "tree " + tree + "\ntree " + tree + "\nparent " + ids[2] +
                                             "\nauthor A <a@example.com> 1700001000 +0000\n"
                                             "committer C <c@example.com> 1700001000 +0000\n\ntwo trees\n"));
       }},
      {"a time past 64 bits",
       odd_tip("author A <a@example.com> 99999999999999999999999 +0000\n"
               "committer C <c@example.com> 99999999999999999999999 +0000\n\nfar future\n")},
      {"no blank line before the message",
       odd_tip("author A <a@example.com> 1700001000 +0000\n"
               "committer C <c@example.com> 1700001000 +0000\nthe message as a header\n")},
      {"an odd commit in the middle of the history",
       [](GitRepo& r) {
         auto ids = three_commits(r);
         std::string odd = write_commit_literally(
             r, "tree " + r.rev_parse("HEAD^{tree}") + "\nparent " + ids[2] +
                    "\ncommitter C <c@example.com> 1700001000 +0000\n\nno author\n");
         platform::ProcessOptions o;
         o.set_env = {{"GIT_COMMITTER_DATE", "@1700002000 +0000"}, {"GIT_AUTHOR_DATE", "@1700002000 +0000"}};
         auto top = r.run({"commit-tree", "-p", odd, "-m", "on top", ids[2] + "^{tree}"}, o);
         ASSERT_TRUE(top.success()) << top.err;
         r.git("update-ref", "refs/heads/main", top.out.substr(0, 40));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    c.make(repo);
    if (::testing::Test::HasFatalFailure()) return;
    const std::vector<Row> expected = git_rows(repo);
    ASSERT_FALSE(expected.empty());
    for (bool graph_file : {false, true}) {
      SCOPED_TRACE(graph_file ? "with a commit-graph file" : "from the pack files");
      if (c.own_graph_file) {
        if (graph_file) continue;
      } else if (graph_file) {
        repo.git("commit-graph", "write", "--reachable");
      } else {
        repo.git("repack", "-adq");
      }
      services::CommitIndex::forget_all();
      auto svc = services::GitService::open(repo.path().string());
      ASSERT_TRUE(svc);
      auto built = services::build_commit_graph(svc->raw(), 500);
      EXPECT_TRUE(built.ok()) << built.error();
      if (!built.ok()) continue;
      EXPECT_EQ(graph_rows(*built), expected);
      EXPECT_EQ(built->total_commits, expected.size());
      // A first page shorter than the history walks only part of it.
      auto page = services::build_commit_graph(svc->raw(), 2);
      EXPECT_TRUE(page.ok()) << page.error();
      if (page.ok()) {
        EXPECT_EQ(graph_rows(*page),
                  std::vector<Row>(expected.begin(), expected.begin() + std::min<size_t>(2, expected.size())));
      }
      auto text = services::build_commit_graph_json(svc->raw(), 500);
      EXPECT_TRUE(text.ok()) << text.error();
      if (text.ok()) {
        EXPECT_EQ(*text, json::to_json(*built));
      }
    }
  }
}

// Changed-path filters that cannot answer for a path must not be read as "not changed": git
// here writes version 1 filters, which hash the bytes of a non-ASCII name as signed chars (so
// they are no use for "é.txt" or "dé/f.txt"), and with --max-new-filters the commits past the
// limit get an empty filter. File history in process equals git's list of commits either way.
TEST(HostileHistory, ChangedPathFiltersThatCannotTellAreNotTrusted) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> write;
  };
  const std::vector<Case> cases = {
      {"non-ASCII paths", {"\xc3\xa9.txt", "d\xc3\xa9/f.txt", "plain.txt"},
       {"commit-graph", "write", "--reachable", "--changed-paths"}},
      {"commits past --max-new-filters", {"plain.txt", "d\xc3\xa9/f.txt"},
       {"commit-graph", "write", "--reachable", "--changed-paths", "--max-new-filters=5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo r;
    r.use_fixed_dates();
    for (int i = 0; i < 14; ++i) {
      const std::string& path = c.paths[static_cast<size_t>(i) % c.paths.size()];
      r.write_file(path, "version " + std::to_string(i) + "\n");
      if (i % 3 == 0) r.write_file("other.txt", std::to_string(i) + "\n");
      r.commit_all("c" + std::to_string(i));
    }
    r.git_args(c.write);
    ASSERT_TRUE(std::filesystem::exists(r.path() / ".git" / "objects" / "info" / "commit-graph"));
    services::CommitIndex::forget_all();
    auto svc = services::GitService::open(r.path().string());
    ASSERT_TRUE(svc);
    for (const auto& path : c.paths) {
      SCOPED_TRACE(path);
      std::vector<std::string> expected;
      std::istringstream ids(r.git("log", "--format=%H", "--", path));
      for (std::string id; std::getline(ids, id);)
        if (!id.empty()) expected.push_back(id);
      ASSERT_FALSE(expected.empty());
      auto got = services::history::get_file_history(svc->raw(), path, 100, std::nullopt);
      ASSERT_TRUE(got.ok()) << got.error();
      std::vector<std::string> listed;
      for (const auto& e : got->entries) listed.push_back(e.oid);
      EXPECT_EQ(listed, expected);
    }
  }
}

// The pack files and loose objects of a repository, as git counts them.
std::string object_count(const GitRepo& r, const std::filesystem::path& at) {
  auto run = r.run({"-C", at.string(), "count-objects", "-v"});
  if (!run.success()) throw std::runtime_error(run.err);
  std::string out;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("count:") || line.starts_with("in-pack:") || line.starts_with("packs:")) out += line + " ";
  return out;
}

// In a clone without blobs, every history read answers from what is there or names what is
// missing: none fetches an object from the remote or packs the repository by itself. With a
// grafts file that restates the real parents the reads go to git, which would fetch.
TEST(HostileHistory, BloblessCloneReadsNeverFetch) {
  GitRepo origin;
  origin.use_fixed_dates();
  origin.git("config", "uploadpack.allowFilter", "true");
  for (int i = 0; i < 6; ++i) {
    origin.write_file("f.txt", "version " + std::to_string(i) + "\n");
    origin.write_file("g.txt", std::string(static_cast<size_t>(i + 1), 'g') + "\n");
    origin.commit_all("c" + std::to_string(i));
  }
  for (bool via_git : {false, true}) {
    SCOPED_TRACE(via_git ? "read by git" : "read in process");
    test::TempDir dir;
    const auto clone = dir.path() / "c";
    auto made = origin.run({"clone", "-q", "--filter=blob:none", "--no-checkout", "file://" + origin.path().string(),
                            clone.string()});
    ASSERT_TRUE(made.success()) << made.err;
    // a fetch of missing blobs would run gc at once
    ASSERT_TRUE(origin.run({"-C", clone.string(), "config", "gc.auto", "1"}).success());
    if (via_git) {
      auto parents = origin.run({"-C", clone.string(), "rev-list", "--parents", "HEAD"});
      ASSERT_TRUE(parents.success());
      std::ofstream(clone / ".git" / "info" / "grafts") << parents.out;
    }
    const std::string before = object_count(origin, clone);
    services::CommitIndex::forget_all();
    auto svc = services::GitService::open(clone.string());
    ASSERT_TRUE(svc);
    const auto git = git_executable::cached_system_git_path();
    // Each answer is either a whole one or an error that names a missing object.
    auto names_missing = [](const std::string& e) {
      return e.find("not in this partial clone") != std::string::npos ||
             e.find("object not found") != std::string::npos || e.find("Cannot read") != std::string::npos ||
             e.find("unable to read") != std::string::npos;
    };
    auto history = services::history::get_file_history(svc->raw(), "f.txt", 100, git);
    if (!history) {
      EXPECT_TRUE(names_missing(history.error())) << history.error();
    } else {
      EXPECT_EQ(history->entries.size(), 6u);
    }
    auto stats = services::history::collect_repo_stats(svc->raw(), 100, git);
    if (!stats) {
      EXPECT_TRUE(names_missing(stats.error())) << stats.error();
    }
    auto owners = services::history::get_file_ownership(svc->raw(), 100, git);
    if (!owners) {
      EXPECT_TRUE(names_missing(owners.error())) << owners.error();
    }
    auto blame = services::history::blame_file(svc->raw(), "f.txt", std::nullopt, git);
    if (!blame) {
      EXPECT_TRUE(names_missing(blame.error())) << blame.error();
    }
    EXPECT_EQ(object_count(origin, clone), before);
    auto graph = services::build_commit_graph(svc->raw(), 100);
    ASSERT_TRUE(graph.ok()) << graph.error();
    EXPECT_EQ(graph->nodes.size(), 6u);
  }
}

}  // namespace
}  // namespace sarovel
