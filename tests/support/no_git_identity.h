#pragma once
// A home in which git knows nobody: the global configuration (HOME's .gitconfig, which
// GIT_CONFIG_GLOBAL names) is empty, XDG_CONFIG_HOME has no git folder and no system file is
// read. libgit2 keeps the configuration places it found when it started, so for the life of the
// object it is pointed at these ones, and afterwards back at what it had.
//
// The test's own `git` runs still need an author for the fixture commits: they take it from
// GIT_AUTHOR_* and GIT_COMMITTER_*, which libgit2 never reads, so the program under test sees
// no identity but the one a profile gives it.
#include <git2.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "services/repository/git_service.h"
#include "support/temp_env.h"

namespace sarovel::test {

inline constexpr const char* kFixtureAuthor = "Fixture Maker";
inline constexpr const char* kFixtureEmail = "fixture@sarovel.invalid";

class NoGitIdentity {
 public:
  explicit NoGitIdentity(TempEnv& env) {
    {
      std::ofstream cfg(env.git_config(), std::ios::trunc);
      cfg << "[init]\n\tdefaultBranch = main\n[commit]\n\tgpgSign = false\n";
      if (!cfg) throw std::runtime_error("cannot write " + env.git_config().string());
    }
    std::filesystem::remove_all(env.config_home() / "git");
    env.set("GIT_CONFIG_NOSYSTEM", "1");
    env.set("GIT_AUTHOR_NAME", kFixtureAuthor);
    env.set("GIT_AUTHOR_EMAIL", kFixtureEmail);
    env.set("GIT_COMMITTER_NAME", kFixtureAuthor);
    env.set("GIT_COMMITTER_EMAIL", kFixtureEmail);

    services::ensure_libgit2();
    auto empty = env.root() / "no-system-config";
    std::filesystem::create_directories(empty);
    point(GIT_CONFIG_LEVEL_GLOBAL, env.home().string());
    point(GIT_CONFIG_LEVEL_XDG, (env.config_home() / "git").string());
    point(GIT_CONFIG_LEVEL_SYSTEM, empty.string());
  }
  ~NoGitIdentity() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, it->first, it->second.c_str());
  }
  NoGitIdentity(const NoGitIdentity&) = delete;
  NoGitIdentity& operator=(const NoGitIdentity&) = delete;

 private:
  void point(git_config_level_t level, const std::string& path) {
    git_buf old = GIT_BUF_INIT;
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &old) < 0)
      throw std::runtime_error("libgit2 does not tell its configuration search path");
    saved_.emplace_back(level, std::string(old.ptr ? old.ptr : "", old.size));
    git_buf_dispose(&old);
    if (git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, path.c_str()) < 0)
      throw std::runtime_error("libgit2 refused the configuration search path " + path);
  }

  std::vector<std::pair<git_config_level_t, std::string>> saved_;
};

}  // namespace sarovel::test
