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
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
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

// The version of a mapped index file; none when it is too short to hold a checksum.
std::optional<Version> version_of(const MappedFile& file) {
  const auto& st = file.stat();
  auto bytes = file.bytes();
  if (bytes.size() < kHashSize) return std::nullopt;
  Version v;
  v.dev = st.st_dev;
  v.ino = st.st_ino;
  v.size = st.st_size;
  v.mtime = st.st_mtim;
  v.ctime = st.st_ctim;
  std::memcpy(v.checksum, bytes.data() + bytes.size() - kHashSize, kHashSize);
  return v;
}

std::optional<Version> version_of(const std::string& path) {
  int error = 0;
  auto file = MappedFile::open(path, error);
  if (!file) return std::nullopt;
  return version_of(*file);
}

bool zero_checksum(const Version& v) {
  static const unsigned char zero[kHashSize] = {};
  return std::memcmp(v.checksum, zero, kHashSize) == 0;
}

// One version of an index, in the index's order (by name, then stage), as little of it as
// finding a path's entries needs. Read from the file, it holds where each entry starts in the
// file, and the entries themselves are decoded from the mapped file when a read picks them;
// listed by git, it holds the entries.
struct Snapshot {
  Version version;
  bool listed = false;                   // the entries came from git's listing
  bool names_kept = false;               // the names are in `names` (version 4, git's listing)
  std::vector<uint32_t> at;              // from the file: where each entry starts in it
  std::string names;                     // version 4 and git's listing: every name, NUL-ended
  std::vector<uint32_t> name_at;         // where each of those names starts in `names`
  std::vector<git_index_entry> entries;  // git's listing only; `path` is set when picked
  std::vector<size_t> always;            // what every diff may read: attributes, submodules
  bool sorted = true;                    // strictly by name, then stage

  size_t count() const { return listed ? entries.size() : at.size(); }
  size_t bytes() const {
    return names.capacity() + entries.capacity() * sizeof(git_index_entry) +
           (at.capacity() + name_at.capacity()) * sizeof(uint32_t) +
           always.capacity() * sizeof(size_t);
  }
};

// A snapshot together with the bytes of its version, while one read uses it.
struct Reading {
  const Snapshot& s;
  std::string_view file;  // the mapped index; empty for git's listing

  const char* name(size_t i) const {
    if (s.names_kept) return s.names.data() + s.name_at[i];
    // Versions 2 and 3: the name follows the fixed part (and the extended flags, if any) and
    // ends with a NUL, which the walk found before the file's end.
    size_t at = s.at[i];
    uint16_t flags = static_cast<uint16_t>((static_cast<unsigned char>(file[at + 60]) << 8) |
                                           static_cast<unsigned char>(file[at + 61]));
    return file.data() + at + 62 + ((flags & 0x4000) ? 2 : 0);
  }
  git_index_entry entry(size_t i) const {
    git_index_entry e = s.listed ? s.entries[i] : index_entry_at(file, s.at[i]);
    e.path = name(i);
    return e;
  }
};

bool read_always(std::string_view name, uint32_t mode) {
  static constexpr std::string_view kAttributes = ".gitattributes";
  if (mode == GIT_FILEMODE_COMMIT || name == ".gitmodules" || name == kAttributes) return true;
  return name.size() > kAttributes.size() && name.ends_with(kAttributes) &&
         name[name.size() - kAttributes.size() - 1] == '/';
}

uint32_t mode_at(std::string_view file, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(file.data()) + at + 24;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Walks the mapped index file with the one index reader, which checks it as git does, and
// keeps where its entries are; none when it does not read or when it is split or sparse (git
// lists those, see below). The checksum is verified unless check_index_file already verified
// this very version. Entries out of name order (a tool wrote them so; git reads such an index
// and finds each of them) are kept too: the picking then looks at every one.
std::shared_ptr<const Snapshot> build(const std::string& path, const MappedFile& file,
                                      const Version& version) {
  std::string_view bytes = file.bytes();
  // Offsets are kept in 32 bits.
  if (bytes.size() > UINT32_MAX) return nullptr;
  auto snap = std::make_shared<Snapshot>();
  snap->version = version;
  // The walk refuses anything shorter than a header and a checksum before it visits an entry.
  const bool v4 = bytes.size() >= 12 && bytes[4] == 0 && bytes[5] == 0 && bytes[6] == 0 &&
                  bytes[7] == 4;
  snap->names_kept = v4;
  if (bytes.size() >= 12) {
    // Each entry takes at least its fixed part and a NUL.
    const uint32_t stated = (uint32_t(static_cast<unsigned char>(bytes[8])) << 24) |
                            (uint32_t(static_cast<unsigned char>(bytes[9])) << 16) |
                            (uint32_t(static_cast<unsigned char>(bytes[10])) << 8) |
                            uint32_t(static_cast<unsigned char>(bytes[11]));
    snap->at.reserve(std::min<size_t>(stated, bytes.size() / 63));
    if (v4) snap->name_at.reserve(snap->at.capacity());
  }
  std::string_view previous;  // the name before, where it is kept for good
  uint16_t previous_stage = 0;
  Snapshot& s = *snap;
  auto visit = [&](const IndexEntryRef& e) {
    const uint16_t stage = static_cast<uint16_t>((e.flags >> 12) & 3);
    if (s.sorted && !s.at.empty()) {
      int c = previous.compare(e.name);
      if (c > 0 || (c == 0 && previous_stage >= stage)) s.sorted = false;
    }
    if (read_always(e.name, mode_at(bytes, e.at))) s.always.push_back(s.at.size());
    s.at.push_back(static_cast<uint32_t>(e.at));
    if (v4) {
      s.name_at.push_back(static_cast<uint32_t>(s.names.size()));
      s.names.append(e.name);
      s.names.push_back('\0');
      // `names` may have moved: the name before is compared from where it is now.
      previous = std::string_view(s.names.data() + s.name_at.back(), e.name.size());
    } else {
      previous = e.name;
    }
    previous_stage = stage;
  };
  IndexShape shape;
  const bool known = index_known_sound(path, file.stat());
  // The checksum of a version not yet found sound is summed on a thread of its own while the
  // walk finds the entries: each takes about as long as the other on a large index.
  std::future<bool> summed;
  if (!known) {
    try {
      summed = std::async(std::launch::async, [bytes] { return index_checksum_matches(bytes); });
    } catch (const std::system_error&) {
      // No thread to be had: the walk sums it.
    }
  }
  if (!walk_index_bytes(bytes, path, !known && !summed.valid(), &shape, visit).ok())
    return nullptr;
  if (summed.valid() && !summed.get()) return nullptr;
  if (!shape.shared_index.empty() || shape.sparse) return nullptr;
  // Only a version read whole under the same stat counts as sound.
  struct stat after {};
  if (::stat(path.c_str(), &after) != 0 || after.st_ino != file.stat().st_ino ||
      after.st_dev != file.stat().st_dev || after.st_size != file.stat().st_size ||
      after.st_mtim.tv_sec != file.stat().st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != file.stat().st_mtim.tv_nsec ||
      after.st_ctim.tv_sec != file.stat().st_ctim.tv_sec ||
      after.st_ctim.tv_nsec != file.stat().st_ctim.tv_nsec)
    return nullptr;
  if (!known) remember_sound_index(path, file.stat());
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
  snap->listed = true;
  snap->names_kept = true;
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
    if (snap->names.size() > UINT32_MAX - name.size() - 1) return nullptr;
    if (!snap->entries.empty() && snap->sorted) {
      const git_index_entry& before = snap->entries.back();
      int c = std::string_view(snap->names.data() + snap->name_at.back()).compare(name);
      if (c > 0 || (c == 0 && GIT_INDEX_ENTRY_STAGE(&before) >= GIT_INDEX_ENTRY_STAGE(&e)))
        snap->sorted = false;
    }
    snap->name_at.push_back(static_cast<uint32_t>(snap->names.size()));
    snap->names.append(name);
    snap->names.push_back('\0');
    if (read_always(name, e.mode)) snap->always.push_back(snap->entries.size());
    snap->entries.push_back(e);
  }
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

// The snapshot of the index file's version that `file` maps (built on its first read).
std::shared_ptr<const Snapshot> snapshot_of(git_repository* repo, const std::string& path,
                                            const MappedFile& file, const Version& now) {
  auto slot = slot_of(path);
  if (auto snap = current(*slot); snap && snap->version == now) return snap;
  std::lock_guard building(slot->build);
  if (auto snap = current(*slot); snap && snap->version == now) return snap;
  auto snap = build(path, file, now);
  if (!snap && index_needs_git(repo)) snap = build_from_git(repo, path, now);
  if (!snap) return nullptr;
  g_builds.fetch_add(1, std::memory_order_relaxed);
  store(path, *slot, snap);
  return snap;
}

// Whether the repository's settings let an index of no repository judge its entries as the
// repository would: one that ignores case matches names another way, and one that turns on the
// HFS rules for names refuses more than the default rules do (one that turns the NTFS rules off
// refuses less, which only sends a read back to the repository's own index).
bool judged_by_default_rules(git_repository* repo) {
  git_config* cfg = nullptr;
  if (git_repository_config_snapshot(&cfg, repo) < 0) {
    git_error_clear();
    return false;
  }
  Owned<git_config, git_config_free> owned(cfg);
  for (const char* key : {"core.ignorecase", "core.protecthfs"}) {
    int value = 0;
    int rc = git_config_get_bool(&value, cfg, key);
    if (rc == GIT_ENOTFOUND) {
      git_error_clear();
      continue;
    }
    if (rc < 0 || value != 0) {
      git_error_clear();
      return false;
    }
  }
  return true;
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
std::vector<size_t> picked(const Reading& r, const std::string& path) {
  const Snapshot& s = r.s;
  std::vector<size_t> out(s.always);
  const size_t n = s.count();
  auto wanted = [&](const char* name) { return path == name || under(name, path); };
  if (s.sorted) {
    // The first entry not before `name`.
    auto first = [&](const char* name) {
      size_t lo = 0, hi = n;
      while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (std::strcmp(r.name(mid), name) < 0)
          lo = mid + 1;
        else
          hi = mid;
      }
      return lo;
    };
    for (size_t i = first(path.c_str()); i < n && path == r.name(i); ++i) out.push_back(i);
    std::string below = path + "/";
    for (size_t i = first(below.c_str()); i < n && under(r.name(i), path); ++i) out.push_back(i);
  } else {
    for (size_t i = 0; i < n; ++i)
      if (wanted(r.name(i))) out.push_back(i);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

NarrowedIndex::NarrowedIndex(git_repository* repo, const std::string& path) : repo_(repo) {
  if (!repo || path.empty() || git_repository_is_bare(repo) ||
      !judged_by_default_rules(repo))
    return;
  // A name with the mark that repaired names are shown with is matched against every entry of
  // the index by the path guard, which a narrowed index would not have.
  if (path.find("\xEF\xBF\xBD") != std::string::npos) return;
  const std::string file_path = index_path(repo);
  int error = 0;
  auto file = MappedFile::open(file_path, error);
  if (!file) return;
  auto now = version_of(*file);
  if (!now || zero_checksum(*now)) return;
  auto snap = snapshot_of(repo, file_path, *file, *now);
  if (!snap) return;
  const Reading reading{*snap, snap->listed ? std::string_view() : file->bytes()};
  git_index* raw = nullptr;
  if (git_index_new(&raw) < 0) {
    git_error_clear();
    return;
  }
  Owned<git_index, git_index_free> index(raw);
  // Filled before the repository owns it: libgit2 checks each entry added to a repository's
  // index against the object database, walking a packed blob's whole delta chain for its type
  // (the index's .gitattributes files' too), which reading the file itself never does. The
  // names are judged by the default rules, which are the repository's (checked above).
  auto positions = picked(reading, path);
  for (size_t i : positions) {
    git_index_entry e = reading.entry(i);
    if (racy(e, snap->version)) e.mtime = git_index_time{0, 0};
    if (git_index_add(raw, &e) < 0) {
      git_error_clear();
      return;
    }
  }
  // An entry that libgit2 took as replacing another would make this index differ from the file.
  if (git_index_entrycount(raw) != positions.size()) return;
  git_repository_set_index(repo, raw);
  narrowed_ = true;
  if (git_index_set_caps(raw, GIT_INDEX_CAPABILITY_FROM_OWNER) < 0) {
    git_error_clear();
    git_repository_set_index(repo, nullptr);
    narrowed_ = false;
  }
}

NarrowedIndex::~NarrowedIndex() {
  if (narrowed_) git_repository_set_index(repo_, nullptr);
}

unsigned long index_snapshot_builds() { return g_builds.load(std::memory_order_relaxed); }

}  // namespace sarovel::services
