#include "services/git_network.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "ipc/errors.h"
#include "platform/process.h"
#include "services/git_service.h"

namespace sarovel::services {
namespace {

namespace ge = git_executable;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

template <class T>
std::optional<T> parse_number(std::string_view s) {
  T v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

uint64_t parse_count(std::string_view s) { return parse_number<uint64_t>(trim(s)).value_or(0); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "scheme://host[:port]/": the one origin a token's header is scoped to.
std::optional<std::string> header_scope(std::string_view url) {
  auto e = url_endpoint(url);
  if (!e) return std::nullopt;
  std::string host = e->host.find(':') != std::string::npos ? "[" + e->host + "]" : e->host;
  int def = e->scheme == "https" ? 443 : e->scheme == "http" ? 80 : 0;
  std::string out = e->scheme + "://" + host;
  if (e->port != def) out += ":" + std::to_string(e->port);
  out += "/";
  return out;
}

// Splits the error stream into lines at LF or CR as the chunks arrive.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string_view)> on_line) : on_line_(std::move(on_line)) {}
  void feed(std::string_view chunk) {
    for (char c : chunk) {
      if (c == '\n' || c == '\r') {
        flush();
      } else {
        buf_.push_back(c);
      }
    }
  }
  void flush() {
    if (buf_.empty()) return;
    if (is_valid_utf8(buf_)) {
      auto t = trim(buf_);
      if (!t.empty()) on_line_(t);
    }
    buf_.clear();
  }

 private:
  std::function<void(std::string_view)> on_line_;
  std::string buf_;
};

GitNetworkRunResult network_call(const ge::Args& args, const std::string& repo_path, const RemoteAuth& auth,
                                 const std::optional<std::string>& remote_url, ipc::AppHandle* app,
                                 const std::string& repo_id, std::string_view operation) {
  auto git = ge::cached_system_git_path();
  if (!git) return {GitNetworkRunResult::Kind::NoSystemGit, {}};
  NetworkRun run{args, repo_path, &auth, remote_url, nullptr, ge::kDefaultGitTimeout};
  std::string op(operation);
  run.on_line = [app, &repo_id, op](std::string_view line) { emit_network_progress(app, repo_id, op, line); };
  auto r = run_git_network_op(*git, run);
  if (!r) return {GitNetworkRunResult::Kind::Failed, r.error()};
  return {GitNetworkRunResult::Kind::Output, std::move(r).value()};
}

}  // namespace

std::optional<models::CloneProgress> parse_clone_progress(std::string_view line) {
  auto pct = line.find('%');
  if (pct == std::string_view::npos) {
    if (line.find("Cloning into") != std::string_view::npos || line.find("Counting objects") != std::string_view::npos)
      return models::CloneProgress{"starting", 0, 0, 0, 0.0f};
    return std::nullopt;
  }
  auto before = split_ws(line.substr(0, pct));
  if (before.empty()) return std::nullopt;
  auto percent = parse_number<float>(before.back());
  if (!percent) return std::nullopt;

  models::CloneProgress p{"downloading", 0, 0, 0, *percent};
  std::string_view from = line.substr(pct);
  auto open = from.find('(');
  if (open != std::string_view::npos) {
    std::string_view after = from.substr(open + 1);
    auto slash = after.find('/');
    auto close = after.find(')');
    if (slash != std::string_view::npos && close != std::string_view::npos && slash < close) {
      p.received_objects = parse_count(after.substr(0, slash));
      p.total_objects = parse_count(after.substr(slash + 1, close - slash - 1));
    }
  }
  auto amount = line.find("),");
  if (amount != std::string_view::npos) {
    std::string_view rest = trim(line.substr(amount + 2));
    rest = rest.substr(0, rest.find('|'));
    auto pieces = split_ws(rest);
    if (pieces.size() >= 2) {
      auto value = parse_number<double>(pieces[0]);
      std::string unit = lower(pieces[1]);
      double mult = 0;
      if (unit == "b" || unit == "bytes") mult = 1;
      else if (unit == "kb" || unit == "kib") mult = 1024;
      else if (unit == "mb" || unit == "mib") mult = 1048576;
      else if (unit == "gb" || unit == "gib") mult = 1073741824;
      if (value) {
        double bytes = *value * mult;
        if (!(bytes > 0)) p.received_bytes = 0;
        else if (bytes >= 18446744073709551615.0) p.received_bytes = std::numeric_limits<uint64_t>::max();
        else p.received_bytes = static_cast<uint64_t>(bytes);
      }
    }
  }
  return p;
}

void emit_network_progress(ipc::AppHandle* app, const std::string& repo_id, std::string_view operation,
                           std::string_view line) {
  if (app == nullptr) return;
  auto p = parse_clone_progress(line);
  if (!p) return;
  models::NetworkProgress ev{repo_id, std::string(operation), p->stage, p->received_objects, p->total_objects,
                             p->percent};
  app->emit(kNetworkProgressEvent, json::to_json(ev));
}

void stderr_tail(std::deque<std::string>& tail, std::string_view line) {
  auto t = trim(line);
  if (t.empty() || t.find('%') != std::string_view::npos) return;
  tail.emplace_back(t);
  while (tail.size() > kStderrTailLines) tail.pop_front();
}

Result<ge::EnvList> network_env(const std::string& git_path, const RemoteAuth& auth,
                                const std::optional<std::string>& remote_url) {
  ge::EnvList env{{"GIT_TERMINAL_PROMPT", "0"}};
  if (const auto* k = std::get_if<RemoteAuth::SshKey>(&auth.value)) {
    auto ok = ge::validate_ssh_key_path(k->key_path);
    if (!ok) return ok.take_error();
    env.emplace_back("GIT_SSH_COMMAND", ge::keyed_ssh_command(k->key_path));
    return env;
  }
  env.emplace_back("GIT_SSH_COMMAND", ge::PLAIN_SSH_COMMAND);
  const auto* t = auth.token();
  if (t == nullptr) return env;
  // The token goes only where it is bound; anywhere else the run simply carries no header.
  if (!remote_url || !t->binding || !t->binding->allows(*remote_url)) return env;
  auto scope = header_scope(*remote_url);
  if (!scope) return env;
  auto v = ge::query_git_version(git_path);
  if (!v || !ge::supports_config_env(*v))
    return ge::GitExecutableError::execution(
        "This version of git cannot receive credentials safely; please install Git 2.31 or newer");
  env.emplace_back("GIT_CONFIG_COUNT", "1");
  env.emplace_back("GIT_CONFIG_KEY_0", "http." + *scope + ".extraheader");
  env.emplace_back("GIT_CONFIG_VALUE_0", ge::basic_auth_header(t->username, t->token));
  return env;
}

Result<std::string> run_git_network_op(const std::string& git_path, const NetworkRun& run) {
  static const RemoteAuth kNone{};
  const RemoteAuth& auth = run.auth ? *run.auth : kNone;
  auto env = network_env(git_path, auth, run.remote_url);
  if (!env) return Err{scrub_secrets(env.error(), auth)};

  std::vector<std::string> argv;
  argv.reserve(run.args.size() + 1);
  argv.push_back(git_path);
  for (const auto& a : run.args) argv.push_back(a);

  platform::ProcessOptions opt;
  opt.cwd = run.repo_path;
  opt.parse_output = true;
  opt.timeout = run.timeout;
  // Our own credentials only: no helper or prompt program of the environment takes part.
  opt.unset("GIT_ASKPASS");
  opt.unset("SSH_ASKPASS");
  for (auto& [k, v] : *env) opt.set(k, v);

  std::deque<std::string> tail;
  LineSplitter lines([&](std::string_view line) {
    if (run.on_line) run.on_line(line);
    stderr_tail(tail, line);
  });
  opt.on_stderr = [&](std::string_view chunk) { lines.feed(chunk); };

  int start_errno = 0;
  auto r = platform::run_process(argv, opt, &start_errno);
  if (!r) {
    if (start_errno != 0) return ge::GitExecutableError::io(io_error_text(start_errno));
    return ge::GitExecutableError::io(r.error());
  }
  lines.flush();
  const platform::ProcessResult& p = *r;
  auto failed = [&](std::string detail) -> Err {
    return Err{scrub_secrets(ge::GitExecutableError{ge::GitExecutableError::Kind::CommandFailed, std::move(detail)}.text(),
                             auth)};
  };
  if (p.timed_out) return failed("git did not finish in time and was stopped");
  if (p.cancelled) return failed("git was stopped");
  if (p.success()) return ge::lossy_utf8(p.out);
  if (!tail.empty()) {
    std::string joined;
    for (const auto& l : tail) {
      if (!joined.empty()) joined.push_back('\n');
      joined += l;
    }
    return failed(std::move(joined));
  }
  std::string out = ge::lossy_utf8(p.out);
  if (!trim(out).empty()) return failed(std::move(out));
  if (p.signal != 0) return failed("Git was ended by signal " + std::to_string(p.signal));
  return failed("Git exited with code " + std::to_string(p.exit_code));
}

GitNetworkRunResult system_git_fetch(const ge::Args& args, const std::string& repo_path, const RemoteAuth& auth,
                                     const std::optional<std::string>& remote_url, ipc::AppHandle* app,
                                     const std::string& repo_id) {
  return network_call(args, repo_path, auth, remote_url, app, repo_id, "fetch");
}
GitNetworkRunResult system_git_push(const ge::Args& args, const std::string& repo_path, const RemoteAuth& auth,
                                    const std::optional<std::string>& remote_url, ipc::AppHandle* app,
                                    const std::string& repo_id) {
  return network_call(args, repo_path, auth, remote_url, app, repo_id, "push");
}
GitNetworkRunResult system_git_pull(const ge::Args& args, const std::string& repo_path, const RemoteAuth& auth,
                                    const std::optional<std::string>& remote_url, ipc::AppHandle* app,
                                    const std::string& repo_id) {
  return network_call(args, repo_path, auth, remote_url, app, repo_id, "pull");
}

GitNetworkRunResult run_git_with_remote_auth(const ge::Args& args, const std::string& repo_path,
                                             const RemoteAuth& auth, const std::optional<std::string>& remote_url,
                                             std::chrono::milliseconds timeout) {
  auto git = ge::cached_system_git_path();
  if (!git) return {GitNetworkRunResult::Kind::NoSystemGit, {}};
  NetworkRun run{args, repo_path, &auth, remote_url, nullptr, timeout};
  auto r = run_git_network_op(*git, run);
  if (!r) return {GitNetworkRunResult::Kind::Failed, r.error()};
  return {GitNetworkRunResult::Kind::Output, std::move(r).value()};
}

}  // namespace sarovel::services
