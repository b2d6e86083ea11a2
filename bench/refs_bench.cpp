// get_stashes with 200 stashes against `git stash list`, get_tags with 5,000 packed tags (half
// annotated) against `git for-each-ref` printing the same fields, and get_reflog of 10,000
// entries against `git reflog -n 10000`; each in the same run, with the peak resident memory of
// this process over our side's iterations (VmHWM, reset before them). Our side includes opening
// the repository and writing the JSON answer, as the command does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "ipc/json.h"
#include "platform/process.h"
#include "services/branches/git_reflog.h"
#include "services/branches/git_stash.h"
#include "services/branches/git_tags.h"
#include "services/repository/git_service.h"

namespace {

namespace fs = std::filesystem;
using sarovel::services::GitService;

constexpr int kStashes = 200;
constexpr int kTags = 5000;
constexpr int kReflog = 10000;

std::string git_in(const fs::path& root, const std::vector<std::string>& args,
                   std::optional<std::string> input = std::nullopt) {
  return sarovel::bench::git(args, root, std::move(input));
}

struct Corpus {
  sarovel::bench::CorpusRepo repo{"refs-bench", "refs"};
  fs::path root = repo.root();
  Corpus() {
    // Commits and tags through fast-import: one commit per tag, every second tag annotated.
    std::ostringstream in;
    for (int i = 0; i < kTags; ++i) {
      const std::string when = std::to_string(1600000000 + i * 60) + " +0000";
      const std::string body = "file " + std::to_string(i) + "\n";
      in << "commit refs/heads/main\nmark :" << (i + 1) << "\ncommitter Bench <bench@example.com> "
         << when << "\ndata " << 3 + std::to_string(i).size() << "\nc " << i << "\n";
      if (i > 0) in << "from :" << i << "\n";
      in << "M 100644 inline f.txt\ndata " << body.size() << "\n" << body << "\n";
      if (i % 2) {
        const std::string msg = "tag " + std::to_string(i) + "\n";
        in << "tag t" << i << "\nfrom :" << (i + 1) << "\ntagger Tagger <t@example.com> " << when
           << "\ndata " << msg.size() << "\n"
           << msg << "\n";
      } else {
        in << "reset refs/tags/t" << i << "\nfrom :" << (i + 1) << "\n\n";
      }
    }
    git_in(root, {"fast-import", "--quiet"}, in.str());
    git_in(root, {"checkout", "-q", "-f", "main"});
    git_in(root, {"pack-refs", "--all"});
    // 200 distinct stashes: each made by `stash create` from its own change, then stored.
    for (int i = 0; i < kStashes; ++i) {
      std::ofstream(root / "f.txt") << "stash " << i << "\n";
      std::string id = git_in(root, {"stash", "create", "change " + std::to_string(i)});
      while (!id.empty() && id.back() == '\n') id.pop_back();
      git_in(root, {"stash", "store", "-m", "On main: change " + std::to_string(i), id});
    }
    git_in(root, {"checkout", "-q", "--", "f.txt"});
    // The reflog written as git keeps it: 10,000 moves between the last commits.
    const std::string head = [&] {
      auto h = git_in(root, {"rev-parse", "HEAD"});
      return h.substr(0, 40);
    }();
    const std::string prev = git_in(root, {"rev-parse", "HEAD~1"}).substr(0, 40);
    std::ofstream log(root / ".git" / "logs" / "HEAD", std::ios::trunc);
    for (int i = 0; i < kReflog; ++i)
      log << (i % 2 ? head : prev) << ' ' << (i % 2 ? prev : head) << " Mover <m@example.com> "
          << 1700000000 + i << " +0000\tcheckout: moving " << i << "\n";
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

// Ours and git's in turn each iteration; the reported time is ours, `ratio` ours over git's.
template <class Ours>
void compare(benchmark::State& state, std::vector<std::string> git_args, Ours ours,
             size_t expected_git_lines) {
  auto& c = corpus();
  sarovel::services::ensure_libgit2();
  // Both answer the same number of entries.
  {
    auto out = git_in(c.root, git_args);
    size_t lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
    if (lines != expected_git_lines) throw std::runtime_error("git listed another count");
    if (ours(c.root) != expected_git_lines) throw std::runtime_error("we listed another count");
  }
  sarovel::bench::reset_own_peak();
  sarovel::bench::alternate_versus(
      state, [&] { benchmark::DoNotOptimize(ours(c.root)); }, [&] { git_in(c.root, git_args); });
  state.counters["peak_rss_MB"] = sarovel::bench::own_peak_mb();
}

template <class List>
size_t answer_size(const fs::path& root, List list) {
  auto svc = GitService::open(root.string());
  if (!svc) throw std::runtime_error(svc.error());
  auto r = list(*svc);
  if (!r) throw std::runtime_error(r.error());
  std::string json = sarovel::json::to_json(*r);
  benchmark::DoNotOptimize(json.data());
  return r->size();
}

void BM_GetStashesVsGitStashList(benchmark::State& state) {
  compare(
      state, {"stash", "list"},
      [](const fs::path& root) {
        return answer_size(root,
                           [](GitService& g) { return sarovel::services::list_stashes(g.raw()); });
      },
      kStashes);
}
BENCHMARK(BM_GetStashesVsGitStashList)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_GetTagsVsGitForEachRef(benchmark::State& state) {
  compare(
      state,
      {"for-each-ref",
       "--format=%(refname) %(objecttype) %(*objectname) %(taggername) %(taggerdate:unix) "
       "%(committerdate:unix)",
       "refs/tags"},
      [](const fs::path& root) {
        auto svc = GitService::open(root.string());
        if (!svc) throw std::runtime_error(svc.error());
        auto r = sarovel::services::list_tags(svc->raw());
        if (!r) throw std::runtime_error(r.error());
        std::string json = sarovel::json::to_json(*r);
        benchmark::DoNotOptimize(json.data());
        return r->local.size();
      },
      kTags);
}
BENCHMARK(BM_GetTagsVsGitForEachRef)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_GetReflogVsGitReflog(benchmark::State& state) {
  compare(
      state, {"reflog", "-n", std::to_string(kReflog)},
      [](const fs::path& root) {
        return answer_size(root, [](GitService& g) {
          return sarovel::services::get_reflog(g.raw(), "HEAD", kReflog);
        });
      },
      kReflog);
}
BENCHMARK(BM_GetReflogVsGitReflog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
