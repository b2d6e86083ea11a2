#pragma once
// A home of its own for one test: HOME and the XDG folders point into a temporary root, and
// git reads a global configuration of ours (an identity, so `git commit` works) and no
// system one. The previous values come back and the root is removed at the end.
//
// Use it as a member (or a local) so it lives for the whole test; TempEnvTest is a fixture
// that holds one. Environment variables are process-wide: tests that use it must not run
// concurrently with each other in one process (GoogleTest runs tests one at a time).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sarovel::test {

class TempEnv {
 public:
  TempEnv();
  ~TempEnv();
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& data_home() const { return data_home_; }      // XDG_DATA_HOME
  const std::filesystem::path& config_home() const { return config_home_; }  // XDG_CONFIG_HOME
  const std::filesystem::path& cache_home() const { return cache_home_; }    // XDG_CACHE_HOME
  const std::filesystem::path& git_config() const { return git_config_; }    // GIT_CONFIG_GLOBAL

  // Sets (or, with nullopt, unsets) another variable for the rest of the test; it is
  // restored with the others.
  void set(const std::string& name, std::optional<std::string> value);

 private:
  void remember(const std::string& name);

  std::filesystem::path root_, home_, data_home_, config_home_, cache_home_, git_config_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class TempEnvTest : public ::testing::Test {
 protected:
  TempEnv env_;
};

}  // namespace sarovel::test
