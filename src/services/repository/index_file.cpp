#include "services/repository/index_file.h"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/errors.h>
#include <git2/sys/repository.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "ipc/errors.h"
#include "services/history/history_git.h"
#include "services/repository/git_service.h"
#include "services/system_git/git_executable.h"

namespace sarovel::services {

namespace {

constexpr size_t kHeader = 12;
constexpr size_t kHashSize = 20;  // SHA-1: libgit2 here opens no other object format

uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

std::string damaged(const std::string& path, std::string_view reason) {
  return "The index file " + path_to_string(path) + " is damaged (" + std::string(reason) +
         "), so git cannot read it. To rebuild it from the last commit, remove that file and run "
         "\"git reset\" in the repository: the files in the work tree stay as they are, but "
         "changes "
         "that were staged must be staged again.";
}

bool sha1_matches(std::string_view body, const unsigned char* expected) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(body.data(), body.size(), digest, &len, EVP_sha1(), nullptr) != 1 ||
      len != kHashSize)
    return false;
  return std::memcmp(digest, expected, kHashSize) == 0;
}

// The stat of an index version that passed the check: a refresh that finds the same file
// again skips reading it.
struct Seen {
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec mtime;
  timespec ctime;
  bool operator==(const Seen& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

std::mutex g_seen_mutex;
struct SeenIndex {
  Seen seen;
  IndexShape shape;
};
std::unordered_map<std::string, SeenIndex> g_seen;

Seen seen_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

}  // namespace

std::string index_path(git_repository* repo) {
  return std::string(git_repository_path(repo)) + "index";
}
std::string index_lock_path(git_repository* repo) { return index_path(repo) + ".lock"; }

bool index_checksum_matches(std::string_view bytes) {
  if (bytes.size() < kHeader + kHashSize) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t end = bytes.size() - kHashSize;
  static const unsigned char zero[kHashSize] = {};
  return std::memcmp(p + end, zero, kHashSize) == 0 || sha1_matches(bytes.substr(0, end), p + end);
}

Status walk_index_bytes(std::string_view bytes, const std::string& path, bool verify_checksum,
                        IndexShape* shape, void (*visit)(void*, const IndexEntryRef&),
                        void* context) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // git's own words where it has them.
  if (bytes.size() < kHeader + kHashSize)
    return Err{damaged(path, "index file smaller than expected")};
  if (std::memcmp(p, "DIRC", 4) != 0) return Err{damaged(path, "bad signature")};
  uint32_t version = be32(p + 4);
  if (version < 2 || version > 4)
    return Err{damaged(path, "bad index version " + std::to_string(version))};
  const size_t end = bytes.size() - kHashSize;
  // An all-zero trailer is what git writes with index.skipHash: there is nothing to verify.
  static const unsigned char zero[kHashSize] = {};
  if (verify_checksum && std::memcmp(p + end, zero, kHashSize) != 0 &&
      !sha1_matches(bytes.substr(0, end), p + end))
    return Err{damaged(path, "bad index file sha1 signature")};

  uint32_t count = be32(p + 8);
  size_t at = kHeader;
  size_t previous_length = 0;
  bool empty_names = false;
  // A version 4 name is the name before it, cut and extended: the whole name is kept here.
  std::string name4;
  constexpr size_t kFixed = 40 + kHashSize + 2;  // stat data, object id, flags
  for (uint32_t i = 0; i < count; ++i) {
    if (at + kFixed > end)
      return Err{damaged(path, "index file corrupt: entries run past its end")};
    uint16_t flags = be16(p + at + 40 + kHashSize);
    size_t name_at = at + kFixed;
    if (flags & 0x4000) {
      if (version < 3)
        return Err{damaged(path, "index file corrupt: extended flags in a version 2 index")};
      name_at += 2;
    }
    if (name_at > end) return Err{damaged(path, "index file corrupt: entries run past its end")};
    size_t length;
    size_t next;
    std::string_view name;
    if (version == 4) {
      // The name is a count of bytes dropped from the previous name, then the new suffix.
      size_t strip = 0;
      size_t q = name_at;
      if (q >= end) return Err{damaged(path, "index file corrupt: entries run past its end")};
      unsigned char c = p[q++];
      strip = c & 0x7f;
      while (c & 0x80) {
        if (q >= end || strip > (SIZE_MAX >> 8))
          return Err{damaged(path, "index file corrupt: bad name prefix")};
        c = p[q++];
        strip = ((strip + 1) << 7) | (c & 0x7f);
      }
      if (strip > previous_length) return Err{damaged(path, "index file corrupt: bad name prefix")};
      const void* nul = std::memchr(p + q, 0, end - q);
      if (!nul) return Err{damaged(path, "index file corrupt: entries run past its end")};
      size_t suffix = static_cast<const unsigned char*>(nul) - (p + q);
      length = previous_length - strip + suffix;
      next = q + suffix + 1;
      name4.resize(previous_length - strip);
      name4.append(reinterpret_cast<const char*>(p + q), suffix);
      name = name4;
    } else {
      const void* nul = std::memchr(p + name_at, 0, end - name_at);
      if (!nul) return Err{damaged(path, "index file corrupt: entries run past its end")};
      length = static_cast<const unsigned char*>(nul) - (p + name_at);
      // Entries are padded with NULs to a multiple of eight bytes.
      next = at + (((name_at - at) + length + 8) & ~size_t(7));
      if (next > end) return Err{damaged(path, "index file corrupt: entries run past its end")};
      name = std::string_view(bytes.data() + name_at, length);
    }
    // A split index names the entries it replaces in the shared index by position, without
    // a path; that it is split shows in its extensions, after the entries.
    if (length == 0) empty_names = true;
    size_t stated = flags & 0x0fff;
    if (stated < 0x0fff && stated != length)
      return Err{damaged(path, "index file corrupt: bad name length")};
    if (visit) visit(context, IndexEntryRef{at, flags, name});
    previous_length = length;
    at = next;
  }
  // The extensions: a signature and a size each, up to the checksum.
  IndexShape found;
  while (at + 8 <= end) {
    std::string_view sig(bytes.data() + at, 4);
    uint32_t size = be32(p + at + 4);
    if (size > end - at - 8) return Err{damaged(path, "index file corrupt: an extension runs past its end")};
    if (sig == "link") {
      if (size < kHashSize) return Err{damaged(path, "index file corrupt: bad link extension")};
      static constexpr char kHex[] = "0123456789abcdef";
      for (size_t i = 0; i < kHashSize; ++i) {
        found.shared_index.push_back(kHex[p[at + 8 + i] >> 4]);
        found.shared_index.push_back(kHex[p[at + 8 + i] & 15]);
      }
    } else if (sig == "sdir") {
      found.sparse = true;
    } else if (sig[0] < 'A' || sig[0] > 'Z') {
      // A required extension git does not know: git refuses the index too.
      return Err{damaged(path, "index uses " + path_to_string(sig) + " extension, which we do not understand")};
    }
    at += 8 + size_t(size);
  }
  if (empty_names && found.shared_index.empty())
    return Err{damaged(path, "index file corrupt: an entry has an empty path")};
  if (shape) *shape = std::move(found);
  return {};
}

Status check_index_bytes(std::string_view bytes, const std::string& path, IndexShape* shape) {
  return walk_index_bytes(bytes, path, true, shape, nullptr, nullptr);
}

git_index_entry index_entry_at(std::string_view bytes, size_t at) {
  git_index_entry e{};
  const auto* f = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  e.ctime = {static_cast<int32_t>(be32(f)), be32(f + 4)};
  e.mtime = {static_cast<int32_t>(be32(f + 8)), be32(f + 12)};
  e.dev = be32(f + 16);
  e.ino = be32(f + 20);
  e.mode = be32(f + 24);
  e.uid = be32(f + 28);
  e.gid = be32(f + 32);
  e.file_size = be32(f + 36);
  std::memcpy(e.id.id, f + 40, kHashSize);
  e.flags = be16(f + 40 + kHashSize);
  if (e.flags & 0x4000) e.flags_extended = be16(f + 40 + kHashSize + 2);
  return e;
}

std::optional<MappedFile> MappedFile::open(const std::string& path, int& error) {
  error = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) error = errno;
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno;
    ::close(fd);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return std::nullopt;
  }
  void* data = nullptr;
  if (st.st_size > 0) {
    data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      error = errno;
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return MappedFile(data, st);
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, static_cast<size_t>(st_.st_size));
}

bool index_known_sound(const std::string& path, const struct stat& st) {
  std::lock_guard lock(g_seen_mutex);
  auto it = g_seen.find(path);
  return it != g_seen.end() && it->second.seen == seen_of(st);
}

void remember_sound_index(const std::string& path, const struct stat& st) {
  std::lock_guard lock(g_seen_mutex);
  g_seen[path] = SeenIndex{seen_of(st), IndexShape{}};
}

Status check_index_file(git_repository* repo) {
  return check_index_in(git_repository_path(repo));
}

namespace {
std::mutex g_links_mutex;
std::unordered_map<std::string, std::pair<Seen, std::vector<std::string>>> g_links;
}  // namespace

std::optional<std::vector<std::string>> index_gitlinks(const std::string& git_dir) {
  std::string path = git_dir + "index";
  int error = 0;
  auto mapped = MappedFile::open(path, error);
  if (!mapped) {
    if (error == 0) return std::vector<std::string>{};  // no index: no entries at all
    return std::nullopt;
  }
  const Seen now = seen_of(mapped->stat());
  {
    std::lock_guard lock(g_links_mutex);
    auto it = g_links.find(path);
    if (it != g_links.end() && it->second.first == now) return it->second.second;
  }
  const std::string_view bytes = mapped->bytes();
  std::vector<std::string> found;
  auto visit = [&](const IndexEntryRef& e) {
    if (be32(reinterpret_cast<const unsigned char*>(bytes.data()) + e.at + 24) ==
        GIT_FILEMODE_COMMIT)
      found.emplace_back(e.name);
  };
  IndexShape shape;
  if (!walk_index_bytes(bytes, path, false, &shape, visit).ok()) return std::nullopt;
  if (!shape.shared_index.empty() || shape.sparse) return std::nullopt;
  struct stat after {};
  if (::stat(path.c_str(), &after) == 0 && seen_of(after) == now) {
    std::lock_guard lock(g_links_mutex);
    // One entry per index file; a handful of repositories are open at once.
    if (g_links.size() > 64) g_links.clear();
    g_links[path] = {now, found};
  }
  return found;
}

IndexCheck::IndexCheck(git_repository* repo) {
  std::string git_dir = git_repository_path(repo);
  struct stat st {};
  std::string path = git_dir + "index";
  const bool there = ::stat(path.c_str(), &st) == 0;
  if ((!there && errno == ENOENT) || (there && index_known_sound(path, st))) {
    done_.emplace();
    return;
  }
  try {
    pending_ = std::async(std::launch::async, [dir = git_dir] { return check_index_in(dir); });
  } catch (const std::system_error&) {
    // No thread to be had: the check runs here.
    done_.emplace(check_index_in(git_dir));
  }
}

IndexCheck::~IndexCheck() {
  // The thread reads only its own copy of the path; it is waited for, never left running.
  if (pending_.valid()) pending_.wait();
}

Status IndexCheck::result() {
  if (!done_) done_.emplace(pending_.get());
  return *done_;
}

Status check_index_in(const std::string& git_dir) {
  std::string path = git_dir + "index";
  int error = 0;
  auto mapped = MappedFile::open(path, error);
  if (!mapped) {
    // No index yet (a new repository, a bare one): git reads that as an empty index.
    if (error == 0) return {};
    return Err{path_to_string(path) + " cannot be read: " + io_error_text(error)};
  }
  Seen now = seen_of(mapped->stat());
  {
    std::lock_guard lock(g_seen_mutex);
    auto it = g_seen.find(path);
    if (it != g_seen.end() && it->second.seen == now) return {};
  }
  IndexShape shape;
  if (auto s = check_index_bytes(mapped->bytes(), path, &shape); !s) return s;
  // The entries a split index shares are in the file it names, which must read as well.
  if (!shape.shared_index.empty()) {
    const std::string shared = git_dir + "sharedindex." + shape.shared_index;
    int shared_error = 0;
    auto shared_bytes = MappedFile::open(shared, shared_error);
    if (!shared_bytes) return Err{damaged(path, "its shared index " + path_to_string(shared) + " cannot be read")};
    IndexShape inner;
    if (auto s = check_index_bytes(shared_bytes->bytes(), shared, &inner); !s) return s;
  }
  // Only a version that was read whole under the same stat is remembered as sound.
  struct stat after {};
  if (::stat(path.c_str(), &after) == 0 && seen_of(after) == now) {
    std::lock_guard lock(g_seen_mutex);
    g_seen[path] = SeenIndex{now, std::move(shape)};
  }
  return {};
}

bool index_needs_git(git_repository* repo) {
  if (!check_index_file(repo).ok()) return false;
  std::string path = index_path(repo);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::lock_guard lock(g_seen_mutex);
  auto it = g_seen.find(path);
  if (it == g_seen.end() || !(it->second.seen == seen_of(st))) return false;
  return !it->second.shape.shared_index.empty() || it->second.shape.sparse;
}

Status plain_index_for_write(git_repository* repo) {
  // What libgit2 reads needs nothing: the handle's index, brought up to the file as it is now,
  // is the one the write goes on to use.
  git_index* opened = nullptr;
  if (git_repository_index(&opened, repo) == 0) {
    int rc = git_index_read(opened, 0);
    git_index_free(opened);
    if (rc == 0) return {};
    // A read that failed leaves the handle's index empty yet dated as read: it must not be
    // the one a write goes on with, so the handle opens the file afresh next time.
    git_repository_set_index(repo, nullptr);
  }
  git_error_clear();
  if (!index_needs_git(repo)) return {};
  auto git = git_executable::cached_system_git_path();
  if (!git) return Err{"This repository's index is split or sparse, which only git can write, and git was not found."};
  auto run = history::run_git_read(*git, repo,
                                   {"-c", "index.sparse=false", "-c", "core.splitIndex=false", "update-index",
                                    "--no-split-index"});
  if (!run) return Err{"git could not be started to rewrite the split or sparse index."};
  if (!run->success()) return Err{"git could not rewrite the split or sparse index: " + path_to_string(run->err)};
  git_repository_set_index(repo, nullptr);
  return {};
}

std::string age_phrase(std::chrono::seconds age) {
  auto n = age.count();
  auto unit = [](long long v, const char* one) {
    return std::to_string(v) + " " + one + (v == 1 ? "" : "s") + " ago";
  };
  if (n < 1) return "just now";
  if (n < 60) return unit(n, "second");
  if (n < 120 * 60) return unit(n / 60, "minute");
  if (n < 48 * 3600) return unit(n / 3600, "hour");
  return unit(n / 86400, "day");
}

namespace {

std::chrono::seconds age_of(const struct stat& st) {
  auto now = std::chrono::system_clock::now();
  auto made = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
  auto age = std::chrono::duration_cast<std::chrono::seconds>(now - made);
  return age.count() < 0 ? std::chrono::seconds(0) : age;
}

std::string lock_refusal(const std::string& lock_path, std::chrono::seconds age) {
  return "Another git process seems to be running in this repository: the lock file '" +
         path_to_string(lock_path) + "' exists (it was left " + age_phrase(age) +
         "). If no git is running, a git process may have crashed here earlier: remove the lock "
         "file to continue.";
}

}  // namespace

std::optional<std::string> index_lock_refusal(const std::string& lock_path) {
  struct stat st {};
  if (::lstat(lock_path.c_str(), &st) != 0) return std::nullopt;
  return lock_refusal(lock_path, age_of(st));
}

Status refuse_while_index_locked(git_repository* repo) {
  if (auto refusal = index_lock_refusal(index_lock_path(repo))) return Err{*refusal};
  return {};
}

Result<IndexLock> IndexLock::take(git_repository* repo) {
  std::string path = index_lock_path(repo);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    int e = errno;
    if (e == EEXIST) {
      if (auto refusal = index_lock_refusal(path)) return Err{*refusal};
    }
    return Err{"Unable to create '" + path_to_string(path) + "': " + io_error_text(e)};
  }
  ::close(fd);
  return IndexLock(std::move(path));
}

IndexLock::~IndexLock() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<bool> remove_index_lock(git_repository* repo) {
  std::string path = index_lock_path(repo);
  std::string shown = path_to_string(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return Err{shown + " cannot be read: " + io_error_text(errno)};
  }
  if (!S_ISREG(st.st_mode)) return Err{shown + " is not a plain lock file; it was left as it is."};
  auto age = age_of(st);
  if (age < kFreshIndexLock)
    return Err{
        "The lock file '" + shown + "' was made " + age_phrase(age) +
        ": a git process may still be working. Wait a minute and try again; it was left as it is."};
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return false;
    return Err{shown + " cannot be removed: " + io_error_text(errno)};
  }
  return true;
}

}  // namespace sarovel::services
