/*
 * Runs a user's command template as a git command and reports what it printed. run_action reads
 * the current branch, refuses values that start with a dash, splits the template, puts the
 * variables in, starts git with time and size limits, and shapes both output streams into one
 * result. Splitting comes before expansion, so a value's blanks or quotes never create or join
 * arguments. Failures before the start come back as errors; once git is to be started, the outcome
 * is described in the returned CommandOutput.
 */
#include "services/desktop/custom_actions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "services/system_git/git_executable.h"

namespace sarovel::custom_actions {

namespace {

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // An empty search text matches at every position, so the loop below would never end.
  if (from.empty()) return;
  std::size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    // The search goes on behind the inserted text, so a value that contains its own placeholder is
    // not expanded again and the loop ends.
    at += to.size();
  }
}

std::string trim(std::string s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return s.substr(i);
}

std::string mib_text(std::size_t bytes) {
  double mib = static_cast<double>(bytes) / static_cast<double>(std::size_t{1} << 20);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MiB", mib);
  return buf;
}

// Fractions of a second are cut off. 600000 ms gives 600 s and so "10 minutes"; 90000 ms is no
// whole number of minutes and stays "90 seconds".
std::string limit_text(std::chrono::milliseconds ms) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(ms).count();
  if (s >= 60 && s % 60 == 0) return std::to_string(s / 60) + (s == 60 ? " minute" : " minutes");
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

// What was kept of one stream, and a closing line naming how much was dropped.
std::string kept(const std::string& bytes, std::size_t total, const char* stream, std::size_t cap) {
  std::string text = git_executable::lossy_utf8(bytes);
  // The raw byte count is compared, not the text's, because the UTF-8 conversion may change the
  // length. With 1048576 bytes kept of 1048676, the note says "cut at 1.0 MiB: 100 more bytes were
  // not kept".
  if (total > bytes.size()) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "[" + std::string(stream) + " cut at " + mib_text(cap) + ": " +
            std::to_string(total - bytes.size()) + " more bytes were not kept]\n";
  }
  return text;
}

// A variable that exists but is empty counts as not set.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

std::vector<std::string> split_command_words(std::string_view command) {
  std::vector<std::string> words;
  std::string cur;
  bool in_double = false, in_single = false;
  // The words of `log --format="%h %s"` are `log` and `--format=%h %s`. A quote that is never
  // closed takes the rest of the text into the last word without an error.
  for (char c : command) {
    if (c == '"' && !in_single) {
      in_double = !in_double;
    } else if (c == '\'' && !in_double) {
      in_single = !in_single;
    } else if ((c == ' ' || c == '\t') && !in_double && !in_single) {
      if (!cur.empty()) words.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is emptied before the next word is
      // collected.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

std::vector<std::string> expand_action_variables(std::vector<std::string> words,
                                                 const std::string& branch,
                                                 const std::string& repo_path,
                                                 const std::string& commit,
                                                 const Variables& variables) {
  // Words are never removed here: one that is only "${COMMIT}" becomes an empty argument when
  // there is no commit.
  for (auto& w : words) {
    replace_all(w, "${BRANCH}", branch);
    replace_all(w, "${REPO_PATH}", repo_path);
    replace_all(w, "${COMMIT}", commit);
    for (const auto& [key, value] : variables) replace_all(w, "${" + key + "}", value);
  }
  return words;
}

RunLimits& run_limits() {
  static RunLimits limits;
  return limits;
}

Result<models::CommandOutput> run_action(const std::string& git_path, const std::string& repo_path,
                                         const std::string& command, const Variables& variables) {
  auto branch_r = git_executable::run_git(git_path, {"rev-parse", "--abbrev-ref", "HEAD"},
                                          repo_path, std::chrono::seconds(30));
  // A failed lookup, as in a repository without commits, leaves the branch empty and the run goes
  // on. Git's line ends in a newline, which trim takes off.
  std::string branch = branch_r ? trim(*branch_r) : std::string();
  std::string commit;
  for (const auto& [k, v] : variables)
    if (k == "COMMIT") commit = v;

  // A value that git would read as an option could change what the command does.
  auto unsafe = [](const std::string& v) { return !v.empty() && v[0] == '-'; };
  if (unsafe(branch)) return err("Unsafe branch value (starts with '-')");
  if (unsafe(commit)) return err("Unsafe commit value (starts with '-')");
  for (const auto& [k, v] : variables)
    if (unsafe(v)) return err("Unsafe " + k + " value (starts with '-')");

  auto words =
      expand_action_variables(split_command_words(command), branch, repo_path, commit, variables);
  if (words.empty()) return err("Empty command");

  // A copy, so that the process, the cut note and the timeout text use the same numbers even if
  // the shared limits change during the run.
  const RunLimits limits = run_limits();
  platform::ProcessOptions opt;
  opt.cwd = repo_path;
  opt.parse_output = true;
  opt.timeout = limits.time;
  opt.max_output = limits.stream_bytes;
  // Makes git fail instead of waiting for credentials on a terminal.
  opt.set("GIT_TERMINAL_PROMPT", "0");
  // ssh in batch mode, unless the user chose an ssh command (the environment's, or the
  // repository's core.sshCommand, which our variable would override).
  if (!env_set("GIT_SSH_COMMAND") && !env_set("GIT_SSH")) {
    auto chosen = git_executable::run_git(git_path, {"config", "--get", "core.sshCommand"},
                                          repo_path, std::chrono::seconds(30));
    if (!chosen || trim(*chosen).empty())
      opt.set("GIT_SSH_COMMAND", git_executable::PLAIN_SSH_COMMAND);
  }
  // The totals count every chunk, including bytes beyond max_output, and kept() needs them to tell
  // how much was dropped. The callbacks hold references to these locals, which therefore must
  // outlive run_process.
  std::size_t out_total = 0, err_total = 0;
  opt.on_stdout = [&](std::string_view chunk) { out_total += chunk.size(); };
  opt.on_stderr = [&](std::string_view chunk) { err_total += chunk.size(); };

  std::vector<std::string> argv;
  argv.reserve(words.size() + 1);
  // Git itself is the program, so the template's first word is a git argument such as `push`.
  argv.push_back(git_path);
  for (auto& w : words) argv.push_back(std::move(w));

  models::CommandOutput out;
  int start_errno = 0;
  auto r = platform::run_process(argv, opt, &start_errno);
  if (!r) {
    out.stderr_text =
        "IO error: " + (start_errno ? std::string(std::strerror(start_errno)) : r.error());
    return out;
  }
  std::string so = kept(r->out, out_total, "Standard output", limits.stream_bytes);
  std::string se = kept(r->err, err_total, "Standard error", limits.stream_bytes);
  // Tested before the exit status, so a stopped run is reported as a timeout together with
  // whatever it had printed.
  if (r->timed_out) {
    out.stderr_text = "Git command failed: the action did not finish within " +
                      limit_text(limits.time) + " and was stopped.\n" + se + so;
    return out;
  }
  if (r->exit_code == 0 && r->signal == 0) {
    out.success = true;
    out.stdout_text = std::move(so);
    return out;
  }
  // A refusal is often printed on standard output (a pre-push hook's, for one): it follows
  // git's own error text, so nothing the run said is lost.
  std::string why = se;
  // The status is named only when both streams are empty; a signal takes precedence over the exit
  // code.
  if (why.empty() && so.empty())
    why = r->signal ? "Git was ended by signal " + std::to_string(r->signal)
                    : "Git exited with code " + std::to_string(r->exit_code);
  out.stderr_text = "Git command failed: " + why + so;
  return out;
}

}  // namespace sarovel::custom_actions
