// The program's folders from the XDG variables.
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/temp_env.h"

namespace sarovel::test {
namespace {

TEST(StorePaths, FoldersFollowTheXdgVariablesOrTheirDefaults) {
  TempEnv env;
  EXPECT_EQ(platform::app_data_dir().value(), env.data_home() / "com.sarovel.dev");
  EXPECT_EQ(platform::roaming_dir().value(), env.config_home() / "sarovel");

  // Unset, empty or relative values are ignored.
  for (std::optional<std::string> v : {std::optional<std::string>{}, std::optional<std::string>{""},
                                       std::optional<std::string>{"relative/data"}}) {
    env.set("XDG_DATA_HOME", v);
    env.set("XDG_CONFIG_HOME", v);
    EXPECT_EQ(platform::app_data_dir().value(), env.home() / ".local" / "share" / "com.sarovel.dev");
    EXPECT_EQ(platform::roaming_dir().value(), env.home() / ".config" / "sarovel");
  }
  // Without $HOME the password database names the home folder.
  env.set("HOME", std::nullopt);
  auto home = platform::home_dir();
  ASSERT_TRUE(home.ok()) << home.error();
  EXPECT_TRUE(home->is_absolute());
}

}  // namespace
}  // namespace sarovel::test
