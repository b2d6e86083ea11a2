#include "services/remotes/git_network.h"

#include "ipc/errors.h"
#include "platform/process.h"
#include "services/remotes/git_progress.h"
#include "services/repository/git_service.h"
#include "services/system_git/automatic_runs.h"

namespace sarovel::services {
namespace {

namespace ge = git_executable;
namespace nl = network_limits;

// What git writes when a redirect that it was told not to follow came back.
bool is_refused_redirect(const std::deque<std::string>& tail) {
  for (const auto& line : tail)
    for (const char* code : {"error: 301", "error: 302", "error: 303", "error: 307", "error: 308"})
      if (line.find(code) != std::string::npos) return true;
  return false;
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

GitNetworkRunResult network_call(const ge::Args& args, const std::string& repo_path,
                                 const RemoteAuth& auth,
                                 const std::optional<std::string>& remote_url, ipc::AppHandle* app,
                                 const std::string& repo_id, std::string_view operation) {
  auto git = ge::cached_system_git_path();
  if (!git) return {GitNetworkRunResult::Kind::NoSystemGit, {}};
  std::string op(operation);
  NetworkRun run{.args = args,
                 .repo_path = repo_path,
                 .auth = &auth,
                 .remote_url = remote_url,
                 .on_line = [app, &repo_id, op](std::string_view line) {
                   emit_network_progress(app, repo_id, op, line);
                 }};
  auto r = run_git_network_op(*git, run);
  if (!r) return {GitNetworkRunResult::Kind::Failed, r.error()};
  return {GitNetworkRunResult::Kind::Output, std::move(r).value()};
}

}  // namespace

bool runs_in_process(const RemoteAuth& auth, const std::optional<std::string>& url) {
  if (!auth.is_none()) return false;
  return !(url && is_ssh_url(*url) && ge::cached_system_git_path());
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
  env.emplace_back("GIT_SSH_COMMAND", ge::network_ssh_command());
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
  // git matches the scope against the URL it started with, not against where a redirect
  // leads, and moves every later request of the run to the redirect's origin: with redirects
  // followed the header would go there too.
  env.emplace_back("GIT_CONFIG_COUNT", "2");
  env.emplace_back("GIT_CONFIG_KEY_0", "http." + *scope + ".extraheader");
  env.emplace_back("GIT_CONFIG_VALUE_0", ge::basic_auth_header(t->username, t->token));
  env.emplace_back("GIT_CONFIG_KEY_1", "http.followRedirects");
  env.emplace_back("GIT_CONFIG_VALUE_1", "false");
  return env;
}

Result<std::string> run_git_network_op(const std::string& git_path, const NetworkRun& run) {
  static const RemoteAuth kNone{};
  const RemoteAuth& auth = run.auth ? *run.auth : kNone;
  auto env = network_env(git_path, auth, run.remote_url);
  if (!env) return Err{scrub_secrets(env.error(), auth)};

  const nl::Limits limits = nl::current();
  const auto overall = limits.overall(run.kind);
  std::vector<std::string> argv{git_path};
  if (run.started_by == StartedBy::Program) {
    auto repo = GitService::open(run.repo_path);
    if (!repo) return Err{"Error opening repository: " + repo.error()};
    auto options = ge::automatic_run_options(repo->raw());
    if (!options) return ge::GitExecutableError::execution(options.error());
    for (auto& a : *options) argv.push_back(std::move(a));
  }
  for (auto& a : nl::git_http_args(limits)) argv.push_back(std::move(a));
  for (const auto& a : run.args) argv.push_back(a);

  platform::ProcessOptions opt;
  opt.cwd = run.repo_path;
  opt.parse_output = true;
  opt.timeout = overall;
  // Our own credentials only: no helper or prompt program of the environment takes part.
  ge::keep_non_interactive(opt);
  opt.unset("GIT_ASKPASS");
  opt.unset("SSH_ASKPASS");
  for (auto& [k, v] : *env) opt.set(k, v);
  if (run.in_repository)
    if (auto pinned = ge::pin_run(opt, run.repo_path); !pinned) return pinned.take_error();

  std::deque<std::string> tail;
  StderrLines lines([&](std::string_view line) {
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
    return Err{scrub_secrets(
        ge::GitExecutableError{ge::GitExecutableError::Kind::CommandFailed, std::move(detail)}
            .text(),
        auth)};
  };
  auto sentence = [&](std::string text) -> Err { return Err{scrub_secrets(text, auth)}; };
  if (p.timed_out) return sentence(nl::overran_text(overall));
  if (p.cancelled) return failed("git was stopped");
  if (p.success()) return ge::lossy_utf8(p.out);
  for (const auto& l : tail)
    if (nl::is_stall_message(l)) return sentence(nl::stalled_text(limits));
  if (auth.token() && is_refused_redirect(tail))
    return sentence(std::string(kTokenRedirectRefused));
  if (!tail.empty()) {
    std::string joined;
    for (const auto& l : tail) {
      if (!joined.empty()) joined.push_back('\n');
      joined += l;
    }
    return failed(std::move(joined));
  }
  std::string out = ge::lossy_utf8(p.out);
  if (out.find_first_not_of(" \t\n\r\f\v") != std::string::npos) return failed(std::move(out));
  if (p.signal != 0) return failed("Git was ended by signal " + std::to_string(p.signal));
  return failed("Git exited with code " + std::to_string(p.exit_code));
}

GitNetworkRunResult system_git_fetch(const ge::Args& args, const std::string& repo_path,
                                     const RemoteAuth& auth,
                                     const std::optional<std::string>& remote_url,
                                     ipc::AppHandle* app, const std::string& repo_id) {
  return network_call(args, repo_path, auth, remote_url, app, repo_id, "fetch");
}
GitNetworkRunResult system_git_push(const ge::Args& args, const std::string& repo_path,
                                    const RemoteAuth& auth,
                                    const std::optional<std::string>& remote_url,
                                    ipc::AppHandle* app, const std::string& repo_id) {
  return network_call(args, repo_path, auth, remote_url, app, repo_id, "push");
}
GitNetworkRunResult system_git_pull(const ge::Args& args, const std::string& repo_path,
                                    const RemoteAuth& auth,
                                    const std::optional<std::string>& remote_url,
                                    ipc::AppHandle* app, const std::string& repo_id) {
  return network_call(args, repo_path, auth, remote_url, app, repo_id, "pull");
}

GitNetworkRunResult run_git_with_remote_auth(const ge::Args& args, const std::string& repo_path,
                                             const RemoteAuth& auth,
                                             const std::optional<std::string>& remote_url,
                                             nl::RunKind kind, StartedBy started_by) {
  auto git = ge::cached_system_git_path();
  if (!git) return {GitNetworkRunResult::Kind::NoSystemGit, {}};
  NetworkRun run{.args = args,
                 .repo_path = repo_path,
                 .auth = &auth,
                 .remote_url = remote_url,
                 .on_line = nullptr,
                 .kind = kind,
                 .started_by = started_by};
  auto r = run_git_network_op(*git, run);
  if (!r) return {GitNetworkRunResult::Kind::Failed, r.error()};
  return {GitNetworkRunResult::Kind::Output, std::move(r).value()};
}

}  // namespace sarovel::services
