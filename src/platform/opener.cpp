#include "platform/opener.h"

#include <errno.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "ipc/errors.h"
#include "platform/process.h"

namespace sarovel::platform {

namespace fs = std::filesystem;

namespace {

Status start(const std::vector<std::string>& argv, const std::optional<std::string>& cwd, int& error) {
  ProcessOptions options;
  if (cwd) options.cwd = *cwd;
  int e = 0;
  auto r = spawn_detached(argv, options, &e);
  if (!r) error = e != 0 ? e : ENOENT;
  return r;
}

}  // namespace

std::string file_uri(const std::string& absolute_path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolute_path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Status open_url(const std::string& url) {
  int last = 0;
  if (start({"xdg-open", url}, std::nullopt, last)) return {};
  return err("Error opening url: " + io_error_text(last));
}

Status open_terminal(const std::string& path) {
  std::error_code ec;
  fs::path folder = path;
  if (fs::is_regular_file(folder, ec)) folder = folder.parent_path();
  if (folder.empty()) folder = ".";
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return err("Directory does not exist");
  // An absolute, real path can't be taken for an option by any of the terminals.
  std::string dir = fs::canonical(folder, ec).string();
  if (ec) return err("Directory does not exist");

  int last = 0;
  if (start({"x-terminal-emulator"}, dir, last)) return {};
  if (start({"gnome-terminal", "--working-directory=" + dir}, dir, last)) return {};
  if (start({"konsole", "--workdir", dir}, dir, last)) return {};
  if (start({"xterm"}, dir, last)) return {};
  return err("Error opening terminal: " + io_error_text(last));
}

Status open_in_file_manager(const std::string& path) {
  if (path.empty()) return err("Error opening file explorer: " + io_error_text(ENOENT));
  std::error_code ec;
  fs::path real = fs::canonical(fs::path(path), ec);
  if (ec) return err("Error opening file explorer: " + io_error_text(ec.value()));
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return err("Error opening file explorer: " + io_error_text(errno));
  int last = 0;
  if (S_ISDIR(st.st_mode)) {
    if (start({"xdg-open", real.string()}, std::nullopt, last)) return {};
    return err("Error opening file explorer: " + io_error_text(last));
  }
  if (!S_ISREG(st.st_mode)) return err("Error opening file explorer: not a file or folder");

  // The file manager selects the file; the URI is percent-encoded, so it can't break out of
  // the quoted string of the call's argument.
  ProcessOptions options;
  options.timeout = std::chrono::seconds(10);
  auto shown = run_process({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                            "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                            "['" + file_uri(real.string()) + "']", ""},
                           options);
  if (shown && shown->success()) return {};
  // No file manager answers on the bus: open the folder that holds the file, never the file.
  if (start({"xdg-open", real.parent_path().string()}, std::nullopt, last)) return {};
  return err("Error opening file explorer: " + io_error_text(last));
}

}  // namespace sarovel::platform
