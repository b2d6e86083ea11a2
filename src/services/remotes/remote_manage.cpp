#include "services/remotes/remote_manage.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <fstream>
#include <sstream>

#include "ipc/errors.h"
#include "platform/bounded_file.h"
#include "services/remotes/git_network.h"
#include "services/remotes/git_remote_ops.h"
#include "services/remotes/remote_url.h"
#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"
#include "services/system_git/git_executable.h"

namespace sarovel::services {
namespace {

std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string read_text_file(const std::string& path, bool& ok) {
  auto text = platform::read_bounded_file(path);
  ok = text.ok();
  if (!ok) return {};
  return std::move(text).value();
}

using RemotePtr = Owned<git_remote, git_remote_free>;

std::optional<std::string> utf8_or_none(const char* s) {
  if (s == nullptr || !is_valid_utf8(s)) return std::nullopt;
  return std::string(s);
}

// The remote's reference names: connect for fetching, list, disconnect. `fail_*` are the
// message templates of the caller's steps.
struct ListTemplates {
  const char* connect;
  const char* list;
  const char* disconnect;  // null: a failed disconnect is not reported
};

Result<std::vector<std::string>> connect_and_list(git_remote* remote, const RemoteAuth& auth,
                                                  const ListTemplates& t) {
  RemoteCallbacks cb(auth, /*once=*/true, network_limits::RunKind::Query);
  git_remote_connect_options options = GIT_REMOTE_CONNECT_OPTIONS_INIT;
  cb.install(options.callbacks);
  options.follow_redirects = static_cast<git_remote_redirect_t>(cb.follow_redirects());
  int rc = git_remote_connect_ext(remote, GIT_DIRECTION_FETCH, &options);
  if (rc < 0) {
    std::string text = cb.own_failure(rc).value_or(git_error_text(rc));
    return Err{t.connect + scrub_secrets(text, auth)};
  }
  const git_remote_head** heads = nullptr;
  size_t count = 0;
  rc = git_remote_ls(&heads, &count, remote);
  if (rc < 0) {
    std::string text =
        t.list + scrub_secrets(cb.own_failure(rc).value_or(git_error_text(rc)), auth);
    git_remote_disconnect(remote);
    return Err{std::move(text)};
  }
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) names.emplace_back(path_to_string(heads[i]->name));
  rc = git_remote_disconnect(remote);
  if (rc < 0 && t.disconnect != nullptr) return Err{t.disconnect + git_error_text(rc)};
  git_error_clear();
  return names;
}

}  // namespace

std::map<std::string, ConfigRemote> parse_config_remotes(std::string_view text) {
  std::map<std::string, ConfigRemote> table;
  struct Open {
    std::string name;
    std::optional<std::string> url;
    std::optional<std::string> push_url;
  };
  std::optional<Open> current;
  auto close = [&]() {
    if (current && current->url)
      table[current->name] = ConfigRemote{*current->url, current->push_url};
    current.reset();
  };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    line = trim(line);
    if (starts_with(line, "[")) {
      close();
      if (starts_with(line, "[remote \"") && line.size() >= 11 &&
          line.substr(line.size() - 2) == "\"]")
        current = Open{std::string(line.substr(9, line.size() - 11)), std::nullopt, std::nullopt};
      continue;
    }
    if (!current) continue;
    if (starts_with(line, "url = "))
      current->url = std::string(line.substr(6));
    else if (starts_with(line, "pushurl = "))
      current->push_url = std::string(line.substr(10));
  }
  close();
  return table;
}

Result<std::vector<models::RemoteInfo>> list_remotes(git_repository* repo) {
  git_strarray names{};
  int rc = git_remote_list(&names, repo);
  if (rc < 0) return Err{git_error_text(rc)};
  std::map<std::string, ConfigRemote> table;
  if (const char* wd = git_repository_workdir(repo)) {
    bool ok = false;
    std::string text = read_text_file(std::string(wd) + ".git/config", ok);
    if (ok) table = parse_config_remotes(text);
  }
  std::vector<models::RemoteInfo> out;
  for (size_t i = 0; i < names.count; ++i) {
    std::string name = names.strings[i];
    if (!is_valid_utf8(name)) continue;
    models::RemoteInfo info;
    info.name = name;
    if (auto it = table.find(name); it != table.end()) {
      info.url = it->second.url;
      info.push_url = it->second.push_url;
    } else {
      git_remote* raw = nullptr;
      if (git_remote_lookup(&raw, repo, name.c_str()) < 0) {
        git_error_clear();
        continue;
      }
      RemotePtr remote(raw);
      info.url = utf8_or_none(git_remote_url(raw)).value_or("");
      info.push_url = utf8_or_none(git_remote_pushurl(raw));
    }
    info.fetch_url = info.url;
    out.push_back(std::move(info));
  }
  git_strarray_dispose(&names);
  return out;
}

std::optional<std::string> refuse_remote_name(std::string_view name) {
  if (name.empty()) return "Remote name is empty";
  if (name.front() == '-') return "Invalid remote name: " + std::string(name);
  return std::nullopt;
}

std::optional<std::string> refuse_remote_url(std::string_view url) {
  if (trim(url).empty()) return "Remote URL is empty";
  if (trim(url).front() == '-') return "Invalid remote URL: it must not begin with \"-\"";
  if (url.find('\n') != std::string_view::npos || url.find('\r') != std::string_view::npos ||
      url.find('\0') != std::string_view::npos)
    return "Invalid remote URL: it must not contain line breaks";
  return std::nullopt;
}

Status add_remote(git_repository* repo, const std::string& name, const std::string& url) {
  if (auto why = refuse_remote_name(name)) return Err{*why};
  if (auto why = refuse_remote_url(url)) return Err{*why};
  git_remote* raw = nullptr;
  int rc = git_remote_create(&raw, repo, name.c_str(), url.c_str());
  if (rc < 0) return Err{git_error_text(rc)};
  git_remote_free(raw);
  return {};
}

Status remove_remote(git_repository* repo, const std::string& name) {
  if (auto why = refuse_remote_name(name)) return Err{*why};
  int rc = git_remote_delete(repo, name.c_str());
  if (rc < 0) return Err{git_error_text(rc)};
  return {};
}

Status rename_remote(git_repository* repo, const std::string& old_name,
                     const std::string& new_name) {
  if (auto why = refuse_remote_name(old_name)) return Err{*why};
  if (auto why = refuse_remote_name(new_name)) return Err{*why};
  git_strarray problems{};
  int rc = git_remote_rename(&problems, repo, old_name.c_str(), new_name.c_str());
  if (rc < 0) return Err{git_error_text(rc)};
  git_strarray_dispose(&problems);
  return {};
}

Status set_remote_url(git_repository* repo, const std::string& name, const std::string& url) {
  if (auto why = refuse_remote_name(name)) return Err{*why};
  if (auto why = refuse_remote_url(url)) return Err{*why};
  // git_remote_set_url creates a section for a name that has none; a URL change is for an
  // existing remote only.
  git_remote* raw = nullptr;
  int rc = git_remote_lookup(&raw, repo, name.c_str());
  if (rc < 0) return Err{git_error_text(rc)};
  git_remote_free(raw);
  rc = git_remote_set_url(repo, name.c_str(), url.c_str());
  if (rc < 0) return Err{git_error_text(rc)};
  return {};
}

std::optional<std::string> tag_name_from_ref(std::string_view ref) {
  constexpr std::string_view kPrefix = "refs/tags/";
  if (ref.size() >= 3 && ref.substr(ref.size() - 3) == "^{}") return std::nullopt;
  if (!starts_with(ref, kPrefix)) return std::nullopt;
  return std::string(ref.substr(kPrefix.size()));
}

std::optional<std::string> parse_remote_tag_line(std::string_view line) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  std::size_t i = 0;
  auto next_field = [&]() -> std::optional<std::string_view> {
    while (i < line.size() && space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !space(line[i])) ++i;
    if (i == start) return std::nullopt;
    return line.substr(start, i - start);
  };
  if (!next_field()) return std::nullopt;
  auto ref = next_field();
  if (!ref) return std::nullopt;
  return tag_name_from_ref(*ref);
}

Result<std::vector<std::string>> list_remote_tags_blocking(const std::string& repo_path,
                                                           const std::string& remote,
                                                           const RemoteAuth& auth,
                                                           const std::optional<std::string>& url) {
  if (auto why = refuse_remote_name(remote)) return Err{"Remote not found: " + *why};
  auto run = run_git_with_remote_auth({"ls-remote", "--tags", "--", remote}, repo_path, auth, url,
                                      network_limits::RunKind::Query);
  if (run.kind == GitNetworkRunResult::Kind::Output) {
    std::vector<std::string> tags;
    std::size_t pos = 0;
    const std::string& out = run.text;
    while (pos < out.size()) {
      auto nl = out.find('\n', pos);
      std::string_view line(out.data() + pos, (nl == std::string::npos ? out.size() : nl) - pos);
      pos = nl == std::string::npos ? out.size() : nl + 1;
      if (auto tag = parse_remote_tag_line(line)) tags.push_back(std::move(*tag));
    }
    return tags;
  }
  // No system git, or its run failed: the in-process listing answers instead. Not after a
  // remote that stopped answering, which would only keep the caller waiting as long again,
  // nor over ssh, where libgit2 cannot be held to the limits.
  if (run.kind == GitNetworkRunResult::Kind::Failed &&
      (network_limits::ended_by_limit(run.text) || (url && is_ssh_url(*url))))
    return Err{"Failed to connect to remote: " + run.text};
  auto svc = GitService::open(repo_path);
  if (!svc) return Err{"Error opening repository: " + svc.error()};
  git_remote* raw = nullptr;
  int rc = git_remote_lookup(&raw, svc->raw(), remote.c_str());
  if (rc < 0) return Err{"Remote not found: " + git_error_text(rc)};
  RemotePtr handle(raw);
  auto refs = connect_and_list(
      raw, auth, {"Failed to connect to remote: ", "Failed to list remote refs: ", nullptr});
  if (!refs) return refs.take_error();
  std::vector<std::string> tags;
  for (const auto& ref : *refs)
    if (auto tag = tag_name_from_ref(ref)) tags.push_back(std::move(*tag));
  return tags;
}

Result<std::string> test_remote_connection(git_repository* repo, const std::string& remote_name,
                                           const RemoteAuth& auth,
                                           const std::optional<std::string>& url) {
  git_remote* raw = nullptr;
  if (url) {
    if (auto why = refuse_remote_url(*url)) return Err{"Error creating remote: " + *why};
    int rc = git_remote_create_anonymous(&raw, repo, url->c_str());
    if (rc < 0) return Err{"Error creating remote: " + scrub_secrets(git_error_text(rc), auth)};
  } else {
    int rc = git_remote_lookup(&raw, repo, remote_name.c_str());
    if (rc < 0) return Err{"Error finding remote: " + git_error_text(rc)};
  }
  RemotePtr handle(raw);
  auto refs = connect_and_list(
      raw, auth, {"Connection error: ", "Error listing references: ", "Error disconnecting: "});
  if (!refs) return refs.take_error();
  if (refs->empty()) return std::string("Connection successful (empty repository)");
  std::string joined;
  for (std::size_t i = 0; i < refs->size() && i < 5; ++i) {
    if (i > 0) joined += ", ";
    joined += (*refs)[i];
  }
  return "Connection successful. Refs: " + joined;
}

Result<std::string> test_remote_connection_blocking(const ConnectionTestInput& in) {
  bool rewritten = ssh_url_rewritten(in.reported_url, in.config_url);
  auto in_process = [&]() -> Result<std::string> {
    auto svc = GitService::open(in.repo_path);
    if (!svc) return Err{"Error opening repository: " + svc.error()};
    return test_remote_connection(svc->raw(), in.remote_name, in.auth,
                                  rewritten ? in.config_url : std::optional<std::string>{});
  };
  auto anonymous = [&]() -> Result<std::string> {
    auto svc = GitService::open(in.repo_path);
    if (!svc) return Err{"Error opening repository: " + svc.error()};
    return test_remote_connection(svc->raw(), in.remote_name, in.auth, in.config_url);
  };
  if (runs_in_process(in.auth, in.config_url ? in.config_url : in.reported_url)) return anonymous();
  std::optional<std::string> remote_url = in.reported_url ? in.reported_url : in.config_url;
  std::string target = rewritten && in.config_url ? *in.config_url
                                                  : choose_remote_target(in.remote_name, remote_url,
                                                                         in.config_url, in.auth);
  if (auto why = refuse_remote_url(target)) return Err{"Connection failed: " + *why};
  // The URL git will really connect to decides where a token may go.
  std::optional<std::string> connect_url =
      target == in.remote_name ? remote_url : std::optional<std::string>(target);
  auto run = run_git_with_remote_auth({"ls-remote", "--heads", "--", target}, in.repo_path, in.auth,
                                      connect_url, network_limits::RunKind::Query);
  switch (run.kind) {
    case GitNetworkRunResult::Kind::Output:
      return std::string("Connection successful");
    case GitNetworkRunResult::Kind::Failed:
      return Err{"Connection failed: " + run.text};
    case GitNetworkRunResult::Kind::NoSystemGit:
      break;
  }
  return in.auth.is_none() ? anonymous() : in_process();
}

}  // namespace sarovel::services
