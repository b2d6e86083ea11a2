#include "services/system_git/git_config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <tuple>

#include "ipc/errors.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "services/system_git/git_executable.h"

namespace sarovel::git_config {
namespace {

namespace fs = std::filesystem;

// Every writer of the file (the settings command, the bundled-git download) takes this lock.
std::mutex& writers_mutex() {
  static std::mutex m;
  return m;
}

enum class FileState { Missing, Good, Broken };

std::optional<std::string> read_whole_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;  // a folder, or a read error
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

FileState load(const fs::path& path, models::GitConfig& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileState::Missing;
  auto text = read_whole_file(path);
  if (!text) return FileState::Broken;
  auto parsed = from_file_text(*text);
  if (!parsed) return FileState::Broken;
  out = std::move(parsed).value();
  return FileState::Good;
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Moves an unreadable settings file out of the way of the save that will replace it.
Status keep_aside(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  fs::path aside = path;
  aside += ".broken-" + std::to_string(now_ms());
  for (int n = 1; ::access(aside.c_str(), F_OK) == 0; ++n) {
    aside = path;
    aside += ".broken-" + std::to_string(now_ms()) + "-" + std::to_string(n);
  }
  if (::rename(path.c_str(), aside.c_str()) != 0)
    return err("Error saving configuration: " + io_error_text(errno));
  return {};
}

Status write_atomically(const fs::path& path, const std::string& text) {
  // The settings are owner-only from the first byte.
  platform::WholeWrite how;
  how.mode = 0600;
  if (int e = platform::write_file_whole(path, text, how); e != 0)
    return err("Error saving configuration: " + io_error_text(e));
  return {};
}

// With the writers' lock held.
Status save_locked(const fs::path& path, const models::GitConfig& config) {
  if (path.has_parent_path()) {
    if (auto s = platform::make_private_dir(path.parent_path()); !s)
      return err("Error creating directory: " + s.error());
  }
  std::string text = to_file_text(config);
  models::GitConfig current;
  if (load(path, current) == FileState::Broken) SAROVEL_TRY(keep_aside(path));
  return write_atomically(path, text);
}

}  // namespace

std::optional<fs::path> git_config_path() {
  auto dir = platform::roaming_dir();
  if (!dir) return std::nullopt;
  return *dir / kFileName;
}

Status make_settings_private() {
  auto path = git_config_path();
  if (!path) return {};
  struct stat st {};
  if (::stat(path->parent_path().c_str(), &st) != 0) return {};  // nothing saved yet
  if (auto s = platform::make_private_dir(path->parent_path()); !s)
    return err(path->parent_path().string() + ": " + s.error());
  if (auto s = platform::make_private_file(*path); !s)
    return err(path->string() + ": " + s.error());
  return {};
}

std::string to_file_text(const models::GitConfig& config) {
  std::string out = "{\n";
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if (!first) out.append(",\n");
          first = false;
          out.append("  \"");
          out.append(fd.key);
          out.append("\": ");
          json::put(out, config.*(fd.member));
        };
        (one(f), ...);
      },
      json::Record<models::GitConfig>::fields());
  out.append("\n}");
  return out;
}

Result<models::GitConfig> from_file_text(std::string_view text) {
  return json::from_text<models::GitConfig>(text);
}

models::GitConfig get_git_config() {
  models::GitConfig config;
  auto path = git_config_path();
  if (!path) return config;
  load(*path, config);
  return config;
}

Status set_git_config(const models::GitConfig& config) {
  auto path = git_config_path();
  if (!path) return err("Could not get the configuration directory");
  std::lock_guard lock(writers_mutex());
  return save_locked(*path, config);
}

Status update_git_config(const std::function<void(models::GitConfig&)>& change) {
  auto path = git_config_path();
  if (!path) return err("Could not get the configuration directory");
  std::lock_guard lock(writers_mutex());
  models::GitConfig config;
  load(*path, config);
  change(config);
  return save_locked(*path, config);
}

namespace {
bool configured_path_exists(const std::optional<std::string>& p) {
  std::error_code ec;
  return p && fs::exists(*p, ec);
}
}  // namespace

std::optional<std::string> effective_git_path(const models::GitConfig& config) {
  if (configured_path_exists(config.git_path)) return config.git_path;
  if (configured_path_exists(config.bundled_git_path)) return config.bundled_git_path;
  return git_executable::cached_system_git_path();
}

bool is_mingit_available() {
  // The bundled build is a Windows download; on this system only a recorded path counts.
  return configured_path_exists(get_git_config().bundled_git_path);
}

}  // namespace sarovel::git_config
