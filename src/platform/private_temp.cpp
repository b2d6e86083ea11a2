#include "platform/private_temp.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace sarovel::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "sarovel-";

fs::path temp_base() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t == '/') return fs::path(t);
  return fs::path("/tmp");
}

std::mutex g_mu;
// The folder in use, and every one this process made (a change of $TMPDIR, as tests make,
// gives a new one; all go at exit).
fs::path g_dir;
std::vector<fs::path> g_made;
pid_t g_owner = 0;

void remove_at_exit() { remove_private_temp_dir(); }

// The pid of a name "sarovel-<pid>-XXXXXX", or 0 when the name is not of that form.
pid_t pid_in_name(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return 0;
  name.remove_prefix(kPrefix.size());
  size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return 0;
  if (name.size() - dash - 1 != 6) return 0;
  long pid = 0;
  for (char ch : name.substr(0, dash)) {
    if (ch < '0' || ch > '9') return 0;
    pid = pid * 10 + (ch - '0');
  }
  for (char ch : name.substr(dash + 1))
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')))
      return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

Result<fs::path> private_temp_dir() {
  std::lock_guard<std::mutex> lock(g_mu);
  const fs::path base = temp_base();
  // A child made by fork keeps the parent's name, never its folder.
  if (g_owner != ::getpid()) {
    g_made.clear();
    g_dir.clear();
  }
  std::error_code ec;
  if (!g_dir.empty() && g_dir.parent_path() == base && fs::is_directory(g_dir, ec)) return g_dir;
  std::string tmpl =
      (base / (std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data()))
    return err("Could not make a private temporary folder: " + std::string(std::strerror(errno)));
  bool first = g_owner == 0;
  g_dir = tmpl;
  g_made.push_back(g_dir);
  g_owner = ::getpid();
  if (first) std::atexit(remove_at_exit);
  return g_dir;
}

void remove_private_temp_dir() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_owner != ::getpid()) return;
  std::error_code ec;
  for (const auto& d : g_made) fs::remove_all(d, ec);
  g_made.clear();
  g_dir.clear();
}

namespace {

// Files and folders that versions before the private folder left directly in the temporary
// folder. Their runs ended within half an hour (git's limit); after a day they are no one's.
bool legacy_leftover(const std::string& name, const struct stat& st) {
  static const char* kLegacy[] = {"sarovel_rebase_", "sarovel_messages_", "sarovel_gpg_"};
  bool named = false;
  for (const char* p : kLegacy) {
    std::string_view prefix(p);
    named =
        named || (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0);
  }
  if (!named || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return false;
  return ::time(nullptr) - st.st_mtime > 24 * 60 * 60;
}

}  // namespace

void sweep_private_temp_dirs() {
  std::error_code ec;
  const uid_t me = ::geteuid();
  for (fs::directory_iterator it(temp_base(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("sarovel_", 0) == 0) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) == 0 && st.st_uid == me && legacy_leftover(name, st)) {
        std::error_code rec;
        fs::remove_all(it->path(), rec);
      }
      continue;
    }
    pid_t pid = pid_in_name(name);
    if (pid <= 0 || pid == ::getpid()) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) continue;
    // A living process (ours or another's under a reused number) keeps its folder.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code rec;
    // remove_all removes links inside as links; it never follows them out of the folder.
    fs::remove_all(it->path(), rec);
  }
}

PrivateTempFolder::~PrivateTempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

PrivateTempFolder& PrivateTempFolder::operator=(PrivateTempFolder&& o) noexcept {
  if (this != &o) {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

Result<PrivateTempFolder> PrivateTempFolder::make(std::string_view stem) {
  auto base = private_temp_dir();
  if (!base) return base.take_error();
  std::string tmpl = (*base / (std::string(stem) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return err(std::string(std::strerror(errno)));
  PrivateTempFolder f;
  f.path_ = tmpl;
  return f;
}

Status write_new_private_file(const fs::path& path, std::string_view bytes, bool executable) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  executable ? 0700 : 0600);
  if (fd < 0) return err(std::string(std::strerror(errno)));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return err(std::string(std::strerror(e)));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return err(std::string(std::strerror(e)));
  }
  return {};
}

}  // namespace sarovel::platform
