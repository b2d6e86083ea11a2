#include "services/remotes/gitignore.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

#include "platform/atomic_file.h"
#include "platform/bounded_file.h"
#include "services/system_git/git_executable.h"

namespace sarovel::services {

namespace fs = std::filesystem;
namespace gx = git_executable;

namespace {

models::GitignoreTemplate make(std::string name, std::initializer_list<const char*> lines) {
  std::string content;
  for (const char* l : lines) content.append(l).push_back('\n');
  return {std::move(name), std::move(content)};
}

bool is_utf8(std::string_view s) { return gx::lossy_utf8(s) == s; }

// What is at a path, without following a link at its end.
struct FileRead {
  bool exists = false;
  bool link = false;
  bool readable = false;
  std::string bytes;
  std::string problem;  // why it cannot be read
};

// Ignore files are texts a person edits; generated ones run to some thousands of lines.
constexpr std::size_t kIgnoreFileBound = std::size_t{16} << 20;

FileRead read_no_follow(const fs::path& path) {
  FileRead r;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      r.exists = true;
      r.problem = std::strerror(errno);
    }
    return r;
  }
  r.exists = true;
  if (S_ISLNK(st.st_mode)) {
    r.link = true;
    r.problem = path.string() + " is a symbolic link";
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.problem = path.string() + " is not a regular file";
    return r;
  }
  // Bounded, and regular still when it is opened.
  auto read = platform::read_bounded_file(path, {kIgnoreFileBound, std::nullopt});
  if (!read) {
    r.problem = read.error();
    return r;
  }
  r.bytes = std::move(read).value();
  r.readable = true;
  return r;
}

// A file that is followed when it is a link: the global excludes file is the user's own.
FileRead read_following(const fs::path& path) {
  std::error_code ec;
  FileRead r;
  r.exists = fs::exists(path, ec);
  if (!r.exists) return r;
  fs::path real = fs::canonical(path, ec);
  if (ec) return r;
  FileRead inner = read_no_follow(real);
  inner.exists = true;
  return inner;
}

Status write_replacing(const fs::path& path, const std::string& bytes) {
  const std::string lead = "Failed to write .gitignore: ";
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode))
      return err(lead + path.string() + " is a symbolic link; it is not written through");
    if (!S_ISREG(st.st_mode)) return err(lead + path.string() + " is not a regular file");
  }
  platform::WholeWrite how;
  how.new_file_mode = 0644;
  how.through_links = false;
  if (int e = platform::write_file_whole(path, bytes, how); e != 0)
    return err(lead + std::strerror(e));
  return {};
}

// The bytes that a change appends to; a file that cannot be read is never replaced by less.
Result<std::string> current_bytes(const fs::path& path) {
  FileRead r = read_no_follow(path);
  if (!r.exists) return std::string{};
  if (!r.readable) return err("Failed to write .gitignore: " + r.problem);
  return std::move(r.bytes);
}

// The length of a White_Space code point at the start (forward) or end (backward) of `s`.
std::size_t space_len(std::string_view s, bool at_end) {
  static const char* const spaces[] = {"\t",           "\n",           "\v",
                                       "\f",           "\r",           " ",
                                       "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                       "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                       "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                       "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                       "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
                                       "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                       "\xE3\x80\x80"};
  for (const char* sp : spaces) {
    std::string_view v(sp);
    if (s.size() < v.size()) continue;
    if (at_end ? s.substr(s.size() - v.size()) == v : s.substr(0, v.size()) == v) return v.size();
  }
  return 0;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::optional<fs::path> home_dir() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return std::nullopt;
  return fs::path(h);
}

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

const std::vector<models::GitignoreTemplate>& gitignore_templates() {
  static const std::vector<models::GitignoreTemplate> all = {
      make("Node.js", {"node_modules/", "npm-debug.log*", "yarn-debug.log*", "yarn-error.log*",
                       ".pnpm-debug.log*", "dist/", "build/", ".env", ".env.local", ".env.*.local",
                       "coverage/", ".cache/"}),
      make("Rust", {"/target/", "Cargo.lock", "**/*.rs.bk", "*.pdb"}),
      make("Python",
           {"__pycache__/", "*.py[cod]",   "*$py.class",     "*.so",
            ".Python",      "build/",      "develop-eggs/",  "dist/",
            "downloads/",   "eggs/",       ".eggs/",         "lib/",
            "lib64/",       "parts/",      "sdist/",         "var/",
            "wheels/",      "*.egg-info/", ".installed.cfg", "*.egg",
            "*.manifest",   "*.spec",      "pip-log.txt",    "pip-delete-this-directory.txt",
            ".venv/",       "venv/",       "ENV/",           "env/",
            ".env"}),
      make("Java", {"*.class",     "*.log",
                    "*.jar",       "*.war",
                    "*.nar",       "*.ear",
                    "*.zip",       "*.tar.gz",
                    "*.rar",       "hs_err_pid*",
                    "replay_pid*", ".gradle/",
                    "build/",      "!gradle/wrapper/gradle-wrapper.jar",
                    ".idea/",      "*.iml",
                    "out/",        ".settings/",
                    ".project",    ".classpath",
                    "target/"}),
      make("Go", {"*.exe", "*.exe~", "*.dll", "*.so", "*.dylib", "*.test", "*.out", "go.work",
                  "vendor/"}),
      make("C / C++", {"*.d",  "*.slo",   "*.lo",  "*.o",   "*.obj",  "*.gch",  "*.pch",
                       "*.so", "*.dylib", "*.dll", "*.mod", "*.smod", "*.lai",  "*.la",
                       "*.a",  "*.lib",   "*.exe", "*.out", "*.app",  "build/", "cmake-build-*/"}),
      make(".NET / C#", {"*.suo", "*.user", "*.userosscache", "*.sln.docstates", "[Dd]ebug/",
                         "[Rr]elease/", "x64/", "x86/", "[Bb]in/", "[Oo]bj/", "[Ll]og/", "[Ll]ogs/",
                         ".vs/", "packages/", "*.nupkg", "*.nuspec", "project.lock.json"}),
      make("Ruby", {"*.gem", "*.rbc", "/.config", "/coverage/", "/InstalledFiles", "/pkg/",
                    "/spec/reports/", "/spec/examples.txt", "/test/tmp/", "/test/version_tmp/",
                    "/tmp/", ".bundle/", "vendor/bundle", ".env", "Gemfile.lock"}),
      make("Swift / Xcode", {".DS_Store",
                             "build/",
                             "DerivedData/",
                             "*.pbxuser",
                             "!default.pbxuser",
                             "*.mode1v3",
                             "!default.mode1v3",
                             "*.mode2v3",
                             "!default.mode2v3",
                             "*.perspectivev3",
                             "!default.perspectivev3",
                             "xcuserdata/",
                             "*.moved-aside",
                             "*.xccheckout",
                             "*.xcscmblueprint",
                             "*.hmap",
                             "*.ipa",
                             "*.dSYM.zip",
                             "*.dSYM",
                             "Pods/",
                             ".build/"}),
      make("macOS",
           {".DS_Store", ".AppleDouble", ".LSOverride", "Icon\\r", "._*", ".DocumentRevisions-V100",
            ".fseventsd", ".Spotlight-V100", ".TemporaryItems", ".Trashes", ".VolumeIcon.icns",
            ".com.apple.timemachine.donotpresent", ".AppleDB", ".AppleDesktop"}),
      make("Windows", {"Thumbs.db", "Thumbs.db:encryptable", "ehthumbs.db", "ehthumbs_vista.db",
                       "*.stackdump", "[Dd]esktop.ini", "$RECYCLE.BIN/", "*.cab", "*.msi", "*.msix",
                       "*.msm", "*.msp", "*.lnk"}),
      make("Linux", {"*~", ".fuse_hidden*", ".directory", ".Trash-*", ".nfs*"}),
      make("JetBrains IDEs", {".idea/", "*.iws", "*.iml", "*.ipr", "out/", "cmake-build-*/"}),
      make("VS Code",
           {".vscode/*", "!.vscode/settings.json", "!.vscode/tasks.json", "!.vscode/launch.json",
            "!.vscode/extensions.json", "*.code-workspace", ".history/"}),
      make("Terraform", {"**/.terraform/*", "*.tfstate", "*.tfstate.*", "crash.log", "crash.*.log",
                         "*.tfvars", "*.tfvars.json", "override.tf", "override.tf.json",
                         "*_override.tf", "*_override.tf.json", ".terraformrc", "terraform.rc"}),
      make("Docker", {"docker-compose.override.yml", ".docker/"}),
  };
  return all;
}

std::string trim_ignore_pattern(std::string_view s) {
  while (std::size_t n = space_len(s, false)) s.remove_prefix(n);
  while (std::size_t n = space_len(s, true)) {
    if (n == 1 && s.back() == ' ') {
      std::size_t slashes = 0;
      for (std::size_t i = s.size() - 1; i > 0 && s[i - 1] == '\\'; --i) ++slashes;
      if (slashes % 2 == 1) break;
    }
    s.remove_suffix(n);
  }
  return std::string(s);
}

fs::path global_excludes_path() {
  if (auto git = gx::cached_system_git_path()) {
    auto out = gx::run_git_outside_repository(
        *git, {"config", "--global", "--path", "core.excludesFile"}, ".");
    if (out) {
      std::string value = trim_ignore_pattern(gx::lossy_utf8(*out));
      if (!value.empty()) return fs::path(value);
    }
  }
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  auto home = home_dir();
  fs::path xdg_file;
  if (xdg && *xdg)
    xdg_file = fs::path(xdg) / "git" / "ignore";
  else if (home)
    xdg_file = *home / ".config" / "git" / "ignore";
  if (!xdg_file.empty() && file_exists(xdg_file)) return xdg_file;
  if (home && file_exists(*home / ".gitignore_global")) return *home / ".gitignore_global";
  return {};
}

models::GitignoreContent get_gitignore(const fs::path& repo_dir) {
  models::GitignoreContent out;
  fs::path file = repo_dir / ".gitignore";
  out.path = gx::lossy_utf8(file.string());
  FileRead local = read_no_follow(file);
  out.exists = local.exists;
  if (local.readable && is_utf8(local.bytes)) out.content = std::move(local.bytes);
  fs::path global = global_excludes_path();
  if (!global.empty()) {
    out.global_path = gx::lossy_utf8(global.string());
    FileRead g = read_following(global);
    out.global_exists = g.exists;
    if (g.readable && is_utf8(g.bytes)) out.global_content = std::move(g.bytes);
  }
  return out;
}

Status save_gitignore(const fs::path& repo_dir, const std::string& content) {
  fs::path file = repo_dir / ".gitignore";
  // The editor shows nothing of a file it cannot read as text: saving would throw it away.
  FileRead now = read_no_follow(file);
  if (now.exists && !now.link) {
    if (!now.readable) return err("Failed to write .gitignore: " + now.problem);
    if (!is_utf8(now.bytes))
      return err(
          "Failed to write .gitignore: the file is not UTF-8 text and would lose its content; "
          "add patterns one at a time instead");
  }
  return write_replacing(file, content);
}

Status add_gitignore_pattern(const fs::path& repo_dir, const std::string& pattern) {
  fs::path file = repo_dir / ".gitignore";
  auto bytes = current_bytes(file);
  if (!bytes) return err(bytes.error());
  std::string wanted = trim_ignore_pattern(pattern);
  if (wanted.find_first_of("\r\n") != std::string::npos)
    return err("Failed to write .gitignore: a pattern must not hold a line break");
  for (auto line : split_lines(*bytes))
    if (trim_ignore_pattern(line) == wanted) return {};
  std::string text = std::move(*bytes);
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  text += wanted;
  text.push_back('\n');
  return write_replacing(file, text);
}

Status append_gitignore_template(const fs::path& repo_dir, const std::string& name) {
  const models::GitignoreTemplate* found = nullptr;
  for (const auto& t : gitignore_templates())
    if (t.name == name) found = &t;
  if (!found) return err("Template '" + name + "' not found");
  fs::path file = repo_dir / ".gitignore";
  auto bytes = current_bytes(file);
  if (!bytes) return err(bytes.error());
  std::string text = std::move(*bytes);
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  text += "\n# === " + name + " ===\n";
  text += found->content;
  if (text.back() != '\n') text.push_back('\n');
  return write_replacing(file, text);
}

bool path_is_ignored(git_repository* repo, const std::string& rel_path) {
  int ignored = 0;
  if (git_ignore_path_is_ignored(&ignored, repo, rel_path.c_str()) != 0) return false;
  return ignored == 1;
}

}  // namespace sarovel::services
