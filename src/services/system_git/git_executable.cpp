/*
 * Finds a git executable, reads its version and runs git as a child process, turning the outcome
 * into standard output or a GitExecutableError text. The public runners fill a Run and pass it to
 * execute, which builds the argument vector, layers the environment and sorts the result;
 * query_git_version starts its process directly instead. Runs against a remote pass through
 * execute_network first, which adds the network limits and rewords a stall. Two things are kept
 * for the whole process: the editor scripts, guarded by a mutex, and the answer of the system git
 * search. Order matters in the environment: the non-interactive settings come first, then the
 * run's own variables, then the repository pin.
 */
#include "services/system_git/git_executable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <mutex>

#include "ipc/errors.h"
#include "platform/private_temp.h"
#include "platform/bounded_file.h"
#include "platform/process.h"
#include "services/system_git/network_limits.h"
#include "services/system_git/repository_pin.h"

namespace sarovel::git_executable {
namespace {

// A single-quoted word for sh.
std::string sh_word(const std::string& s) {
  std::string out = "'";
  for (char ch : s) {
    // Single quotes in sh know no escape, so a quote inside the word closes it, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    if (ch == '\'')
      out += "'\\''";
    else
      out += ch;
  }
  return out + "'";
}

// Git calls this with the message file as $1. The last line of the rebase's "done" list that is
// not a comment names the commit: "pick 1a2b subject" gives the id 1a2b. An id that is empty or
// holds anything but lower-case hex digits leaves the message alone, as does a missing message
// file. Exit 0 without writing means that git's text is accepted.
constexpr const char* kMessageEditor =
    "#!/bin/sh\n"
    "# git's message editor for the program's runs: git's message stays as it is, unless the\n"
    "# program's rebase brought one for the commit git stopped at.\n"
    "r=${SAROVEL_REBASE_DIR:-}\n"
    "[ -n \"$r\" ] || exit 0\n"
    "id=$(grep -v '^#' \"$r/done\" 2>/dev/null | tail -n 1 | cut -d ' ' -f 2)\n"
    "case \"$id\" in ''|*[!0-9a-f]*) exit 0 ;; esac\n"
    "m=\"$r/sarovel-messages/$id\"\n"
    "[ -f \"$m\" ] || exit 0\n"
    "cat -- \"$m\" > \"$1\"\n";

constexpr const char* kTodoEditor =
    "#!/bin/sh\n"
    "# git's todo editor for the program's runs: git's list stays, unless the run brought a plan.\n"
    "p=${SAROVEL_REBASE_PLAN:-}\n"
    "[ -n \"$p\" ] || exit 0\n"
    "m=${SAROVEL_REBASE_MESSAGES_FROM:-}\n"
    "r=${SAROVEL_REBASE_DIR:-}\n"
    "if [ -n \"$m\" ] && [ -n \"$r\" ]; then\n"
    "  cp -R -- \"$m\" \"$r/sarovel-messages\" || exit 1\n"
    "fi\n"
    "cat -- \"$p\" > \"$1\"\n";

// Both fields hold shell command lines, not paths, because git hands an editor setting to the
// shell.
struct EditorScripts {
  std::string message, todo;
};

// Written once per process into its private folder; ":" (accept as it is) when the folder
// can't be had, which still never waits for anyone.
EditorScripts editor_scripts() {
  static std::mutex mu;
  static std::filesystem::path dir;
  static EditorScripts made;
  std::lock_guard<std::mutex> lock(mu);
  auto base = platform::private_temp_dir();
  if (!base) return {":", ":"};
  // The scripts are reused only while the private folder is the same one; a changed folder has
  // them written again. An empty message means that no attempt has succeeded yet.
  if (dir == *base && !made.message.empty()) return made;
  auto m = *base / "git-editor.sh";
  auto t = *base / "git-todo-editor.sh";
  std::error_code ec;
  // Old copies go first, so that the writes below start without a file of either name. Removal
  // errors are ignored, since the result of the writes decides.
  std::filesystem::remove(m, ec);
  std::filesystem::remove(t, ec);
  // On failure dir and made stay as they were, so the next call tries again.
  if (!platform::write_new_private_file(m, kMessageEditor) ||
      !platform::write_new_private_file(t, kTodoEditor))
    return {":", ":"};
  dir = *base;
  // Running the scripts through sh means that they need no execute permission, and the quoting
  // keeps a folder name with spaces in one word: sh '/tmp/a b/git-editor.sh'.
  made = {"sh " + sh_word(m.string()), "sh " + sh_word(t.string())};
  return made;
}

namespace fs = std::filesystem;

// ---- text helpers ---------------------------------------------------------------------------

// Decodes one UTF-8 sequence at `i`; false when it is invalid (then `len` is the bytes to skip).
bool decode_one(std::string_view s, std::size_t i, char32_t& cp, std::size_t& len) {
  // A plain char may be signed, which would turn bytes from 0x80 up into negative numbers and
  // break the range tests.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  len = 1;
  cp = 0xFFFD;
  if (c < 0x80) {
    cp = c;
    return true;
  }
  std::size_t need;
  char32_t min;
  // The lead byte gives the number of continuation bytes and the smallest code point that may use
  // that length. C0 and C1 could only start overlong forms, and F5 upwards lies beyond U+10FFFF,
  // so they are refused along with stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF)
    need = 1, cp = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    need = 2, cp = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    need = 3, cp = c & 0x07, min = 0x10000;
  else
    return false;
  for (std::size_t k = 1; k <= need; ++k) {
    // A broken sequence skips only the bytes that fitted, so the one that did not is looked at
    // afresh. E2 82 41 fails at k = 2 with len 2, and the next call reads 41 as "A".
    if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) {
      len = k;
      cp = 0xFFFD;
      return false;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, the euro sign.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past the Unicode range are refused with len 1, so the
  // bytes that follow are judged one by one. ED A0 80 therefore counts as three invalid pieces.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    len = 1;
    cp = 0xFFFD;
    return false;
  }
  len = need + 1;
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Pieces of valid UTF-8 text between runs of Unicode white space.
std::vector<std::string_view> split_unicode_space(std::string_view s) {
  std::vector<std::string_view> out;
  // A start of npos means that no piece is open. The pieces are views into s, so the text must
  // outlive them and stay unchanged.
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    char32_t cp;
    std::size_t len;
    // The result can be ignored: an invalid byte comes back as U+FFFD, which is not white space
    // and stays within its piece.
    decode_one(s, i, cp, len);
    bool space = is_unicode_space(cp);
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string_view trim_unicode_space(std::string_view s) {
  auto pieces = split_unicode_space(s);
  if (pieces.empty()) return {};
  // The first and last pieces point into the same buffer, so the span between them keeps the inner
  // white space as it was.
  const char* b = pieces.front().data();
  const char* e = pieces.back().data() + pieces.back().size();
  return std::string_view(b, static_cast<std::size_t>(e - b));
}

// "+"? digits, no overflow; anything else gives 0.
uint32_t version_part(std::string_view p) {
  // std::from_chars takes no leading plus sign, so it is removed here. A part such as "windows" or
  // "0-rc1" gives 0, and so does 4294967296, which does not fit 32 bits.
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return 0;
  for (char c : p)
    if (c < '0' || c > '9') return 0;
  uint32_t v = 0;
  auto r = std::from_chars(p.data(), p.data() + p.size(), v);
  if (r.ec != std::errc() || r.ptr != p.data() + p.size()) return 0;
  return v;
}

bool path_exists(const std::string& p) {
  // stat follows symbolic links, so a dangling link counts as missing. A folder counts as
  // existing, and execute permission is not looked at.
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) {
    return static_cast<uint32_t>(static_cast<unsigned char>(in[k]));
  };
  // Three bytes become four characters of six bits each: "Man" gives "TWFu". Writing the test as i
  // + 2 < size avoids the unsigned wrap that size - 2 would have on short input.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  // One byte left over fills two characters, its missing bits zero, and two equals signs complete
  // the group: "M" gives "TQ==". Two bytes fill three characters and one sign: "Ma" gives "TWE=".
  if (i + 1 == in.size()) {
    uint32_t n = byte(i) << 16;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.append("==");
  } else if (i + 2 == in.size()) {
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

// ---- running ------------------------------------------------------------------------------

enum class FailureText { Stderr, StderrElseStdoutElseCode };

// git_path and work_dir are references, so the caller's objects must live until execute returns.
// That holds for the runners here, which all wait for it.
struct Run {
  const std::string& git_path;
  Args args;
  const fs::path& work_dir;
  EnvList env;  // applied after our own settings
  std::optional<std::string> input;
  std::chrono::milliseconds timeout;
  FailureText failure = FailureText::Stderr;
  bool in_repository = true;  // pinned to the repository at work_dir
};

// An empty variable counts as not set.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Part seconds are dropped: 1500 ms reads "1 second".
std::string seconds_text(std::chrono::milliseconds ms) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(ms).count();
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

// Takes the Run by value because it moves the arguments, the environment and the input out of it.
// Failures are sorted by cause, and the order of the tests decides which text the caller gets.
Result<std::string> execute(Run run) {
  std::vector<std::string> argv;
  argv.reserve(run.args.size() + 1);
  argv.push_back(run.git_path);
  for (auto& a : run.args) argv.push_back(std::move(a));

  platform::ProcessOptions opt;
  opt.cwd = run.work_dir;
  opt.parse_output = true;
  opt.timeout = run.timeout;
  opt.stdin_data = std::move(run.input);
  // Never wait for a person: no credential prompt on a terminal, no ssh password or
  // passphrase question. An ssh command the user chose in the environment is left alone.
  keep_non_interactive(opt);
  // Git prefers GIT_SSH_COMMAND to GIT_SSH, so setting ours when only GIT_SSH is present would
  // override the user's choice; hence both are tested.
  if (!env_set("GIT_SSH_COMMAND") && !env_set("GIT_SSH"))
    opt.set("GIT_SSH_COMMAND", PLAIN_SSH_COMMAND);
  // These must follow keep_non_interactive, which removes the SAROVEL_REBASE_ variables and sets
  // the editors; a run that carries a rebase plan would otherwise lose it.
  for (auto& [k, v] : run.env) opt.set(std::move(k), std::move(v));
  // A folder that cannot be pinned ends the call here, before a process is started.
  if (run.in_repository)
    if (auto pinned = pin_run(opt, run.work_dir); !pinned) return pinned.take_error();

  int start_errno = 0;
  auto r = platform::run_process(argv, opt, &start_errno);
  if (!r) {
    // A non-zero start_errno is turned into the system's error text; otherwise the message from
    // run_process is used.
    if (start_errno != 0) return GitExecutableError::io(io_error_text(start_errno));
    return GitExecutableError::io(r.error());
  }
  const platform::ProcessResult& p = *r;
  // Tested before the exit code, because git can end with 0 while the output held here is cut
  // short, and a caller would take it for the whole.
  if (p.truncated) return GitExecutableError::execution("The output of git was too large to read");
  if (p.timed_out)
    return GitExecutableError::command_failed("git did not finish within " +
                                              seconds_text(run.timeout) + " and was stopped");
  if (p.cancelled) return GitExecutableError::command_failed("git was stopped");
  // Both must be zero: a process ended by a signal has not succeeded, whatever exit code is
  // recorded beside it.
  if (p.exit_code == 0 && p.signal == 0) return lossy_utf8(p.out);

  // In this mode the detail is empty when git failed without writing to standard error; the other
  // mode falls back to standard output, then to the signal or the exit code.
  if (run.failure == FailureText::Stderr)
    return GitExecutableError::command_failed(lossy_utf8(p.err));
  if (!p.err.empty()) return GitExecutableError::command_failed(lossy_utf8(p.err));
  if (!p.out.empty()) return GitExecutableError::command_failed(lossy_utf8(p.out));
  if (p.signal != 0)
    return GitExecutableError::command_failed("Git was ended by signal " +
                                              std::to_string(p.signal));
  return GitExecutableError::command_failed("Git exited with code " + std::to_string(p.exit_code));
}

}  // namespace

// ---- errors ---------------------------------------------------------------------------------

std::string GitExecutableError::text() const {
  switch (kind) {
    case Kind::NotAvailable:
      return "Git is not available: " + detail;
    case Kind::ExecutionError:
      return "Error executing Git: " + detail;
    case Kind::Io:
      return "IO error: " + detail;
    case Kind::CommandFailed:
      return "Git command failed: " + detail;
  }
  return detail;
}

std::string fmt_git_executable_error(const GitExecutableError& e) { return e.text(); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // A lower bound only: one invalid byte grows into the three bytes of U+FFFD.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    std::size_t len;
    if (decode_one(bytes, i, cp, len))
      out.append(bytes.substr(i, len));
    else
      out.append("\xEF\xBF\xBD");
    i += len;
  }
  return out;
}

// ---- discovery ------------------------------------------------------------------------------

std::optional<std::string> find_system_git_in(const std::vector<std::string>& fixed_paths) {
  if (auto hit = platform::find_program("git")) return hit;
  for (const auto& p : fixed_paths)
    if (path_exists(p)) return p;
  return std::nullopt;
}

std::optional<std::string> find_system_git() {
  return find_system_git_in({"/usr/bin/git", "/usr/local/bin/git"});
}

// A search that found nothing is remembered too, so a git installed later is seen only after the
// program restarts.
std::optional<std::string> cached_system_git_path() {
  // Initialised once, by the first caller; the others wait for that answer.
  static const std::optional<std::string> path = find_system_git();
  return path;
}

Result<GitVersion> parse_git_version(std::string_view output) {
  std::string text = lossy_utf8(output);
  GitVersion v;
  v.full = std::string(trim_unicode_space(text));
  std::string_view number;
  // The pieces are views into v.full, which must not change while number is in use.
  for (auto piece : split_unicode_space(v.full)) {
    if (piece.front() >= '0' && piece.front() <= '9') {
      number = piece;
      break;
    }
  }
  if (number.empty()) return GitExecutableError::execution("Unrecognized version format");
  uint32_t* parts[3] = {&v.major, &v.minor, &v.patch};
  std::size_t k = 0;
  // "2.45.1.windows.1" fills 2, 45 and 1 and stops there, leaving the rest unread. "2.39" runs out
  // of dots after two parts, and patch keeps its 0.
  while (k < 3) {
    auto dot = number.find('.');
    *parts[k++] = version_part(number.substr(0, dot));
    if (dot == std::string_view::npos) break;
    number.remove_prefix(dot + 1);
  }
  return v;
}

void keep_non_interactive(platform::ProcessOptions& o) {
  auto scripts = editor_scripts();
  // The SAROVEL_REBASE_ variables are cleared so that values inherited by the program cannot steer
  // the editor scripts; a rebase run sets its own afterwards.
  for (const char* name : {"EDITOR", "VISUAL", "GIT_EDITOR", "GIT_SEQUENCE_EDITOR",
                           "SAROVEL_REBASE_DIR", "SAROVEL_REBASE_PLAN",
                           "SAROVEL_REBASE_MESSAGES_FROM"})
    o.unset(name);
  // A process in a new session has no controlling terminal, so git and ssh cannot put a question
  // through /dev/tty.
  o.new_session = true;
  o.set("GIT_TERMINAL_PROMPT", "0");
  o.set("GIT_EDITOR", scripts.message);
  o.set("GIT_SEQUENCE_EDITOR", scripts.todo);
}

// Needs neither a repository nor an editor, so it does without execute and has a limit of 60
// seconds.
Result<GitVersion> query_git_version(const std::string& git_path) {
  std::vector<std::string> argv{git_path, "--version"};
  platform::ProcessOptions opt;
  opt.parse_output = true;
  opt.timeout = std::chrono::seconds(60);
  int start_errno = 0;
  auto r = platform::run_process(argv, opt, &start_errno);
  if (!r) {
    if (start_errno != 0) return GitExecutableError::io(io_error_text(start_errno));
    return GitExecutableError::io(r.error());
  }
  if (!r->success()) return GitExecutableError::execution("Could not get Git version");
  return parse_git_version(r->out);
}

bool supports_config_env(const GitVersion& v) {
  // 2.31 and 3.0 pass, 2.30.9 does not; the patch number plays no part.
  return v.major > 2 || (v.major == 2 && v.minor >= 31);
}

bool supports_config_env(const std::string& git_path) {
  auto v = query_git_version(git_path);
  // A version that cannot be read counts as no support.
  return v.ok() && supports_config_env(*v);
}

// Three outcomes: an empty success when there is no git, an error when git is there but its
// version cannot be had, and otherwise path and version together.
Result<std::optional<GitInfo>> detect_git_info() {
  auto path = cached_system_git_path();
  if (!path) return std::optional<GitInfo>{};
  auto v = query_git_version(*path);
  if (!v) return v.take_error();
  return std::optional<GitInfo>(GitInfo{*path, std::move(v).value()});
}

// ---- runners --------------------------------------------------------------------------------

std::string network_ssh_command() {
  // With accept-new, ssh records the key of a host it has not met but refuses one whose key has
  // changed. Batch mode makes it fail where it would ask.
  return "ssh -o StrictHostKeyChecking=accept-new -o BatchMode=yes " +
         network_limits::ssh_options(network_limits::current());
}

// The path is put between the quotes as it is, so it must have passed validate_ssh_key_path, as
// run_git_with_ssh sees to. IdentitiesOnly keeps ssh from also offering the other keys that an
// agent holds.
std::string keyed_ssh_command(std::string_view key_path) {
  std::string s = "ssh -i \"";
  s.append(key_path);
  s.append("\" -o IdentitiesOnly=yes -o StrictHostKeyChecking=accept-new -o BatchMode=yes ");
  s.append(network_limits::ssh_options(network_limits::current()));
  return s;
}

Result<std::string> validate_ssh_key_path(std::string_view key_path) {
  if (key_path.empty()) return GitExecutableError::execution("SSH key path is empty");
  // The character set is a view with an explicit length, so the NUL at its end is searched for as
  // well.
  if (key_path.find_first_of(INVALID_KEY_PATH_CHARS) != std::string_view::npos)
    return GitExecutableError::execution("SSH key path contains invalid characters");
  // ssh reads the key itself: a FIFO or a device there would hold the run until its limit. A
  // key that is not there is ssh's to report.
  std::error_code ec;
  if (fs::exists(fs::path(key_path), ec))
    if (auto s = platform::check_regular_file(fs::path(key_path), platform::kSmallFileBound); !s)
      return GitExecutableError::execution("SSH key: " + s.error());
  return std::string(key_path);
}

// The receiver splits the pair at the first colon, so a token may contain colons but a username
// may not. "u" and "t" give "Authorization: Basic dTp0".
std::string basic_auth_header(std::string_view username, std::string_view token) {
  std::string pair(username);
  pair.push_back(':');
  pair.append(token);
  return "Authorization: Basic " + base64(pair);
}

Result<EnvList> token_config_env(const std::string& git_path, std::string_view username,
                                 std::string_view token) {
  // An older git could only take the header as a "-c" argument, where every user of the
  // machine can read it from the process list; refuse instead.
  auto v = query_git_version(git_path);
  if (!v)
    return GitExecutableError::execution(
        "Could not read the version of git to pass credentials safely; Git 2.31 or newer is "
        "required");
  if (!supports_config_env(*v))
    return GitExecutableError::execution(
        "Git " + std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
        std::to_string(v->patch) +
        " cannot receive credentials safely; please install Git 2.31 or newer");
  // GIT_CONFIG_COUNT must equal the number of key and value pairs, numbered from 0. Git reads no
  // further than the count, so a third pair needs "3" here.
  return EnvList{{"GIT_CONFIG_COUNT", "2"},
                 {"GIT_CONFIG_KEY_0", "http.extraheader"},
                 {"GIT_CONFIG_VALUE_0", basic_auth_header(username, token)},
                 {"GIT_CONFIG_KEY_1", "http.followRedirects"},
                 {"GIT_CONFIG_VALUE_1", "false"}};
}

Result<std::string> run_git(const std::string& git_path, const Args& args, const fs::path& work_dir,
                            std::chrono::milliseconds timeout) {
  // The members not named keep their defaults: the run is pinned to work_dir, and a failure
  // reports standard error only.
  return execute(Run{git_path, args, work_dir, {}, std::nullopt, timeout});
}

Result<std::string> run_git_with_env(const std::string& git_path, const Args& args,
                                     const fs::path& work_dir, const EnvList& envs,
                                     std::chrono::milliseconds timeout) {
  return execute(Run{git_path, args, work_dir, envs, std::nullopt, timeout});
}

Result<std::string> run_git_outside_repository(const std::string& git_path, const Args& args,
                                               const fs::path& work_dir,
                                               std::chrono::milliseconds timeout) {
  Run run{git_path, args, work_dir, {}, std::nullopt, timeout};
  run.in_repository = false;
  return execute(std::move(run));
}

std::function<Result<std::string>(const Args&, const fs::path&, const EnvList&)> user_git(
    const std::optional<std::string>& git_path) {
  // Calling an empty std::function throws, so a caller has to test the result first.
  if (!git_path) return {};
  // The path is copied into the closure, because the closure can outlive the argument and Run
  // holds only a reference to it.
  return [git = *git_path](const Args& args, const fs::path& work_dir, const EnvList& env) {
    return run_git_with_env(git, args, work_dir, env);
  };
}

std::function<Result<std::string>(const Args&, const fs::path&, const EnvList&)> user_git() {
  return user_git(cached_system_git_path());
}

Result<std::string> run_git_with_stdin(const std::string& git_path, const Args& args,
                                       const fs::path& work_dir, std::string input,
                                       std::chrono::milliseconds timeout) {
  return execute(Run{git_path, args, work_dir, {}, std::move(input), timeout});
}

namespace {

// A run against a remote with the network limits: the stall limit's settings in front of the
// arguments, and its failure told as such.
Result<std::string> execute_network(const std::string& git_path, const Args& args,
                                    const fs::path& work_dir, EnvList env,
                                    std::optional<std::chrono::milliseconds> timeout) {
  // Read once, so that the arguments, the time limit and the stall message of one run all speak of
  // the same limits.
  const auto limits = network_limits::current();
  // Git takes "-c" settings only before the subcommand, so the limits go ahead of the caller's
  // arguments.
  Args all = network_limits::git_http_args(limits);
  all.insert(all.end(), args.begin(), args.end());
  auto r = execute(Run{git_path, std::move(all), work_dir, std::move(env), std::nullopt,
                       timeout.value_or(limits.transfer), FailureText::StderrElseStdoutElseCode});
  if (!r && network_limits::is_stall_message(r.error()))
    return GitExecutableError::command_failed(network_limits::stalled_text(limits));
  return r;
}

}  // namespace

Result<std::string> run_git_with_ssh(const std::string& git_path, const Args& args,
                                     const fs::path& work_dir,
                                     const std::optional<std::string>& key_path,
                                     std::optional<std::chrono::milliseconds> timeout) {
  // As the run's own environment this is applied last, so the ssh command set below replaces one
  // that the user has in the environment, unlike in the local runners.
  EnvList env{{"GIT_TERMINAL_PROMPT", "0"}};
  if (key_path) {
    auto ok = validate_ssh_key_path(*key_path);
    if (!ok) return ok.take_error();
    env.emplace_back("GIT_SSH_COMMAND", keyed_ssh_command(*key_path));
  } else {
    env.emplace_back("GIT_SSH_COMMAND", network_ssh_command());
  }
  return execute_network(git_path, args, work_dir, std::move(env), timeout);
}

Result<std::string> run_git_with_token(const std::string& git_path, const Args& args,
                                       const fs::path& work_dir, std::string_view username,
                                       std::string_view token,
                                       std::optional<std::chrono::milliseconds> timeout) {
  auto config = token_config_env(git_path, username, token);
  if (!config) return config.take_error();
  // The ssh command is set for token runs too, so that a remote reached over ssh has the same
  // time-outs and asks nothing.
  EnvList env{{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_SSH_COMMAND", network_ssh_command()}};
  for (auto& kv : *config) env.push_back(std::move(kv));
  return execute_network(git_path, args, work_dir, std::move(env), timeout);
}

std::optional<Result<std::string>> run_git_with_auth(
    const Args& args, const fs::path& repo_dir, const GitCliAuth& auth,
    std::optional<std::chrono::milliseconds> timeout) {
  auto git = cached_system_git_path();
  if (!git) return std::nullopt;
  if (const auto* t = std::get_if<GitCliAuth::HttpsToken>(&auth.value))
    return run_git_with_token(*git, args, repo_dir, t->username, t->token, timeout);
  if (const auto* k = std::get_if<GitCliAuth::SshKey>(&auth.value))
    return run_git_with_ssh(*git, args, repo_dir, k->key_path, timeout);
  // SshAgent and NoAuth both end here: without a key path, ssh uses its own configuration and
  // whatever agent it finds.
  return run_git_with_ssh(*git, args, repo_dir, std::nullopt, timeout);
}

}  // namespace sarovel::git_executable
