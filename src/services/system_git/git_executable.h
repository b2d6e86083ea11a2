#pragma once
// The system git: finding it, asking its version, and running it.
//
// Two ways of choosing the executable exist and each caller picks one: the system git alone
// (`cached_system_git_path`, searched once per process on first use and never refreshed), or
// the effective git of the settings file (`git_config::effective_git_path`).
//
// Every runner starts git from an argument vector (no shell), non-interactively
// (GIT_TERMINAL_PROMPT=0, ssh in batch mode, standard input closed unless fed), in the C locale,
// with a time limit, and blocks the calling thread until git ends. Errors are the display texts
// of GitExecutableError. The runners write nothing to the command log: command bodies record
// their own entries around the call.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/json.h"
#include "ipc/result.h"

namespace sarovel::platform {
struct ProcessOptions;
}

namespace sarovel::git_executable {

// The rule of every git run the program starts: nothing in it waits for a person. No terminal
// prompt (GIT_TERMINAL_PROMPT=0), and no editor inherited from the user's terminal set-up:
// EDITOR and VISUAL are taken away (hooks see them too) and git's message and todo editors
// (which win over core.editor and sequence.editor) are the program's own scripts in its private
// temporary folder. The message editor keeps the message git proposes, unless a rebase of the
// program's brought one for the commit git stopped at (in `<rebase-merge>/sarovel-messages/<id>`,
// the rebase folder named by SAROVEL_REBASE_DIR); the todo editor keeps git's list, unless the
// run names a plan file (SAROVEL_REBASE_PLAN, whose messages folder SAROVEL_REBASE_MESSAGES_FROM
// is copied beside git's state). Set those after this call.
void keep_non_interactive(platform::ProcessOptions& options);

struct GitVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  std::string full;  // git --version's whole output, trimmed
  bool operator==(const GitVersion&) const = default;
};

struct GitInfo {
  std::string path;
  GitVersion version;
};

// The error of every run of git; `text()` is what a command returns to the page.
struct GitExecutableError {
  enum class Kind { NotAvailable, ExecutionError, Io, CommandFailed };
  Kind kind;
  std::string detail;

  std::string text() const;
  operator Err() const { return Err{text()}; }

  // The display text as an error, for returning from a function giving Result<T>.
  static Err not_available(std::string s) {
    return GitExecutableError{Kind::NotAvailable, std::move(s)};
  }
  static Err execution(std::string s) {
    return GitExecutableError{Kind::ExecutionError, std::move(s)};
  }
  static Err io(std::string s) { return GitExecutableError{Kind::Io, std::move(s)}; }
  static Err command_failed(std::string s) {
    return GitExecutableError{Kind::CommandFailed, std::move(s)};
  }
};

std::string fmt_git_executable_error(const GitExecutableError& e);

// ---------------------------------------------------------------------------------------------
// Discovery and version

// $PATH first (empty and relative entries skipped), then /usr/bin/git, /usr/local/bin/git.
std::optional<std::string> find_system_git();
// The search with its fixed places given; find_system_git() is this with the two above.
std::optional<std::string> find_system_git_in(const std::vector<std::string>& fixed_paths);

// The system git, searched on the first call of the process; later calls return that answer.
std::optional<std::string> cached_system_git_path();

// Reads `git --version` output ("git version 2.39.5", "git version 2.45.1.windows.1",
// "git version 2.39.3 (Apple Git-146)"): the first piece beginning with a digit, split at dots.
Result<GitVersion> parse_git_version(std::string_view output);
// Runs `git_path --version`; any executable path, not only the system git.
Result<GitVersion> query_git_version(const std::string& git_path);
// True for 2.31 and later: configuration can be passed through GIT_CONFIG_COUNT.
bool supports_config_env(const std::string& git_path);
bool supports_config_env(const GitVersion& version);
// None when no system git was found.
Result<std::optional<GitInfo>> detect_git_info();

// ---------------------------------------------------------------------------------------------
// Runners

inline constexpr const char* PLAIN_SSH_COMMAND =
    "ssh -o StrictHostKeyChecking=accept-new -o BatchMode=yes -o ConnectTimeout=30";
// The ssh of a run against a remote: PLAIN_SSH_COMMAND's options with the network limits'
// connect time-out and keep-alives, so a server that goes silent ends the run.
std::string network_ssh_command();
// "ssh -i \"<key>\" -o IdentitiesOnly=yes ..." with the path between double quotes, and the
// options of network_ssh_command.
std::string keyed_ssh_command(std::string_view key_path);

// Characters that may not appear in an SSH key path: they would break out of the quoted path
// inside GIT_SSH_COMMAND, which git hands to a shell.
inline constexpr std::string_view INVALID_KEY_PATH_CHARS{"\"'`$\\!;|&(){}<>\n\r\0", 18};
Result<std::string> validate_ssh_key_path(std::string_view key_path);

// "Authorization: Basic " + base64(username ":" token).
std::string basic_auth_header(std::string_view username, std::string_view token);

// Every run ends within this limit unless the caller gives another.
inline constexpr std::chrono::milliseconds kDefaultGitTimeout = std::chrono::minutes(30);

using EnvList = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::string>;

// Standard output on success, "Git command failed: <stderr>" on a non-zero exit.
//
// `work_dir` is the repository the run is for (its work tree, or the git folder of a bare
// one): these runners name it to git outright (repository_pin.h) and refuse with
// "Not a git repository: <work_dir>" when it is none, before git starts.
Result<std::string> run_git(const std::string& git_path, const Args& args,
                            const std::filesystem::path& work_dir,
                            std::chrono::milliseconds timeout = kDefaultGitTimeout);
// With extra environment variables, applied in list order (they may override ours).
Result<std::string> run_git_with_env(const std::string& git_path, const Args& args,
                                     const std::filesystem::path& work_dir, const EnvList& envs,
                                     std::chrono::milliseconds timeout = kDefaultGitTimeout);
// For a run that needs no repository (the user's global settings, a program's version): git
// starts in `work_dir` and finds whatever it finds there.
Result<std::string> run_git_outside_repository(
    const std::string& git_path, const Args& args, const std::filesystem::path& work_dir,
    std::chrono::milliseconds timeout = kDefaultGitTimeout);
// The runner of the user's git that the repository frame's whole-tree stage and unstage take
// (`GitService::UserGit`): `git_path` run with the variables given, on the default time limit.
// Empty without a git, so that libgit2 does the work.
std::function<Result<std::string>(const Args&, const std::filesystem::path&, const EnvList&)>
user_git(const std::optional<std::string>& git_path);
// The same over the system git, when there is one.
std::function<Result<std::string>(const Args&, const std::filesystem::path&, const EnvList&)>
user_git();
// With `input` written to standard input, which is then closed.
Result<std::string> run_git_with_stdin(const std::string& git_path, const Args& args,
                                       const std::filesystem::path& work_dir, std::string input,
                                       std::chrono::milliseconds timeout = kDefaultGitTimeout);
// The runners below go to a remote: they carry the stall limit of network_limits (git's HTTP
// low-speed settings as "-c" arguments before `args`, ssh's time-outs) and, without a
// `timeout` of the caller's, the overall limit of a transfer. A run that the stall limit ended
// fails with network_limits::stalled_text.

// With ssh's identity set to `key_path` when given (checked first; nothing starts when it is
// refused). Failure text: stderr, else stdout, else "Git exited with code {}".
Result<std::string> run_git_with_ssh(const std::string& git_path, const Args& args,
                                     const std::filesystem::path& work_dir,
                                     const std::optional<std::string>& key_path,
                                     std::optional<std::chrono::milliseconds> timeout = {});
// With an HTTPS token sent as a Basic authorisation header through GIT_CONFIG_COUNT, never on
// the command line; a git older than 2.31 is refused with a message that asks for a newer one.
Result<std::string> run_git_with_token(const std::string& git_path, const Args& args,
                                       const std::filesystem::path& work_dir,
                                       std::string_view username, std::string_view token,
                                       std::optional<std::chrono::milliseconds> timeout = {});

// The environment of a token run: through GIT_CONFIG_COUNT the header, and redirects turned
// off (git would send the header on to wherever a redirect points); or the refusal when this
// git cannot take configuration from the environment.
Result<EnvList> token_config_env(const std::string& git_path, std::string_view username,
                                 std::string_view token);

// The credentials of one run against a remote. A key's passphrase is not part of it: with ssh
// in batch mode only a key that an agent already holds can be unlocked.
struct GitCliAuth {
  struct SshKey {
    std::string key_path;
  };
  struct SshAgent {};
  struct HttpsToken {
    std::string username;
    std::string token;
  };
  struct NoAuth {};
  std::variant<NoAuth, SshKey, SshAgent, HttpsToken> value;
};

// Runs the system git (the once-found one) with the credentials applied: a token through
// run_git_with_token, a key through run_git_with_ssh, an agent or nothing with the plain ssh
// command. None when no system git was found, so the caller can take its in-process path;
// otherwise the output or the error text. Blocks; asynchronous commands call it on the
// blocking pool.
std::optional<Result<std::string>> run_git_with_auth(
    const Args& args, const std::filesystem::path& repo_dir, const GitCliAuth& auth,
    std::optional<std::chrono::milliseconds> timeout = {});

// Bytes decoded as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace sarovel::git_executable

SAROVEL_RECORD_NAMED(sarovel::git_executable::GitVersion, "GitVersion", SAROVEL_FIELD(major),
                     SAROVEL_FIELD(minor), SAROVEL_FIELD(patch), SAROVEL_FIELD(full))
SAROVEL_RECORD_NAMED(sarovel::git_executable::GitInfo, "GitInfo", SAROVEL_FIELD(path),
                     SAROVEL_FIELD(version))
