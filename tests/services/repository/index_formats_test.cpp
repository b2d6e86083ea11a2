// Index files that git writes in its other formats: a split index (the entries shared with
// `sharedindex.*`, a `link` extension naming it) and a sparse index (folders outside the cone
// held as one entry, an `sdir` extension). git reads both, so neither is called damaged, and
// a file's diff and its staging answer as git does.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "services/repository/git_diff.h"
#include "services/repository/git_service.h"
#include "services/repository/index_file.h"
#include "services/repository/index_snapshot.h"
#include "services/repository/working_tree_fixture.h"

namespace sarovel {
namespace {

using services::GitService;
using test::wt::hunks_text;
using test::wt::Repo;

std::string git_hunks(const Repo& r, const std::string& file, bool staged) {
  std::vector<std::string> args{"--no-optional-locks", "diff"};
  if (staged) args.push_back("--cached");
  args.insert(args.end(), {"--", file});
  std::string diff = r.git(args);
  size_t pos = diff.find("\n@@");
  return pos == std::string::npos ? std::string() : diff.substr(pos + 1);
}

struct Layout {
  const char* name;
  std::function<void(Repo&)> make;
};

// A committed tree with a folder the sparse cone leaves out, then a staged and an unstaged
// change to in/a.txt.
void base(Repo& r) {
  r.write("in/a.txt", "one\ntwo\nthree\n");
  r.write("out/b.txt", "bee\n");
  r.write("top.txt", "top\n");
  r.git({"add", "."});
  r.git({"commit", "-q", "-m", "base"});
}

void changes(Repo& r) {
  r.write("in/a.txt", "one\ntwo staged\nthree\n");
  r.git({"add", "in/a.txt"});
  r.write("in/a.txt", "one\ntwo staged\nthree\nfour\n");
}

TEST(IndexFormats, SplitAndSparseIndexesReadAsGitReadsThem) {
  const std::vector<Layout> layouts = {
      {"split index",
       [](Repo& r) {
         base(r);
         r.git({"config", "core.splitIndex", "true"});
         r.git({"update-index", "--split-index"});
         changes(r);
         ASSERT_NE(r.read(".git/index").find("link"), std::string::npos);
       }},
      {"sparse index",
       [](Repo& r) {
         base(r);
         r.git({"sparse-checkout", "set", "--sparse-index", "in"});
         changes(r);
       }},
      // the plain formats, read by the one index reader: names that share their start
      // (version 4), extended flags (version 3, an entry outside a sparse checkout)
      {"version 4 index",
       [](Repo& r) {
         base(r);
         r.write("in/ab.txt", "x\n");
         r.write("in/abc/d.txt", "y\n");
         r.git({"add", "."});
         r.git({"commit", "-q", "-m", "more"});
         r.git({"update-index", "--index-version", "4"});
         changes(r);
       }},
      {"version 3 index with an entry marked skip-worktree",
       [](Repo& r) {
         base(r);
         r.git({"update-index", "--index-version", "3"});
         r.git({"update-index", "--skip-worktree", "top.txt"});
         changes(r);
       }},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    Repo r;
    l.make(r);
    const std::string index_before = r.read(".git/index");
    ASSERT_EQ(r.git({"--no-optional-locks", "status", "--porcelain"}), "MM in/a.txt\n");
    auto s = GitService::open(r.dir());
    ASSERT_TRUE(s.ok());
    auto checked = services::check_index_file(s->raw());
    EXPECT_TRUE(checked.ok()) << checked.error();
    for (bool staged : {false, true}) {
      SCOPED_TRACE(staged ? "staged" : "unstaged");
      // as the diff commands read it
      auto o = GitService::open(r.dir());
      ASSERT_TRUE(o.ok());
      services::NarrowedIndex narrowed(o->raw(), "in/a.txt");
      EXPECT_TRUE(narrowed.narrowed());
      auto d = services::get_line_staging_diff(*o, "in/a.txt", staged, false);
      EXPECT_TRUE(d.ok()) << d.error();
      if (d) {
        EXPECT_EQ(hunks_text(*d), git_hunks(r, "in/a.txt", staged));
      }
    }
    // reads leave the index as the user's git wrote it
    EXPECT_EQ(r.read(".git/index"), index_before);
    // Staging works, and git sees what was staged.
    auto w = GitService::open(r.dir());
    ASSERT_TRUE(w.ok());
    auto staged = w->stage_files({"in/a.txt"});
    EXPECT_TRUE(staged.ok()) << staged.error();
    EXPECT_EQ(r.git({"status", "--porcelain"}), "M  in/a.txt\n");
    EXPECT_EQ(r.git({"diff", "--cached", "--stat"}).find("in/a.txt") != std::string::npos, true);
    // and so does a commit of it
    auto made = w->create_commit("from a split or sparse index", std::nullopt, std::nullopt, std::nullopt, {});
    EXPECT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(r.git({"log", "-1", "--format=%s"}), "from a split or sparse index\n");
    EXPECT_EQ(r.git({"status", "--porcelain"}), "");
    EXPECT_EQ(r.git({"show", "HEAD:in/a.txt"}), "one\ntwo staged\nthree\nfour\n");
  }
  // Discarding a change writes the index as well.
  for (const auto& l : layouts) {
    SCOPED_TRACE(std::string(l.name) + ", discarding");
    Repo r;
    l.make(r);
    auto w = GitService::open(r.dir());
    ASSERT_TRUE(w.ok());
    auto discarded = w->discard_all_changes();
    EXPECT_TRUE(discarded.ok()) << discarded.error();
    EXPECT_EQ(r.git({"status", "--porcelain"}), "");
    EXPECT_EQ(r.read("in/a.txt"), "one\ntwo\nthree\n");
  }
}

}  // namespace
}  // namespace sarovel
