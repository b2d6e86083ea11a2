#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace sarovel::platform
