#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

namespace sarovel::platform {

namespace fs = std::filesystem;

namespace {

constexpr long long kNoFailure = -1;

std::atomic<long long>& failure_after() {
  static std::atomic<long long> after = [] {
    const char* v = std::getenv("SAROVEL_WRITE_FAIL_AFTER");
    if (!v || !*v) return kNoFailure;
    char* end = nullptr;
    long long n = std::strtoll(v, &end, 10);
    return (end && *end == '\0' && n >= 0) ? n : kNoFailure;
  }();
  return after;
}

// The file a chain of links ends at (the path itself when it is no link). A chain longer than
// the system's own limit is ELOOP, as open would answer.
int resolve_links(const fs::path& path, fs::path& out) {
  fs::path p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      out = p;
      return errno == ENOENT ? 0 : errno;
    }
    if (!S_ISLNK(st.st_mode)) {
      out = p;
      return 0;
    }
    char buf[PATH_MAX];
    ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    if (n < 0) return errno;
    fs::path next(std::string(buf, static_cast<std::size_t>(n)));
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return ELOOP;
}

void sync_folder(const fs::path& folder) {
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  // Some filesystems refuse fsync on a folder; the rename has happened either way.
  (void)::fsync(dfd);
  ::close(dfd);
}

// ".<name>.sarovel-<pid>-<random>": the process that writes it is named, so that a later write
// of the same file can tell the leftovers of a killed writer from a write under way.
std::string temp_stem(const fs::path& target) {
  return "." + target.filename().string() + ".sarovel-";
}

fs::path temp_name_beside(const fs::path& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char digits[] = "0123456789abcdef";
  std::string name = temp_stem(target) + std::to_string(::getpid()) + "-";
  std::uint64_t r = rng();
  for (int i = 0; i < 16; ++i) name += digits[(r >> (i * 4)) & 15];
  return target.parent_path() / name;
}

// Removes what a writer of this same file that was killed left beside it: our temporary files
// whose process is gone. A file of another name, another owner, or a living process stays.
void sweep_leftovers(const fs::path& target) {
  const fs::path folder = target.parent_path();
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return;
  const std::string stem = temp_stem(target);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.substr(0, stem.size()) != stem) continue;
    std::string_view rest = name.substr(stem.size());
    auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 10) continue;
    long long pid = 0;
    bool digits = true;
    for (char c : rest.substr(0, dash)) {
      if (c < '0' || c > '9') digits = false;
      else pid = pid * 10 + (c - '0');
    }
    if (!digits || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    const fs::path p = folder / std::string(name);
    if (::lstat(p.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
        st.st_uid == ::geteuid())
      ::unlink(p.c_str());
  }
  ::closedir(d);
}

int open_temp_beside(const fs::path& target, mode_t mode, fs::path& temp) {
  for (int tries = 0; tries < 100; ++tries) {
    temp = temp_name_beside(target);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

}  // namespace

void fail_whole_writes_after(std::optional<std::size_t> bytes) {
  failure_after().store(bytes ? static_cast<long long>(*bytes) : kNoFailure);
}

int write_file_whole(const fs::path& path, std::string_view bytes, const WholeWrite& how) {
  fs::path target;
  struct stat link_st {};
  if (::lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode) && !how.through_links)
    return ELOOP;
  if (int e = resolve_links(path, target); e != 0) return e;

  struct stat old {};
  bool existed = ::stat(target.c_str(), &old) == 0;
  if (!existed && errno != ENOENT) return errno;
  if (existed && how.must_be_new) return EEXIST;
  if (!existed && how.must_exist) return ENOENT;
  if (existed && !S_ISREG(old.st_mode)) return S_ISDIR(old.st_mode) ? EISDIR : EINVAL;

  sweep_leftovers(target);
  // A new file is made with the requested mode so that the umask applies; a replacement starts
  // private and takes the old file's mode once it holds all its bytes.
  mode_t create_mode = existed || how.mode ? 0600 : how.new_file_mode;
  fs::path temp;
  int fd = open_temp_beside(target, create_mode, temp);
  if (fd < 0) return -fd;
  auto fail = [&](int e) {
    ::close(fd);
    ::unlink(temp.c_str());
    return e;
  };

  const long long limit = failure_after().load();
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t want = bytes.size() - done;
    if (limit >= 0) {
      if (done >= static_cast<std::size_t>(limit)) return fail(ENOSPC);
      want = std::min(want, static_cast<std::size_t>(limit) - done);
    }
    ssize_t n = ::write(fd, bytes.data() + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }

  // The owner or group of a shared file stays what it was where we may set it (before the
  // mode, which a change of owner may clear bits of).
  if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
    (void)::fchown(fd, old.st_uid, old.st_gid);
  if (how.mode) {
    if (::fchmod(fd, *how.mode) != 0) return fail(errno);
  } else if (existed) {
    if (::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return e;
  }
  // A file that must be new is put in place by a rename that, unlike the plain one, refuses a
  // name that another writer took in the meantime (or, where the file system lacks it, a hard
  // link, which refuses it too).
  int placed = 0;
  if (!how.must_be_new) {
    placed = ::rename(temp.c_str(), target.c_str());
  } else {
    placed = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (placed != 0 && (errno == EINVAL || errno == ENOSYS)) {
      placed = ::link(temp.c_str(), target.c_str());
      if (placed == 0) ::unlink(temp.c_str());
    }
  }
  if (placed != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return e;
  }
  sync_folder(target.parent_path());
  return 0;
}

int replace_with_symlink(const fs::path& path, const std::string& link_target) {
  sweep_leftovers(path);
  for (int tries = 0; tries < 100; ++tries) {
    fs::path temp = temp_name_beside(path);
    if (::symlink(link_target.c_str(), temp.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      int e = errno;
      ::unlink(temp.c_str());
      return e;
    }
    sync_folder(path.parent_path());
    return 0;
  }
  return EEXIST;
}

}  // namespace sarovel::platform
