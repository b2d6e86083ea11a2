#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "ipc/errors.h"

namespace sarovel::platform {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

Result<std::filesystem::path> home_dir() {
  if (auto h = absolute_env("HOME")) return *h;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return err("The home folder could not be determined");
}

Result<std::filesystem::path> data_home() {
  if (auto p = absolute_env("XDG_DATA_HOME")) return *p;
  auto home = home_dir();
  if (!home) return home.take_error();
  return *home / ".local" / "share";
}

Result<std::filesystem::path> config_home() {
  if (auto p = absolute_env("XDG_CONFIG_HOME")) return *p;
  auto home = home_dir();
  if (!home) return home.take_error();
  return *home / ".config";
}

Result<std::filesystem::path> app_data_dir() {
  auto base = data_home();
  if (!base) return base.take_error();
  return *base / "com.sarovel.dev";
}

Result<std::filesystem::path> roaming_dir() {
  auto base = config_home();
  if (!base) return base.take_error();
  return *base / "sarovel";
}

namespace {

constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

Status narrow(const std::filesystem::path& p, const struct stat& st) {
  if ((st.st_mode & kOthersBits) == 0) return {};
  if (::chmod(p.c_str(), st.st_mode & S_IRWXU) != 0) return err(io_error_text(errno));
  return {};
}

// Creates the missing folders of `dir`, parents first; `dir` itself may exist already.
Status make_missing(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? Status{} : err(io_error_text(ENOTDIR));
  if (errno != ENOENT) return err(io_error_text(errno));
  const auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir) SAROVEL_TRY(make_missing(parent));
  if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) return err(io_error_text(errno));
  return {};
}

}  // namespace

Status make_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return err(io_error_text(ENOENT));
  SAROVEL_TRY(make_missing(dir));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return err(io_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return err(io_error_text(ENOTDIR));
  return narrow(dir, st);
}

Status make_private_file(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return errno == ENOENT ? Status{} : err(io_error_text(errno));
  return narrow(file, st);
}

}  // namespace sarovel::platform
