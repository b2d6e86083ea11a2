#pragma once
// What the benchmarks share: running git to make a corpus, and the corpus's temporary folder,
// which goes with the process unless SAROVEL_BENCH_KEEP is set.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"

namespace sarovel::bench {

// Runs git in `cwd` without the system configuration; throws when it fails. Gives its output.
inline std::string git(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions opts;
  opts.cwd = cwd;
  opts.parse_output = true;
  opts.timeout = std::chrono::minutes(10);
  opts.set("GIT_CONFIG_NOSYSTEM", "1");
  auto r = platform::run_process(argv, opts);
  if (!r || !r->success()) throw std::runtime_error("git failed while making a benchmark corpus");
  return r->out;
}

// A new repository with an identity, in a temporary folder named after `name`.
class CorpusRepo {
 public:
  CorpusRepo(const std::string& name, const std::string& leaf) {
    std::string tmpl = "/tmp/sarovel-" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = std::filesystem::path(tmpl) / leaf;
    std::filesystem::create_directories(root_);
    git({"init", "-q", "-b", "main"}, root_);
    git({"config", "user.name", "Bench"}, root_);
    git({"config", "user.email", "bench@example.com"}, root_);
  }
  CorpusRepo(const CorpusRepo&) = delete;
  CorpusRepo& operator=(const CorpusRepo&) = delete;
  ~CorpusRepo() {
    if (std::getenv("SAROVEL_BENCH_KEEP")) return;
    std::error_code ec;
    std::filesystem::remove_all(root_.parent_path(), ec);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace sarovel::bench
