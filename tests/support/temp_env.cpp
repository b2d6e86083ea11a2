#include "support/temp_env.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace sarovel::test {

namespace {

// Variables that would point git somewhere else than the repository a test names.
constexpr const char* kGitLocationVars[] = {"GIT_DIR",
                                            "GIT_WORK_TREE",
                                            "GIT_INDEX_FILE",
                                            "GIT_OBJECT_DIRECTORY",
                                            "GIT_CEILING_DIRECTORIES",
                                            "GIT_CONFIG"};

}  // namespace

TempEnv::TempEnv() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "sarovel-env-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  home_ = root_ / "home";
  data_home_ = root_ / "xdg" / "data";
  config_home_ = root_ / "xdg" / "config";
  cache_home_ = root_ / "xdg" / "cache";
  git_config_ = home_ / ".gitconfig";
  for (const auto& dir : {home_, data_home_, config_home_, cache_home_})
    std::filesystem::create_directories(dir);

  {
    std::ofstream cfg(git_config_);
    cfg << "[user]\n"
           "\tname = Sarovel Test\n"
           "\temail = test@sarovel.invalid\n"
           "[init]\n"
           "\tdefaultBranch = main\n"
           "[commit]\n"
           "\tgpgSign = false\n"
           "[tag]\n"
           "\tgpgSign = false\n"
           "[protocol \"file\"]\n"
           "\tallow = always\n";
    if (!cfg) throw std::runtime_error("cannot write " + git_config_.string());
  }

  set("HOME", home_.string());
  set("XDG_DATA_HOME", data_home_.string());
  set("XDG_CONFIG_HOME", config_home_.string());
  set("XDG_CACHE_HOME", cache_home_.string());
  set("GIT_CONFIG_NOSYSTEM", "1");
  set("GIT_CONFIG_GLOBAL", git_config_.string());
  set("GIT_TERMINAL_PROMPT", "0");
  for (const char* name : kGitLocationVars) set(name, std::nullopt);
}

TempEnv::~TempEnv() {
  // Newest first, so a variable set twice ends with its value from before the test.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void TempEnv::remember(const std::string& name) {
  const char* old = getenv(name.c_str());
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
}

void TempEnv::set(const std::string& name, std::optional<std::string> value) {
  remember(name);
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

}  // namespace sarovel::test
