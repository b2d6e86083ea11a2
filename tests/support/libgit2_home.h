#pragma once
// libgit2 finds the user's global configuration under the home it saw when it started; while
// this lives it looks under the given folder instead (a TempEnv's home), and the earlier
// search path comes back afterwards.
#include <git2.h>

#include <filesystem>
#include <string>

#include "services/repository/git_service.h"

namespace sarovel::test {

class Libgit2GlobalConfigIn {
 public:
  explicit Libgit2GlobalConfigIn(const std::filesystem::path& home) {
    services::ensure_libgit2();
    git_buf b = GIT_BUF_INIT;
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, &b) == 0 && b.ptr)
      previous_.assign(b.ptr, b.size);
    git_buf_dispose(&b);
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home.c_str());
  }
  ~Libgit2GlobalConfigIn() {
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, previous_.c_str());
  }
  Libgit2GlobalConfigIn(const Libgit2GlobalConfigIn&) = delete;
  Libgit2GlobalConfigIn& operator=(const Libgit2GlobalConfigIn&) = delete;

 private:
  std::string previous_;
};

}  // namespace sarovel::test
