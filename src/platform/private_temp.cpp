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

struct TempState {
  std::mutex mu;
  // The folder in use, and every one this process made (a change of $TMPDIR, as tests make,
  // gives a new one; all go at exit).
  fs::path dir;
  std::vector<fs::path> made;
  pid_t owner = 0;
  bool closed = false;  // the program is ending: no folder is made again
};

// Never destroyed: the thread that ends the program on a signal removes the folder while the
// main thread may already be running the exit's destructors.
TempState& state() {
  static TempState* s = new TempState();
  return *s;
}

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
  TempState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  const fs::path base = temp_base();
  // A child made by fork keeps the parent's name, never its folder.
  if (st.owner != ::getpid()) {
    st.made.clear();
    st.dir.clear();
    st.closed = false;
  }
  if (st.closed) return err("Could not make a private temporary folder: the program is ending");
  std::error_code ec;
  if (!st.dir.empty() && st.dir.parent_path() == base && fs::is_directory(st.dir, ec))
    return st.dir;
  std::string tmpl =
      (base / (std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data()))
    return err("Could not make a private temporary folder: " + std::string(std::strerror(errno)));
  bool first = st.owner == 0;
  st.dir = tmpl;
  st.made.push_back(st.dir);
  st.owner = ::getpid();
  if (first) std::atexit(remove_at_exit);
  return st.dir;
}

void remove_private_temp_dir() {
  TempState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  if (st.owner != ::getpid()) return;
  std::error_code ec;
  for (const auto& d : st.made) fs::remove_all(d, ec);
  st.made.clear();
  st.dir.clear();
}

void close_private_temp_dir() {
  remove_private_temp_dir();
  TempState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  st.owner = ::getpid();
  st.closed = true;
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
