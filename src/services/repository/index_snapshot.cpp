#include "services/repository/index_snapshot.h"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/errors.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/history/history_git.h"
#include "services/repository/git_service_internal.h"
#include "services/repository/index_file.h"
#include "services/system_git/git_executable.h"

namespace sarovel::services {

namespace {

constexpr size_t kHashSize = 20;  // SHA-1: libgit2 here opens no other object format

// What identifies one version of the index file: its stat and the checksum git writes at its
// end. The checksum tells apart two versions that a quick rewrite gave the same stat (a new
// file can get the inode of the one it replaced, within one tick of the clock).
struct Version {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  unsigned char checksum[kHashSize] = {};

  bool operator==(const Version& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec && std::memcmp(checksum, o.checksum, kHashSize) == 0;
  }
};

bool read_trailer(int fd, off_t size, unsigned char* out) {
  if (size < static_cast<off_t>(kHashSize)) return false;
  size_t got = 0;
  while (got < kHashSize) {
    ssize_t n = ::pread(fd, out + got, kHashSize - got, size - static_cast<off_t>(kHashSize - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The version of the file at `path` now; none when there is none or it cannot be read.
std::optional<Version> version_of(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  Version v;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    v.dev = st.st_dev;
    v.ino = st.st_ino;
    v.size = st.st_size;
    v.mtime = st.st_mtim;
    v.ctime = st.st_ctim;
    ok = read_trailer(fd, st.st_size, v.checksum);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return v;
}

bool zero_checksum(const Version& v) {
  static const unsigned char zero[kHashSize] = {};
  return std::memcmp(v.checksum, zero, kHashSize) == 0;
}

// The entries of one version of an index, in the index's order (by name, then stage), their
// names in one block.
struct Snapshot {
  Version version;
  std::string names;
  std::vector<git_index_entry> entries;  // `path` points into `names`
  std::vector<size_t> always;            // what every diff may read: attributes, submodules

  size_t bytes() const {
    return names.capacity() + entries.capacity() * sizeof(git_index_entry) +
           always.capacity() * sizeof(size_t);
  }
};

bool read_always(std::string_view name, uint32_t mode) {
  static constexpr std::string_view kAttributes = ".gitattributes";
  if (mode == GIT_FILEMODE_COMMIT || name == ".gitmodules" || name == kAttributes) return true;
  return name.size() > kAttributes.size() && name.ends_with(kAttributes) &&
         name[name.size() - kAttributes.size() - 1] == '/';
}

// Reads the index file with the one index reader, which checks it as git does; none when it
// does not read, when it changed while it was read, when it is split or sparse (git lists
// those) or when its entries are not in the order the picking relies on.
std::shared_ptr<const Snapshot> build(const std::string& path, const Version& version) {
  IndexShape shape;
  IndexListing listing;
  std::string checksum;
  if (!list_index_file(path, shape, listing, checksum).ok()) return nullptr;
  if (!shape.shared_index.empty() || shape.sparse) return nullptr;
  if (checksum.size() != kHashSize || std::memcmp(checksum.data(), version.checksum, kHashSize) != 0) return nullptr;
  auto snap = std::make_shared<Snapshot>();
  snap->version = version;
  snap->names = std::move(listing.names);
  snap->entries = std::move(listing.entries);
  const size_t n = snap->entries.size();
  for (size_t i = 0; i < n; ++i) {
    snap->entries[i].path = snap->names.data() + listing.offsets[i];
    if (read_always(snap->entries[i].path, snap->entries[i].mode)) snap->always.push_back(i);
  }
  // The picking searches the entries by name; git reads an index whose entries are out of that
  // order (a tool wrote it so) and finds each of them, so such an index is not copied.
  for (size_t i = 1; i < n; ++i) {
    const git_index_entry& a = snap->entries[i - 1];
    const git_index_entry& b = snap->entries[i];
    int c = std::strcmp(a.path, b.path);
    if (c > 0 || (c == 0 && GIT_INDEX_ENTRY_STAGE(&a) >= GIT_INDEX_ENTRY_STAGE(&b))) return nullptr;
  }
  return snap;
}

// The entries of an index that git reads and libgit2 does not (split, sparse), as git lists
// them, folders of a sparse index expanded and their files marked as outside the sparse
// checkout. Without stat data every entry is compared by its content. None when git cannot
// list them or the file changed meanwhile.
std::shared_ptr<const Snapshot> build_from_git(git_repository* repo, const std::string& path, const Version& version) {
  auto git = git_executable::cached_system_git_path();
  if (!git) return nullptr;
  auto run = history::run_git_read(*git, repo, {"ls-files", "--stage", "-t", "-z"});
  // A listing cut short would leave entries out: then the repository keeps its own index.
  if (!run || !run->success() || run->truncated) return nullptr;
  auto after = version_of(path);
  if (!after || !(*after == version)) return nullptr;
  auto snap = std::make_shared<Snapshot>();
  snap->version = version;
  std::vector<size_t> offsets;
  std::string_view out = run->out;
  while (!out.empty()) {
    size_t end = out.find('\0');
    if (end == std::string_view::npos) return nullptr;
    std::string_view rec = out.substr(0, end);
    out.remove_prefix(end + 1);
    // "<tag> <mode> <id> <stage>\t<path>"
    size_t tab = rec.find('\t');
    if (tab == std::string_view::npos || tab < 2 + 7 + 41 + 1 || rec[1] != ' ') return nullptr;
    std::string_view fields = rec.substr(2, tab - 2), name = rec.substr(tab + 1);
    size_t sp1 = fields.find(' '), sp2 = fields.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1 || sp2 - sp1 - 1 != 2 * kHashSize || name.empty()) return nullptr;
    git_index_entry e{};
    unsigned mode = 0;
    for (char c : fields.substr(0, sp1)) {
      if (c < '0' || c > '7' || mode > 0777777) return nullptr;
      mode = mode * 8 + unsigned(c - '0');
    }
    e.mode = mode;
    if (git_oid_fromstrn(&e.id, fields.data() + sp1 + 1, 2 * kHashSize) < 0) {
      git_error_clear();
      return nullptr;
    }
    std::string_view stage = fields.substr(sp2 + 1);
    if (stage.size() != 1 || stage[0] < '0' || stage[0] > '3') return nullptr;
    GIT_INDEX_ENTRY_STAGE_SET(&e, stage[0] - '0');
    if (rec[0] == 'S') e.flags_extended |= GIT_INDEX_ENTRY_SKIP_WORKTREE;
    if (name.find('\0') != std::string_view::npos) return nullptr;
    offsets.push_back(snap->names.size());
    snap->names.append(name);
    snap->names.push_back('\0');
    if (read_always(name, e.mode)) snap->always.push_back(snap->entries.size());
    snap->entries.push_back(e);
  }
  for (size_t i = 0; i < snap->entries.size(); ++i) snap->entries[i].path = snap->names.data() + offsets[i];
  return snap;
}

// The kept copies, by index file, most recently used first, within a bound on their bytes.
constexpr size_t kKeptBytes = size_t{64} << 20;
constexpr size_t kKeptIndexes = 8;

struct Slot {
  std::mutex build;  // one reader copies a new version; the others wait for its copy
  std::shared_ptr<const Snapshot> snap;
};

std::mutex g_mu;
std::unordered_map<std::string, std::shared_ptr<Slot>> g_slots;
std::list<std::string> g_ages;
std::atomic<unsigned long> g_builds{0};

std::shared_ptr<Slot> slot_of(const std::string& path) {
  std::lock_guard lock(g_mu);
  auto& slot = g_slots[path];
  if (!slot) slot = std::make_shared<Slot>();
  g_ages.remove(path);
  g_ages.push_front(path);
  return slot;
}

std::shared_ptr<const Snapshot> current(Slot& slot) {
  std::lock_guard lock(g_mu);
  return slot.snap;
}

void store(const std::string& path, Slot& slot, std::shared_ptr<const Snapshot> snap) {
  std::lock_guard lock(g_mu);
  slot.snap = std::move(snap);
  size_t bytes = 0;
  size_t count = 0;
  for (auto it = g_ages.begin(); it != g_ages.end();) {
    auto found = g_slots.find(*it);
    size_t b = found != g_slots.end() && found->second->snap ? found->second->snap->bytes() : 0;
    if (*it != path && (count >= kKeptIndexes || bytes + b > kKeptBytes)) {
      // A copy in use stays alive with its users; only the cache lets go of it.
      if (found != g_slots.end()) found->second->snap.reset();
      ++it;
      continue;
    }
    bytes += b;
    if (b) ++count;
    ++it;
  }
}

std::shared_ptr<const Snapshot> snapshot_of(git_repository* repo, const std::string& path) {
  auto now = version_of(path);
  if (!now || zero_checksum(*now)) return nullptr;
  auto slot = slot_of(path);
  if (auto snap = current(*slot); snap && snap->version == *now) return snap;
  std::lock_guard building(slot->build);
  if (auto snap = current(*slot); snap && snap->version == *now) return snap;
  auto snap = build(path, *now);
  if (!snap && index_needs_git(repo)) snap = build_from_git(repo, path, *now);
  if (!snap) return nullptr;
  g_builds.fetch_add(1, std::memory_order_relaxed);
  store(path, *slot, snap);
  return snap;
}

bool ignores_case(git_repository* repo) {
  git_config* cfg = nullptr;
  if (git_repository_config_snapshot(&cfg, repo) < 0) {
    git_error_clear();
    return true;
  }
  Owned<git_config, git_config_free> owned(cfg);
  int value = 0;
  if (git_config_get_bool(&value, cfg, "core.ignorecase") < 0) {
    git_error_clear();
    return false;
  }
  return value != 0;
}

// git's rule for a racily clean entry: one whose file changed in the second the index was
// written, or later, may have changed again without its stat showing it.
bool racy(const git_index_entry& e, const Version& v) {
  return static_cast<int64_t>(e.mtime.seconds) >= static_cast<int64_t>(v.mtime.tv_sec);
}

bool under(const char* name, std::string_view folder) {
  return std::strncmp(name, folder.data(), folder.size()) == 0 && name[folder.size()] == '/';
}

// The positions of the entries a diff of `path` reads, in the index's order.
std::vector<size_t> picked(const Snapshot& s, const std::string& path) {
  auto by_name = [](const git_index_entry& e, const char* name) {
    return std::strcmp(e.path, name) < 0;
  };
  std::vector<size_t> out(s.always);
  auto at = std::lower_bound(s.entries.begin(), s.entries.end(), path.c_str(), by_name);
  for (; at != s.entries.end() && path == at->path; ++at)
    out.push_back(static_cast<size_t>(at - s.entries.begin()));
  std::string below = path + "/";
  at = std::lower_bound(s.entries.begin(), s.entries.end(), below.c_str(), by_name);
  for (; at != s.entries.end() && under(at->path, path); ++at)
    out.push_back(static_cast<size_t>(at - s.entries.begin()));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

NarrowedIndex::NarrowedIndex(git_repository* repo, const std::string& path) : repo_(repo) {
  if (!repo || path.empty() || git_repository_is_bare(repo) || ignores_case(repo)) return;
  // A name with the mark that repaired names are shown with is matched against every entry of
  // the index by the path guard, which a narrowed index would not have.
  if (path.find("\xEF\xBF\xBD") != std::string::npos) return;
  auto snap = snapshot_of(repo, index_path(repo));
  if (!snap) return;
  git_index* raw = nullptr;
  if (git_index_new(&raw) < 0) {
    git_error_clear();
    return;
  }
  Owned<git_index, git_index_free> index(raw);
  // Owned by the repository first: the entries' names are judged, and the capabilities read,
  // by its settings, as they are for the index it opens itself.
  git_repository_set_index(repo, raw);
  narrowed_ = true;
  auto fail = [&] {
    git_error_clear();
    git_repository_set_index(repo, nullptr);
    narrowed_ = false;
  };
  if (git_index_set_caps(raw, GIT_INDEX_CAPABILITY_FROM_OWNER) < 0) {
    fail();
    return;
  }
  auto positions = picked(*snap, path);
  for (size_t i : positions) {
    git_index_entry e = snap->entries[i];
    if (racy(e, snap->version)) e.mtime = git_index_time{0, 0};
    if (git_index_add(raw, &e) < 0) {
      fail();
      return;
    }
  }
  // An entry that libgit2 took as replacing another would make this index differ from the file.
  if (git_index_entrycount(raw) != positions.size()) fail();
}

NarrowedIndex::~NarrowedIndex() {
  if (narrowed_) git_repository_set_index(repo_, nullptr);
}

unsigned long index_snapshot_builds() { return g_builds.load(std::memory_order_relaxed); }

}  // namespace sarovel::services
