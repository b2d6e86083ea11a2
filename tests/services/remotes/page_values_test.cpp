// The checks on paths and values from the page that go to git as arguments of their own.
#include "services/remotes/page_values.h"

#include <gtest/gtest.h>

namespace sarovel {
namespace {

TEST(PageValues, InnerPaths) {
  const std::pair<const char*, bool> cases[] = {
      {"lib", true},        {"libs/one", true},   {"./lib", true},   {"lib/", true},
      {"a..b/c", true},     {"", false},          {".", false},      {"./", false},
      {"../escape", false}, {"a/../../b", false}, {"/abs", false},   {"-p", false},
      {"a/.git/x", false},  {".GIT", false},      {"a/.Git", false}, {"a\nb", false},
  };
  for (auto [path, fine] : cases)
    EXPECT_EQ(services::check_inner_path("Path", path).ok(), fine) << path;
}

TEST(PageValues, OptionLikeValues) {
  const std::pair<const char*, bool> cases[] = {
      {"../lib.git", true}, {"https://h/x", true},      {"a-b", true},
      {"-u./x", false},     {"--upload-pack=x", false},
  };
  for (auto [value, fine] : cases)
    EXPECT_EQ(services::refuse_option_like("URL", value).ok(), fine) << value;
}

}  // namespace
}  // namespace sarovel
