// What is read from git's bisect texts: the marks of its log, the culprit of its announcement.
#include "services/history/bisect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarovel {
namespace {

namespace history = services::history;

TEST(BisectText, MarksOfTheLog) {
  struct Case {
    std::string log;
    std::vector<std::string> good, bad;
    std::optional<std::string> culprit;
  };
  const std::vector<Case> cases{
      {"# bad: [aaa] broken\ngit bisect bad aaa\n", {}, {"aaa", "aaa"}, std::nullopt},
      {"# good: [] nothing\ngit bisect good    \n", {""}, {}, std::nullopt},
      {"git bisect start\r\n# good: bbb without brackets\r\ngit bisect good bbb\r\n",
       {"bbb"},
       {},
       std::nullopt},
      {"# skip: [ccc] x\ngit bisect skip ccc\n# first bad commit: [dddd] the subject\n",
       {},
       {},
       "dddd"},
  };
  for (auto& c : cases) {
    models::BisectState s;
    history::parse_bisect_log(c.log, s);
    EXPECT_EQ(s.good_commits, c.good) << c.log;
    EXPECT_EQ(s.bad_commits, c.bad) << c.log;
    EXPECT_EQ(s.result_commit, c.culprit) << c.log;
  }
  models::BisectState s;
  history::parse_bisect_log("# first bad commit: [0123456789abcdef] fix: the thing\n", s);
  EXPECT_EQ(s.result_short_oid, "0123456");
  EXPECT_EQ(s.result_message, "fix: the thing");
}

TEST(BisectText, TheAnnouncementNamesTheCulprit) {
  models::BisectState s;
  s.result_message = "kept";
  history::parse_bisect_result(
      "0123456789abcdef0123456789abcdef01234567 is the first bad commit\ncommit 0123456789abcdef\n"
      "Author: A <a@x>\nDate:   Thu Jan 1\n\n    the subject\n\n :100644 100644 a b M\tf\n",
      s);
  EXPECT_EQ(s.result_commit, "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(s.result_short_oid, "0123456");
  EXPECT_EQ(s.result_message, "the subject");
  models::BisectState none;
  history::parse_bisect_result("Bisecting: 3 revisions left to test after this (roughly 2 steps)\n",
                               none);
  EXPECT_EQ(none, models::BisectState{});
  const std::vector<std::pair<size_t, uint32_t>> steps{{0, 0}, {1, 0}, {2, 1},  {3, 2},
                                                       {4, 2}, {5, 3}, {15, 4}, {17, 5}};
  for (auto [n, want] : steps) EXPECT_EQ(history::bisect_steps(n), want) << n;
}

}  // namespace
}  // namespace sarovel
