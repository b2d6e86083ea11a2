// The lines two texts add and remove, as the history readers count them, held to git's own
// `diff --numstat` of the same two files: cases where the lines equal at the start and the end
// meet, overlap, or end without a line feed, which the count sets aside before diffing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/history/tree_numstat.h"
#include "support/git_repo.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

using test::GitRepo;
namespace history = services::history;

TEST(TreeNumstat, LinesOfTwoTextsEqualGitsNumstat) {
  test::TempEnv env;
  git_libgit2_init();
  GitRepo r;
  struct Case {
    std::string old_text, new_text;
  };
  std::string many;
  for (int i = 0; i < 300; ++i) many += i % 3 ? "}\n" : "line " + std::to_string(i) + "\n";
  const std::vector<Case> cases{
      {"x\n", "x\ny\n"},                 // a line added at the end
      {"x\ny\n", "x\n"},                 // and removed
      {"x", "x\n"},                      // the last line gets its line feed
      {"x\n", "x"},                      // and loses it
      {"a\nx", "a\ny"},                  // the last line, without one, changed
      {"p\nq", "r\nq"},                  // equal last lines without one
      {"x\n", "\nx\n"},                  // a blank line added at the start
      {"a\n\n", "a\n\n\n"},              // blank lines where the start and end meet
      {"q\nabc\n", "zabc\n"},            // equal bytes at the end that start a line in one only
      {"abc", "abd"},                    // one line, no line feeds
      {"a\nb\nc\n", "a\nX\nc\nY\n"},     // two changes apart
      {"a\nb\na\nb\n", "a\nb\n"},        // a repeated half dropped
      {"1\n2\n3\n4\n", "4\n3\n2\n1\n"},  // reversed
      {many, "start\n" + many.substr(0, 500) + "middle\n" + many.substr(500) + "end\n"},
      {many, many.substr(900) + many.substr(0, 900)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    r.write_file("old", cases[i].old_text);
    r.write_file("new", cases[i].new_text);
    auto run = r.run({"diff", "--no-index", "--numstat", "--", "old", "new"});
    auto cols = test::split_fields(run.out, '\t');
    ASSERT_GE(cols.size(), 2u) << run.out << run.err;
    history::FileLines got;
    ASSERT_TRUE(history::count_text_lines(cases[i].old_text, cases[i].new_text, got));
    EXPECT_EQ(got.added, std::stoull(cols[0]));
    EXPECT_EQ(got.removed, std::stoull(cols[1]));
  }
  git_libgit2_shutdown();
}

}  // namespace
}  // namespace sarovel
