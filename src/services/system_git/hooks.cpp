#include "services/system_git/hooks.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/bounded_file.h"

namespace sarovel::hooks {

namespace fs = std::filesystem;
using models::GitHook;
using models::HookFramework;
using models::HookFrameworkInfo;
using models::HooksStatus;

namespace {

constexpr std::size_t kPreviewBytes = 500;
// Hook scripts and the framework files looked into are small texts.
constexpr std::size_t kHookFileBound = std::size_t{1} << 20;

bool is_file(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

fs::path enabled_path(const fs::path& dir, std::string_view name) {
  return dir / std::string(name);
}
fs::path disabled_path(const fs::path& dir, std::string_view name) {
  return dir / (std::string(name) + ".disabled");
}

// A file of the hooks folder or of the work tree: a regular file of bounded size and, when it
// lies in the work tree, really there (a tracked link may point anywhere).
Result<std::string> read_repo_file(const fs::path& p, const std::optional<fs::path>& work_tree) {
  platform::BoundedRead limits;
  limits.max_bytes = kHookFileBound;
  if (work_tree) {
    fs::path base = work_tree->lexically_normal();
    if (!base.has_filename()) base = base.parent_path();
    auto rel = p.lexically_normal().lexically_relative(base);
    // The `.git` folder is not the repository's content: no clone brings a link into it, and
    // the user's own hooks there may well be links to a shared folder.
    if (!rel.empty() && *rel.begin() != ".." && *rel.begin() != ".git") limits.within = base;
  }
  return platform::read_bounded_file(p, limits);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::optional<GitHook> load_git_hook(const fs::path& path, std::string name, bool enabled,
                                     const std::optional<fs::path>& work_tree) {
  auto bytes = read_repo_file(path, work_tree);
  if (!bytes) return std::nullopt;
  std::string text = services::is_valid_utf8(*bytes) ? std::move(*bytes) : "[Binary hook]";
  GitHook h;
  h.name = std::move(name);
  h.enabled = enabled;
  // Cut before a character that would straddle the limit, so the preview stays valid text.
  std::size_t cut = std::min(text.size(), kPreviewBytes);
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  h.content = text.substr(0, cut);
  h.file_path = services::path_to_string(path.string());
  auto folded = lower(text);
  h.is_framework_managed = folded.find("husky") != std::string::npos ||
                           folded.find("lefthook") != std::string::npos ||
                           folded.find("pre-commit") != std::string::npos;
  return h;
}

std::string strip_slash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::optional<HookFrameworkInfo> detect_framework(const fs::path& work) {
  auto found = [](HookFramework k, const fs::path& p) {
    return HookFrameworkInfo{k, services::path_to_string(p.string())};
  };
  if (is_dir(work / ".husky")) return found(HookFramework::Husky, work / ".husky");
  if (is_file(work / "package.json")) {
    auto text = read_repo_file(work / "package.json", work);
    if (text && services::is_valid_utf8(*text) && text->find("\"husky\"") != std::string::npos)
      return found(HookFramework::Husky, work / "package.json");
  }
  for (const char* name : {"lefthook.yml", "lefthook.yaml", ".lefthook.yml"})
    if (is_file(work / name)) return found(HookFramework::Lefthook, work / name);
  if (is_file(work / ".pre-commit-config.yaml"))
    return found(HookFramework::PreCommit, work / ".pre-commit-config.yaml");
  return std::nullopt;
}

Err os_error(const std::string& lead, int err) { return Err{lead + std::strerror(err)}; }

}  // namespace

bool is_known_hook(std::string_view name) {
  return std::find(KNOWN_HOOKS.begin(), KNOWN_HOOKS.end(), name) != KNOWN_HOOKS.end();
}

fs::path resolve_hooks_dir(const services::GitService& repo) {
  git_repository* raw = repo.raw();
  // The common folder: a linked worktree runs the hooks of the repository it belongs to.
  fs::path git_dir = strip_slash(git_repository_commondir(raw));
  fs::path fallback = git_dir / "hooks";

  git_config* cfg = nullptr;
  if (git_repository_config(&cfg, raw) < 0) return fallback;
  git_buf buf = GIT_BUF_INIT;
  int rc = git_config_get_string_buf(&buf, cfg, "core.hooksPath");
  std::string value = rc == 0 && buf.ptr ? std::string(buf.ptr, buf.size) : std::string();
  git_buf_dispose(&buf);
  git_config_free(cfg);
  if (rc != 0 || value.empty()) return fallback;

  // git expands a leading "~/" to the home folder before anything else.
  if (value.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    if (home && *home) value = std::string(home) + value.substr(1);
  }
  fs::path p(value);
  if (p.is_absolute()) return p;
  // Relative values are taken from where git runs hooks: the top of the work tree, or the git
  // folder itself when there is none.
  const char* wd = git_repository_workdir(raw);
  if (wd) return fs::path(strip_slash(wd)) / p;
  return fs::path(strip_slash(git_repository_path(raw))) / p;
}

HooksStatus get_hooks_status(const services::GitService& repo) {
  HooksStatus out;
  fs::path dir = resolve_hooks_dir(repo);
  std::optional<fs::path> work;
  if (auto wd = repo.workdir()) work = fs::path(strip_slash(*wd));
  if (is_dir(dir)) {
    for (auto name : KNOWN_HOOKS) {
      auto on = enabled_path(dir, name);
      auto off = disabled_path(dir, name);
      if (is_file(on)) {
        if (auto h = load_git_hook(on, std::string(name), true, work))
          out.hooks.push_back(std::move(*h));
      } else if (is_file(off)) {
        if (auto h = load_git_hook(off, std::string(name), false, work))
          out.hooks.push_back(std::move(*h));
      }
    }
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::string file = services::path_to_string(it->path().filename().string());
      if (ends_with(file, ".sample")) continue;
      bool disabled = ends_with(file, ".disabled");
      std::string base = disabled ? file.substr(0, file.size() - 9) : file;
      if (is_known_hook(base)) continue;
      if (!file.empty() && file[0] == '.') continue;
      if (is_dir(it->path())) continue;
      if (auto h = load_git_hook(it->path(), base, !disabled, work))
        out.hooks.push_back(std::move(*h));
    }
    std::stable_sort(out.hooks.begin(), out.hooks.end(),
                     [](const GitHook& a, const GitHook& b) { return a.name < b.name; });
  }
  if (auto wd = repo.workdir()) out.framework = detect_framework(strip_slash(*wd));
  out.hooks_dir = services::path_to_string(dir.string());
  return out;
}

Result<std::string> get_hook_content(const fs::path& dir, std::string_view name,
                                     const std::optional<fs::path>& work_tree) {
  fs::path p;
  if (is_file(enabled_path(dir, name)))
    p = enabled_path(dir, name);
  else if (is_file(disabled_path(dir, name)))
    p = disabled_path(dir, name);
  else
    return err("Hook '" + std::string(name) + "' not found");
  auto bytes = read_repo_file(p, work_tree);
  if (!bytes) return err("Failed to read hook: " + bytes.error());
  if (!services::is_valid_utf8(*bytes))
    return err("Hook file contains non-UTF8 content (binary hook)");
  return *bytes;
}

Result<void> save_hook(const fs::path& dir, std::string_view name, std::string_view content) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) {
    fs::create_directories(dir, ec);
    if (ec) return err("Failed to create hooks directory: " + ec.message());
  }
  // git runs only executable hooks: a new file is made executable (0755 less the umask), an
  // existing one keeps the mode the user gave it.
  auto target = enabled_path(dir, name);
  platform::WholeWrite how;
  how.new_file_mode = 0755;
  if (int e = platform::write_file_whole(target, content, how); e != 0)
    return os_error("Failed to write hook: ", e);
  return {};
}

Result<void> toggle_hook(const fs::path& dir, std::string_view name, bool enabled) {
  auto from = enabled ? disabled_path(dir, name) : enabled_path(dir, name);
  auto to = enabled ? enabled_path(dir, name) : disabled_path(dir, name);
  if (!is_file(from)) return err("Hook '" + std::string(name) + "' not found");
  if (::rename(from.c_str(), to.c_str()) != 0)
    return os_error(enabled ? "Failed to enable hook: " : "Failed to disable hook: ", errno);
  return {};
}

Result<void> delete_hook(const fs::path& dir, std::string_view name) {
  bool any = false;
  auto on = enabled_path(dir, name);
  if (is_file(on)) {
    if (::unlink(on.c_str()) != 0) return os_error("Failed to delete hook: ", errno);
    any = true;
  }
  auto off = disabled_path(dir, name);
  if (is_file(off)) {
    if (::unlink(off.c_str()) != 0) return os_error("Failed to delete disabled hook: ", errno);
    any = true;
  }
  if (!any) return err("Hook '" + std::string(name) + "' not found");
  return {};
}

}  // namespace sarovel::hooks
