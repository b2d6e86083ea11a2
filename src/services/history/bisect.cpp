/*
 * Reads the state of a bisect search out of the system git. `read_bisect_state` checks whether a
 * search is running, then fills one `BisectState` from the bisect log, the commit checked out and
 * the list of commits still in question. The parsers work on plain text and only add to or
 * overwrite the state they are given, so text without a match leaves it as it was.
 */
#include "services/history/bisect.h"

#include <cmath>
#include <filesystem>

#include "services/history/history_git.h"
#include "services/system_git/git_executable.h"
#include "services/system_git/repository_pin.h"

namespace sarovel::services::history {

namespace ge = git_executable;

namespace {

// Line feeds are not stripped, because callers pass single lines; the carriage return is, for CRLF
// output.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The text between "[" and "]" of a log comment, none without them.
std::optional<std::string> bracketed(std::string_view line) {
  auto open = line.find('[');
  // Searched from the "[" on, so an earlier "]" cannot give a negative length. "# bad: [abc1234]
  // fix [x]" yields "abc1234".
  auto close = line.find(']', open == line.npos ? 0 : open);
  if (open == line.npos || close == line.npos) return std::nullopt;
  return std::string(line.substr(open + 1, close - open - 1));
}

std::optional<std::filesystem::path> git_path(const std::string& git, const std::string& repo_dir,
                                              const char* name) {
  auto out = ge::run_git(git, {"rev-parse", "--git-path", name}, repo_dir);
  if (!out) return std::nullopt;
  auto lines = non_empty_trimmed_lines(*out);
  if (lines.empty()) return std::nullopt;
  std::filesystem::path p(lines[0]);
  // git may answer with a path relative to the folder it ran in, so it is joined to `repo_dir`
  // rather than to this process's working directory.
  return p.is_relative() ? std::filesystem::path(repo_dir) / p : p;
}

}  // namespace

uint32_t bisect_steps(std::size_t n) {
  if (n <= 1) return 0;
  // For 5 commits log2 is about 2.32, which rounds up to 3 steps.
  double v = std::ceil(std::log2(static_cast<double>(n)));
  if (v < 0) v = 0;
  // Clamped before the cast, as converting a double outside the target range is undefined.
  if (v > 4294967295.0) v = 4294967295.0;
  return static_cast<uint32_t>(v);
}

void parse_bisect_log(std::string_view log, models::BisectState& state) {
  for (auto raw : split_lines(log)) {
    auto line = trim(raw);
    if (line.starts_with("git bisect good ")) {
      // 16 is the length of "git bisect good "; the bad form below is one character shorter.
      auto rest = trim(line.substr(16));
      if (!rest.empty()) state.good_commits.emplace_back(rest);
    } else if (line.starts_with("# good:")) {
      if (line.starts_with("# good: [")) {
        if (auto id = bracketed(line)) state.good_commits.push_back(*id);
      }
    } else if (line.starts_with("git bisect bad ")) {
      auto rest = trim(line.substr(15));
      if (!rest.empty()) state.bad_commits.emplace_back(rest);
    } else if (line.starts_with("# bad:")) {
      if (line.starts_with("# bad: [")) {
        if (auto id = bracketed(line)) state.bad_commits.push_back(*id);
      }
    } else if (line.starts_with("# first bad commit: [")) {
      if (auto id = bracketed(line)) {
        state.result_commit = *id;
        state.result_short_oid = id->substr(0, 7);
        // The matched prefix holds no "]", so this is the same bracket at which `bracketed`
        // stopped, and the subject follows it.
        auto close = line.find(']');
        state.result_message = std::string(trim(line.substr(close + 1)));
      }
    }
  }
}

void parse_bisect_result(std::string_view output, models::BisectState& state) {
  auto lines = split_lines(output);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("is the first bad commit") == std::string_view::npos) continue;
    auto first = trim(lines[i]);
    // The announcement starts with the commit id: "abc1234def is the first bad commit" gives
    // "abc1234def", shortened to "abc1234".
    auto word = first.substr(0, first.find_first_of(" \t"));
    if (!word.empty()) {
      state.result_commit = std::string(word);
      state.result_short_oid = std::string(word.substr(0, 7));
    }
    // git prints the commit's header lines before its message, so the first line that is neither
    // blank, a header nor a raw ":" change line is taken as the subject.
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      auto l = trim(lines[j]);
      if (l.empty() || l.starts_with("Author:") || l.starts_with("Date:") ||
          l.starts_with("commit ") || l.starts_with(":"))
        continue;
      state.result_message = std::string(l);
      break;
    }
    // The first announcement settles it; later lines are not searched.
    return;
  }
}

Result<models::BisectState> read_bisect_state(const std::string& git, const std::string& repo_dir) {
  if (auto s = ge::refuse_non_repository(repo_dir); !s) return s.take_error();
  // git finds the folder of this work tree's bisect files, a linked worktree's included.
  auto start = git_path(git, repo_dir, "BISECT_START");
  if (!start) return err("Could not find .git directory");
  models::BisectState state;
  std::error_code ec;
  // The existence of this file is the test for a running search. Without it the default state goes
  // back and no further git command runs.
  if (!std::filesystem::exists(*start, ec)) return state;
  if (auto log = ge::run_git(git, {"bisect", "log"}, repo_dir)) parse_bisect_log(*log, state);
  // A failed command from here on leaves its fields unset and does not fail the whole read.
  // `--no-show-signature` keeps a user's log settings from adding lines ahead of the three
  // expected ones, and the closing "--" makes HEAD a revision even if a file has that name.
  if (auto head = ge::run_git(
          git, {"log", "-1", "--no-show-signature", "--format=%H%n%h%n%s", "HEAD", "--"},
          repo_dir)) {
    auto lines = split_lines(*head);
    if (lines.size() >= 3) {
      state.current_commit = std::string(lines[0]);
      state.current_short_oid = std::string(lines[1]);
      state.current_message = std::string(lines[2]);
    }
  }
  // The commits still in question: those the search has not ruled out.
  if (auto left =
          ge::run_git(git, {"bisect", "visualize", "--oneline", "--no-show-signature"}, repo_dir)) {
    // `--oneline` prints one line per commit, so the number of lines is the number of commits.
    auto n = split_lines(*left).size();
    if (n > 0) {
      state.steps_remaining = bisect_steps(n);
      // The total adds the listed marks to the commits left: 6 left and 3 marks give 3 steps
      // remaining of bisect_steps(9), which is 4.
      state.total_steps = bisect_steps(n + state.good_commits.size() + state.bad_commits.size());
    }
  }
  state.is_active = true;
  return state;
}

}  // namespace sarovel::services::history
