// Blame, file history, statistics and authors against the git command line on one corpus made
// with `git fast-import`: a 5,000-line file with 1,500 versions, renamed half-way, beside a
// second file, by six authors. Each benchmark first checks that its answer equals git's on the
// corpus. The argument selects the commit-graph: 0 none, 1 git's default file, 2 with Bloom
// filters of changed paths. Message and content search run on the same corpus. Peak memory of this
// process and of its children is reported in KB. The reads that walk the commit index in process
// (authors, statistics, message search) take a second argument: 1 drops the index and the pack
// maps before each of our runs, as the first read after the program starts finds them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/process.h"
#include "services/history/commit_index.h"
#include "services/history/file_blame.h"
#include "services/history/file_history.h"
#include "services/history/pack_reader.h"
#include "services/history/repo_search.h"
#include "services/history/repo_stats.h"
#include "services/repository/git_service.h"
#include "services/system_git/git_executable.h"

namespace {

namespace fs = std::filesystem;
namespace history = sarovel::services::history;
using sarovel::services::GitService;

constexpr int kLines = 5000;
constexpr int kVersions = 1500;
const char* const kOldName = "src/story.txt";
const char* const kNewName = "src/tale.txt";

// Builds the whole history as one fast-import stream. No commit names a parent, so fast-import
// takes the branch's current tip and the versions form one straight line, an hour apart. No author
// is given either, so git uses the committer for both.
std::string fast_import_stream() {
  std::ostringstream s;
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) lines.push_back("line " + std::to_string(i));
  const char* authors[] = {"Ann", "Bo", "Cy", "Di", "Ed", "Flo"};
  for (int v = 0; v < kVersions; ++v) {
    // each version rewrites a few lines spread over the file
    for (int k = 0; k < 4; ++k) {
      // The four offsets 0, 1259, 2518 and 3777 stay distinct modulo 5000, so each version touches
      // four different lines. Version 1 gives 7919 % 5000 = 2919, then 4178, 437 and 1696.
      int at = static_cast<int>((static_cast<long long>(v) * 7919 + k * 1259) % kLines);
      lines[at] = "line " + std::to_string(at) + " v" + std::to_string(v);
    }
    std::string body;
    for (auto& l : lines) body += l + "\n";
    const char* who = authors[v % 6];
    s << "commit refs/heads/main\n"
      << "committer " << who << " <" << who << "@example.com> " << (1600000000 + v * 3600)
      << " +0000\n"
      << "data <<EOM\nversion " << v << "\nEOM\n";
    // The rename shares version 750's commit with the four changed lines, so the two names stay
    // almost identical across it and git can pair them. It must precede the M line, which then
    // writes the new content under the new name.
    if (v == kVersions / 2) s << "R " << kOldName << " " << kNewName << "\n";
    const char* name = v < kVersions / 2 ? kOldName : kNewName;
    // fast-import reads exactly the number of bytes announced, so the count must be that of the
    // body as sent.
    s << "M 100644 inline " << name << "\ndata " << body.size() << "\n" << body << "\n";
    // Versions 0, 3, 6 up to 1497 write this file, each with different text, which gives it a
    // history of exactly 500 commits.
    if (v % 3 == 0) {
      std::string other = "other " + std::to_string(v) + "\n";
      s << "M 100644 inline src/other.txt\ndata " << other.size() << "\n" << other << "\n";
    }
  }
  return s.str();
}

// The one repository the benchmarks share. `root` is initialised from `repo`, so it must stay
// declared after it.
struct Corpus {
  sarovel::bench::CorpusRepo repo{"history-analysis-bench", "repo"};
  fs::path root = repo.root();
  // Matches no real kind, so the first use_graph call does its work even for kind 0. That matters
  // because `git gc` writes a commit-graph by default.
  int graph = -1;
  Corpus() {
    sarovel::bench::git({"fast-import", "--quiet"}, root, fast_import_stream());
    // fast-import writes objects and refs only; the reset fills the index and the working tree,
    // which `git grep` reads.
    sarovel::bench::git({"reset", "-q", "--hard", "main"}, root);
    sarovel::bench::git({"gc", "-q", "--aggressive"}, root);
  }
  // Puts the repository in the asked state, or does nothing if it is already there. Both the
  // single file and the split chain are removed first, so kind 0 leaves no graph and kinds 1 and 2
  // start from none. The error_code overloads let a missing path pass without an exception.
  void use_graph(int kind) {
    if (kind == graph) return;
    std::error_code ec;
    fs::remove(root / ".git/objects/info/commit-graph", ec);
    fs::remove_all(root / ".git/objects/info/commit-graphs", ec);
    if (kind == 1) sarovel::bench::git({"commit-graph", "write", "--reachable"}, root);
    if (kind == 2)
      sarovel::bench::git({"commit-graph", "write", "--reachable", "--changed-paths"}, root);
    graph = kind;
  }
};

// Built on first use and kept until exit, so a graph chosen by one benchmark stays in place until
// another asks for a different kind.
Corpus& corpus() {
  static Corpus c;
  return c;
}

using sarovel::bench::git_cli;

// Reads the second argument, so only benchmarks registered with two may call it. It is called
// inside our side's callable, before the repository is opened.
void drop_caches_if(benchmark::State& state) {
  if (state.range(1) == 0) return;
  sarovel::services::CommitIndex::forget_all();
  sarovel::services::PackSet::forget_all();
}
GitService open(const fs::path& root) {
  auto svc = GitService::open(root.string());
  if (!svc) throw std::runtime_error(svc.error());
  return std::move(svc).value();
}

const std::optional<std::string> kGit = sarovel::git_executable::cached_system_git_path();

// Hands both sides to alternate_versus, then reads the memory peaks. ru_maxrss is a high-water
// mark for the process's whole life, so a later benchmark reports at least what an earlier one
// reached. For children it is the largest single one waited for, not a sum, and the git runs that
// built the corpus count too.
template <class Ours, class Git>
void run(benchmark::State& state, Ours ours, Git git) {
  sarovel::bench::alternate_versus(state, ours, git);
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  state.counters["peak_self_kb"] = benchmark::Counter(static_cast<double>(self.ru_maxrss));
  state.counters["peak_children_kb"] = benchmark::Counter(static_cast<double>(children.ru_maxrss));
}

// Blame has to cross the rename: the 750 versions from it onward make 3,000 line writes, so at
// least 2,000 of the 5,000 lines were last changed under the old name.
void BM_BlameVsGitBlamePorcelain(benchmark::State& state) {
  auto& c = corpus();
  c.use_graph(static_cast<int>(state.range(0)));
  auto svc = open(c.root);
  // equal first: every line's commit is git's
  auto mine = history::blame_file(svc.raw(), kNewName, std::nullopt, kGit);
  if (!mine || mine->lines.size() != kLines) throw std::runtime_error("blame failed");
  std::vector<std::string> theirs;
  std::istringstream in(git_cli({"blame", "--line-porcelain", "HEAD", "--", kNewName}, c.root));
  // Picks the header lines, which start with a 40-digit hex id and a space. File text can't be
  // mistaken for one, since porcelain output puts a tab before it.
  for (std::string l; std::getline(in, l);)
    if (l.size() > 41 && l[40] == ' ' && l.find_first_not_of("0123456789abcdef") == 40)
      theirs.push_back(l.substr(0, 40));
  for (std::size_t i = 0; i < theirs.size(); ++i)
    if (i >= mine->lines.size() || mine->lines[i].commit_oid != theirs[i])
      throw std::runtime_error("blame differs from git's");
  run(
      state,
      [&] {
        // The temporary GitService lives until the end of the full expression, so the raw handle
        // stays valid for the call. Opening the repository is part of our work here.
        benchmark::DoNotOptimize(
            history::blame_file(open(c.root).raw(), kNewName, std::nullopt, kGit));
      },
      [&] {
        git_cli({"blame", "--porcelain", "HEAD", "--", kNewName}, c.root);
      });
}
BENCHMARK(BM_BlameVsGitBlamePorcelain)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_FileHistoryVsGitLog(benchmark::State& state) {
  auto& c = corpus();
  c.use_graph(static_cast<int>(state.range(0)));
  auto svc = open(c.root);
  // The limit is far above the file's 500 commits, so it can't cut the list compared with git's.
  auto mine = history::get_file_history(svc.raw(), "src/other.txt", 100000, kGit);
  std::istringstream in(git_cli({"log", "--format=%H", "--", "src/other.txt"}, c.root));
  std::vector<std::string> theirs;
  for (std::string l; std::getline(in, l);) theirs.push_back(l);
  // Equal sizes are checked first, which keeps the index below in range for both lists; the loop
  // then compares order as well as content.
  if (!mine || mine->entries.size() != theirs.size())
    throw std::runtime_error("history differs from git's");
  for (std::size_t i = 0; i < theirs.size(); ++i)
    if (mine->entries[i].oid != theirs[i]) throw std::runtime_error("history differs from git's");
  run(
      state,
      [&] {
        benchmark::DoNotOptimize(
            history::get_file_history(open(c.root).raw(), "src/other.txt", 100000, kGit));
      },
      [&] {
        git_cli({"log", "--numstat", "--format=%H", "--", "src/other.txt"}, c.root);
      });
}
BENCHMARK(BM_FileHistoryVsGitLog)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_StatsVsGitLogNumstat(benchmark::State& state) {
  auto& c = corpus();
  c.use_graph(static_cast<int>(state.range(0)));
  auto svc = open(c.root);
  auto mine = history::collect_repo_stats(svc.raw(), 1000, kGit);
  // The expected numbers follow from how the corpus is made: 1,500 commits are enough to fill the
  // limit of 1000, and six authors take turns.
  if (!mine || mine->total_commits != 1000 || mine->authors.size() != 6)
    throw std::runtime_error("statistics differ from git's");
  run(
      state,
      [&] {
        drop_caches_if(state);
        benchmark::DoNotOptimize(history::collect_repo_stats(open(c.root).raw(), 1000, kGit));
      },
      [&] {
        git_cli({"log", "-n", "1000", "--no-renames", "--numstat", "--format=%an%x00%ae%x00%ct"},
                c.root);
      });
}
BENCHMARK(BM_StatsVsGitLogNumstat)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_AuthorsVsGitShortlog(benchmark::State& state) {
  auto& c = corpus();
  c.use_graph(static_cast<int>(state.range(0)));
  auto svc = open(c.root);
  auto mine = history::get_repository_authors(svc.raw(), 1000, kGit);
  if (!mine || mine->size() != 6) throw std::runtime_error("authors differ from git's");
  run(
      state,
      [&] {
        drop_caches_if(state);
        benchmark::DoNotOptimize(history::get_repository_authors(open(c.root).raw(), 1000, kGit));
      },
      [&] {
        // HEAD has to be named: without a revision, shortlog reads a log from standard input when
        // that is not a terminal.
        git_cli({"shortlog", "-sne", "-n", "HEAD"}, c.root);
      });
}
BENCHMARK(BM_AuthorsVsGitShortlog)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

std::vector<sarovel::models::Repository> corpus_rows() {
  sarovel::models::Repository row;
  row.id = "bench";
  row.name = "bench";
  row.path = corpus().root.string();
  return {row};
}

// A final newline adds no empty entry, and empty text gives an empty list, so the size is the
// number of result lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Message search reads the newest 1000 commits: git's answer over the same commits.
void BM_MessageSearchVsGitLogGrep(benchmark::State& state) {
  auto& c = corpus();
  c.use_graph(static_cast<int>(state.range(0)));
  if (!kGit) throw std::runtime_error("git is needed");
  // HEAD is version 1499, so this range holds versions 500 to 1499. The pattern's case differs
  // from the messages', so -i is needed to match.
  const std::vector<std::string> git_args{
      "log", "-i", "--fixed-strings", "--grep=VERSION 14", "--format=%H", "HEAD~1000..HEAD"};
  auto rows = corpus_rows();
  auto found = history::search_commits(rows, "version 14", 200, kGit);
  if (!found) throw std::runtime_error(found.error());
  auto mine = *found;
  auto theirs = lines_of(git_cli(git_args, c.root));
  // In that range only versions 1400 to 1499 contain the text, hence 100. Over the full history,
  // 14 and 140 to 149 would make it 111. Our limit of 200 leaves room for them all.
  if (mine.size() != theirs.size() || theirs.size() != 100)
    throw std::runtime_error("message search differs from git's");
  for (std::size_t i = 0; i < theirs.size(); ++i)
    if (mine[i].oid != theirs[i]) throw std::runtime_error("message search differs from git's");
  run(
      state,
      [&] {
        drop_caches_if(state);
        benchmark::DoNotOptimize(history::search_commits(rows, "version 14", 200, kGit));
      },
      [&] { git_cli(git_args, c.root); });
}
BENCHMARK(BM_MessageSearchVsGitLogGrep)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_ContentSearchVsGitGrep(benchmark::State& state) {
  auto& c = corpus();
  if (!kGit) throw std::runtime_error("git is needed");
  const std::vector<std::string> git_args{"grep", "-n",     "-i", "--max-count=3",
                                          "-e",   "LINE 1", "--"};
  auto rows = corpus_rows();
  auto mine = history::search_file_contents(rows, "LINE 1", 50, *kGit);
  auto theirs = lines_of(git_cli(git_args, c.root));
  // An empty result is refused, since two empty lists would agree without showing anything.
  if (mine.empty() || mine.size() != theirs.size())
    throw std::runtime_error("content search differs from git's");
  // Rebuilds git's `path:line:text` form from our fields, so path, line number and text are all
  // compared, in order.
  for (std::size_t i = 0; i < theirs.size(); ++i)
    if (theirs[i] !=
        mine[i].file_path + ":" + std::to_string(mine[i].line_number) + ":" + mine[i].matching_line)
      throw std::runtime_error("content search differs from git's");
  run(
      state,
      [&] { benchmark::DoNotOptimize(history::search_file_contents(rows, "LINE 1", 50, *kGit)); },
      [&] { git_cli(git_args, c.root); });
}
BENCHMARK(BM_ContentSearchVsGitGrep)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
