#include "services/history/pack_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <git2.h>
#include <git2/sys/errors.h>
#include <git2/sys/odb_backend.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "services/history/worker_threads.h"

namespace sarovel::services {

namespace {

// One inflate state per thread, reset between objects.
struct Inflater {
  z_stream s{};
  bool ready = false;
  // Whole objects up to this size (commits, trees, most deltas) are inflated in one call by
  // libdeflate, two to three times faster than zlib's stream for the small objects that history
  // reads are made of; its buffer is the size claimed, which a larger object never gets at once.
  static constexpr size_t kWhole = size_t(1) << 20;
  libdeflate_decompressor* whole = nullptr;
  Inflater() {
    if (inflateInit(&s) == Z_OK) ready = true;
    whole = libdeflate_alloc_decompressor();
  }
  ~Inflater() {
    if (ready) inflateEnd(&s);
    if (whole) libdeflate_free_decompressor(whole);
  }
  // The whole stream at once into exactly `size` bytes: false when it is damaged, ends short of
  // `size` or goes past it.
  bool run_whole(const unsigned char* in, size_t avail, size_t size, std::string& out) {
    out.resize(size);
    size_t got = 0;
    const libdeflate_result rc =
        libdeflate_zlib_decompress_ex(whole, in, avail, out.data(), size, nullptr, &got);
    return rc == LIBDEFLATE_SUCCESS && got == size;
  }
  // Inflates exactly `size` bytes from `in` (at most `avail` bytes of input). The size comes
  // from the pack and is only a claim: deflate makes at most about 1032 bytes of a byte, so a
  // claim past that of the bytes there are is refused unread, and the buffer grows with what the
  // stream really gives, so that a claim it does not keep costs no more than its bytes.
  bool run(const unsigned char* in, size_t avail, size_t size, std::string& out) {
    if (size / 1032 > avail) return false;
    if (whole && size <= kWhole) return run_whole(in, avail, size, out);
    if (!ready || inflateReset(&s) != Z_OK) return false;
    constexpr size_t kFirst = size_t(1) << 20;
    out.resize(std::min(size, kFirst));
    s.next_in = const_cast<unsigned char*>(in);
    s.avail_in = static_cast<uInt>(std::min<size_t>(avail, UINT32_MAX));
    size_t done = 0;
    for (;;) {
      const size_t room = std::min<size_t>(out.size() - done, UINT32_MAX);
      s.next_out = reinterpret_cast<unsigned char*>(out.data()) + done;
      s.avail_out = static_cast<uInt>(room);
      const int rc = ::inflate(&s, Z_NO_FLUSH);
      done += room - s.avail_out;
      if (rc == Z_STREAM_END) return done == size && (out.resize(done), true);
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      if (s.avail_out == 0 && done < out.size()) continue;
      if (done < out.size()) return false;  // the input ran out short of the stream's end
      if (done == size) {
        // every byte claimed is there: the stream must end without another one
        unsigned char extra;
        s.next_out = &extra;
        s.avail_out = 1;
        return ::inflate(&s, Z_FINISH) == Z_STREAM_END && s.avail_out == 1;
      }
      out.resize(std::min(size, out.size() * 2));
    }
  }
  // The first bytes the entry inflates to (at most `want`), for a delta's size header.
  bool head(const unsigned char* in, size_t avail, size_t want, std::string& out) {
    if (!ready || inflateReset(&s) != Z_OK) return false;
    out.resize(want);
    s.next_in = const_cast<unsigned char*>(in);
    s.avail_in = static_cast<uInt>(std::min<size_t>(avail, UINT32_MAX));
    s.next_out = reinterpret_cast<unsigned char*>(out.data());
    s.avail_out = static_cast<uInt>(want);
    const int rc = ::inflate(&s, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
    out.resize(want - s.avail_out);
    return true;
  }
};
Inflater& inflater() {
  thread_local Inflater i;
  return i;
}

uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint64_t be64(const unsigned char* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

bool map_file(const std::string& path, const unsigned char*& data, size_t& size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && st.st_size > 0;
  void* p = ok ? ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (p == MAP_FAILED) return false;
  data = static_cast<const unsigned char*>(p);
  size = static_cast<size_t>(st.st_size);
  return true;
}

// A delta's two sizes: of the base it is made on and of the object it makes.
bool delta_sizes(const unsigned char*& p, const unsigned char* end, uint64_t& base_size,
                 uint64_t& result_size) {
  auto varint = [&](uint64_t& v) {
    v = 0;
    int shift = 0;
    unsigned char c;
    do {
      if (p >= end || shift > 56) return false;
      c = *p++;
      v |= uint64_t(c & 0x7f) << shift;
      shift += 7;
    } while (c & 0x80);
    return true;
  };
  return varint(base_size) && varint(result_size);
}

// Applies a git delta to `base`. Its header's result size is a claim: the commands are walked
// once without copying, each held to the base's bounds and to what remains of the result, so
// that nothing is allocated for a size the delta does not make.
bool apply_delta(const std::string& base, const std::string& delta, std::string& out) {
  const auto* start = reinterpret_cast<const unsigned char*>(delta.data());
  const auto* end = start + delta.size();
  uint64_t base_size, result_size;
  if (!delta_sizes(start, end, base_size, result_size) || base_size != base.size()) return false;
  for (int pass = 0; pass < 2; ++pass) {
    const bool copy = pass == 1;
    uint64_t made = 0;
    if (copy) {
      out.clear();
      out.reserve(result_size);
    }
    const unsigned char* p = start;
    while (p < end) {
      unsigned char cmd = *p++;
      if (cmd & 0x80) {
        uint64_t off = 0, len = 0;
        for (int i = 0; i < 4; ++i)
          if (cmd & (1u << i)) {
            if (p >= end) return false;
            off |= uint64_t(*p++) << (8 * i);
          }
        for (int i = 0; i < 3; ++i)
          if (cmd & (0x10u << i)) {
            if (p >= end) return false;
            len |= uint64_t(*p++) << (8 * i);
          }
        if (len == 0) len = 0x10000;
        if (off > base.size() || len > base.size() - off || len > result_size - made) return false;
        if (copy) out.append(base, off, len);
        made += len;
      } else if (cmd) {
        if (size_t(end - p) < cmd || cmd > result_size - made) return false;
        if (copy) out.append(reinterpret_cast<const char*>(p), cmd);
        made += cmd;
        p += cmd;
      } else {
        return false;
      }
    }
    if (made != result_size) return false;
  }
  return true;
}

// The odb backend that answers from a pack set.
struct Backend {
  git_odb_backend parent;
  // replaced by a newer set of the same folder, or let go of when its packs are removed
  mutable std::shared_mutex mu;
  std::shared_ptr<const PackSet> packs;
};

// Every backend in a live handle, so that the packs of sets whose files went are let go of
// even by handles that read nothing more.
struct LiveBackends {
  std::mutex mu;
  std::set<Backend*> all;
};
LiveBackends& live_backends() {
  static auto* b = new LiveBackends();  // outlives handles freed by other statics' destructors
  return *b;
}

int backend_read(void** out, size_t* len, git_object_t* type, git_odb_backend* b, const git_oid* id) {
  const auto* self = reinterpret_cast<Backend*>(b);
  RawOid key;
  std::memcpy(key.b.data(), id->id, 20);
  std::string data;
  int t = 0;
  // libgit2's frames above cannot pass an exception on: anything that goes wrong here leaves
  // the object to its own backends
  try {
    std::shared_lock hold(self->mu);
    if (!self->packs || !self->packs->read(key, data, t)) return GIT_ENOTFOUND;
  } catch (...) {
    return GIT_ENOTFOUND;
  }
  void* buf = git_odb_backend_data_alloc(b, data.size() + 1);
  if (!buf) return -1;
  std::memcpy(buf, data.data(), data.size());
  static_cast<char*>(buf)[data.size()] = '\0';
  *out = buf;
  *len = data.size();
  *type = static_cast<git_object_t>(t);
  return 0;
}

void backend_free(git_odb_backend* b) {
  auto* self = reinterpret_cast<Backend*>(b);
  {
    std::lock_guard lock(live_backends().mu);
    live_backends().all.erase(self);
  }
  delete self;
}

// The pack folder's change stamp: a pack added or removed changes it.
bool folder_stamp(const std::string& objects_dir, int64_t& mtime_ns, uint64_t& ino) {
  struct stat st {};
  if (::stat((objects_dir + "pack").c_str(), &st) != 0) return false;
  mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  ino = uint64_t(st.st_ino);
  return true;
}

}  // namespace

namespace {

std::atomic<uint64_t> next_generation{1};

// The bases that deltas were last made from, per thread, as git keeps them: the trees and files
// of neighbouring commits are deltas against the same few bases, down chains of dozens, which
// each read would otherwise inflate and apply again from the chain's start. A walk through
// history meets the chains of every folder at once (dozens of folders, fifty deep), hence
// thousands of slots; they are made on a thread's first delta, so threads that never read
// one carry none.
struct BaseCache {
  struct Slot {
    uint64_t generation = 0, key = 0;
    int type = 0;
    std::string data;
  };
  static constexpr size_t kMaxBytes = size_t(8) << 20;
  static constexpr size_t kMaxBase = size_t(1) << 20;
  // The table starts small and doubles as it fills: every thread that reads a pack has one, and
  // a short read (a page of rows, one tree) would otherwise fill and fault in the largest.
  static constexpr int kFirstBits = 9;
  static constexpr int kLastBits = 13;
  std::vector<Slot> slots;
  int bits = 0;
  size_t filled = 0;
  size_t bytes = 0;
  size_t index(uint64_t generation, uint64_t key) const {
    return static_cast<size_t>(((key ^ generation) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
  }
  Slot& at(uint64_t generation, uint64_t key) {
    if (slots.empty()) {
      bits = kFirstBits;
      slots.resize(size_t(1) << bits);
    }
    return slots[index(generation, key)];
  }
  // Called before a slot that held nothing takes a base; may move every slot.
  void taking_empty() {
    if (++filled * 2 <= slots.size() || bits >= kLastBits) return;
    std::vector<Slot> old;
    old.swap(slots);
    bits += 1;
    slots.resize(size_t(1) << bits);
    filled = 0;
    bytes = 0;
    for (auto& o : old) {
      if (o.generation == 0) continue;
      Slot& n = slots[index(o.generation, o.key)];
      if (n.generation == 0) ++filled;
      bytes -= n.data.size();
      bytes += o.data.size();
      n = std::move(o);
    }
    ++filled;  // the slot about to be taken
  }
  void clear() {
    for (auto& s : slots) std::string().swap(s.data), s.generation = 0;
    bytes = 0;
    filled = 0;
  }
};
thread_local BaseCache base_cache;

}  // namespace

bool PackSet::read_base(size_t pack, uint64_t offset, std::string& out, int& type, int depth) const {
  const uint64_t key = (uint64_t(pack) << 48) ^ offset;
  {
    const BaseCache::Slot& slot = base_cache.at(generation_, key);
    if (slot.generation == generation_ && slot.key == key) {
      out = slot.data;
      type = slot.type;
      return true;
    }
  }
  // The read may keep bases of its own, which can move the table: the slot is found again after.
  if (!read_at(pack, offset, out, type, depth)) return false;
  if (out.size() <= BaseCache::kMaxBase) {
    if (base_cache.at(generation_, key).generation == 0) base_cache.taking_empty();
    BaseCache::Slot& slot = base_cache.at(generation_, key);
    base_cache.bytes -= slot.data.size();
    if (base_cache.bytes + out.size() > BaseCache::kMaxBytes) {
      base_cache.clear();
      base_cache.filled = 1;  // the slot about to be taken
    }
    slot.generation = generation_;
    slot.key = key;
    slot.type = type;
    // a fresh string: assigning into the old one would keep the largest buffer the slot ever
    // held, which the byte count does not see
    slot.data = std::string(out);
    base_cache.bytes += out.size();
  }
  return true;
}

std::shared_ptr<const PackSet> PackSet::open(const std::string& objects_dir) {
  std::shared_ptr<PackSet> set(new PackSet());
  set->generation_ = next_generation++;
  set->objects_dir_ = objects_dir;
  set->stamped_ = folder_stamp(objects_dir, set->mtime_ns_, set->ino_);
  std::string dir = objects_dir + "pack/";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return set;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && n.ends_with(".idx")) names.push_back(n.substr(0, n.size() - 4));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    Pack p;
    if (!map_file(dir + n + ".idx", p.idx, p.idx_size)) continue;
    bool ok = p.idx_size >= 8 + 256 * 4 + 40 && std::memcmp(p.idx, "\377tOc", 4) == 0 && be32(p.idx + 4) == 2;
    if (ok) {
      p.count = be32(p.idx + 8 + 255 * 4);
      size_t need = 8 + 256 * 4 + size_t(p.count) * (20 + 4 + 4) + 40;
      ok = p.idx_size >= need;
      if (ok) {
        p.oids = p.idx + 8 + 256 * 4;
        p.offsets = p.oids + size_t(p.count) * (20 + 4);
        p.large = p.offsets + size_t(p.count) * 4;
        p.large_count = (p.idx_size - need) / 8;
      }
    }
    // A pack that is not the one its index was written for (cut short, or another one under
    // its name) is refused as git and libgit2 refuse it: its trailing checksum is the one the
    // index names. Both are at hand; hashing the whole pack on each open is not what they do.
    if (ok && map_file(dir + n + ".pack", p.pack, p.pack_size) && p.pack_size >= 12 + 20 &&
        std::memcmp(p.pack, "PACK", 4) == 0 && be32(p.pack + 8) == p.count &&
        std::memcmp(p.pack + p.pack_size - 20, p.idx + p.idx_size - 40, 20) == 0) {
      set->packs_.push_back(p);
      continue;
    }
    if (p.pack) ::munmap(const_cast<unsigned char*>(p.pack), p.pack_size);
    ::munmap(const_cast<unsigned char*>(p.idx), p.idx_size);
  }
  return set;
}

namespace {
struct PackCache {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const PackSet>> slots;
};
PackCache& pack_cache() {
  static PackCache c;
  // While nothing reads, the maps' pages only count against the process: they come back from
  // the page cache on the next read. The maps are read-only, so nothing of ours is lost. Sets
  // whose packs were removed are let go of then too, so that the disk space is freed.
  static const bool released_when_idle = [] {
    platform::on_idle([] {
      PackSet::release_stale();
      std::vector<std::shared_ptr<const PackSet>> sets;
      {
        std::lock_guard lock(c.mu);
        for (const auto& [_, set] : c.slots) sets.push_back(set);
      }
      for (const auto& set : sets) set->drop_pages();
    });
    return true;
  }();
  (void)released_when_idle;
  return c;
}
}  // namespace

bool PackSet::stale() const {
  int64_t mtime = 0;
  uint64_t ino = 0;
  const bool stamped = folder_stamp(objects_dir_, mtime, ino);
  return stamped != stamped_ || (stamped && (mtime != mtime_ns_ || ino != ino_));
}

void PackSet::release_stale() {
  std::vector<std::shared_ptr<const PackSet>> gone;  // freed outside the locks
  {
    auto& cache = pack_cache();
    std::lock_guard lock(cache.mu);
    for (auto it = cache.slots.begin(); it != cache.slots.end();)
      if (it->second->stale()) {
        gone.push_back(std::move(it->second));
        it = cache.slots.erase(it);
      } else {
        ++it;
      }
  }
  // A handle whose set went stale reads through libgit2 until a reader attaches a fresh one.
  std::lock_guard lock(live_backends().mu);
  for (Backend* b : live_backends().all) {
    std::unique_lock hold(b->mu);
    if (b->packs && b->packs->stale()) gone.push_back(std::move(b->packs));
  }
}

void PackSet::drop_pages() const {
  for (const auto& p : packs_) {
    ::madvise(const_cast<unsigned char*>(p.idx), p.idx_size, MADV_DONTNEED);
    if (p.pack) ::madvise(const_cast<unsigned char*>(p.pack), p.pack_size, MADV_DONTNEED);
  }
}

std::shared_ptr<const PackSet> PackSet::cached(const std::string& objects_dir) {
  auto& cache = pack_cache();
  {
    std::lock_guard lock(cache.mu);
    auto it = cache.slots.find(objects_dir);
    if (it != cache.slots.end() && !it->second->stale()) return it->second;
  }
  // A pack set that missed a new pack only leaves more to libgit2; one that still maps a
  // removed pack answers from it correctly. Either way the folder's change replaces it.
  auto packs = open(objects_dir);
  std::shared_ptr<const PackSet> old;  // freed outside the lock
  std::lock_guard lock(cache.mu);
  auto& slot = cache.slots[objects_dir];
  old = std::move(slot);
  slot = packs;
  return packs;
}

void PackSet::forget_all() {
  std::lock_guard lock(pack_cache().mu);
  pack_cache().slots.clear();
}

PackSet::~PackSet() {
  for (auto& p : packs_) {
    ::munmap(const_cast<unsigned char*>(p.idx), p.idx_size);
    ::munmap(const_cast<unsigned char*>(p.pack), p.pack_size);
  }
}

bool PackSet::entry_offset(size_t pack, uint32_t i, uint64_t& offset) const {
  const Pack& p = packs_[pack];
  uint32_t o = be32(p.offsets + size_t(i) * 4);
  if (o & 0x80000000u) {
    size_t li = o & 0x7fffffffu;
    if (li >= p.large_count) return false;
    const unsigned char* l = p.large + li * 8;
    offset = (uint64_t(be32(l)) << 32) | be32(l + 4);
  } else {
    offset = o;
  }
  return offset < p.pack_size - 20;
}

namespace {

// An entry's header at `at`: its type and the size it inflates to, `at` moved past it; false
// when it runs past `end` or its size does not fit 64 bits.
bool entry_header(const unsigned char*& at, const unsigned char* end, int& type, uint64_t& size) {
  if (at >= end) return false;
  unsigned char c = *at++;
  type = (c >> 4) & 7;
  size = c & 15;
  int shift = 4;
  while (c & 0x80) {
    if (at >= end || shift > 56) return false;
    c = *at++;
    size |= uint64_t(c & 0x7f) << shift;
    shift += 7;
  }
  return true;
}

// An offset delta's distance back to its base, `at` moved past it; false when it runs past
// `end`, does not fit, or leads before the pack's start (`offset` is the entry's own).
bool base_distance(const unsigned char*& at, const unsigned char* end, uint64_t offset, uint64_t& back) {
  if (at >= end) return false;
  unsigned char c = *at++;
  back = c & 0x7f;
  while (c & 0x80) {
    if (at >= end || back > (uint64_t(1) << 56)) return false;
    c = *at++;
    back = ((back + 1) << 7) | (c & 0x7f);
  }
  return back != 0 && back <= offset;
}

}  // namespace

int PackSet::type_at(size_t pack, uint64_t offset) const {
  for (int depth = 0; depth <= 64; ++depth) {
    const Pack& p = packs_[pack];
    const unsigned char* at = p.pack + offset;
    const unsigned char* end = p.pack + p.pack_size - 20;
    int t = 0;
    uint64_t size = 0;
    if (!entry_header(at, end, t, size)) return 0;
    if (t >= 1 && t <= 4) return t;
    if (t == 6) {
      uint64_t back = 0;
      if (!base_distance(at, end, offset, back)) return 0;
      offset -= back;
    } else if (t == 7) {
      if (end - at < 20 || !find(at, pack, offset)) return 0;
    } else {
      return 0;
    }
  }
  return 0;
}

bool PackSet::find(const unsigned char* id, size_t& pack, uint64_t& offset) const {
  for (size_t k = 0; k < packs_.size(); ++k) {
    const Pack& p = packs_[k];
    const unsigned char* fan = p.idx + 8;
    uint32_t lo = id[0] == 0 ? 0 : be32(fan + (id[0] - 1) * 4);
    uint32_t hi = be32(fan + id[0] * 4);
    if (hi > p.count || lo > hi) continue;
    // Ids are spread evenly: a guess from the first eight bytes lands a few entries off, where
    // halving the range reads the index at a dozen places at random. The bounds' keys are those
    // of the entries just outside the range once a guess has moved it.
    const uint64_t want = be64(id);
    if (hi - lo > 16) {
      uint64_t klo = be64(p.oids + size_t(lo) * 20), khi = be64(p.oids + size_t(hi - 1) * 20);
      if (want < klo || want > khi) continue;  // outside this pack's run of the first byte
      for (int guesses = 0; guesses < 3 && hi - lo > 16 && klo < want && want < khi; ++guesses) {
        const uint32_t mid =
            lo + uint32_t((unsigned __int128)(want - klo) * (hi - 1 - lo) / (khi - klo));
        const uint64_t at = be64(p.oids + size_t(mid) * 20);
        if (at < want) {
          lo = mid + 1;
          klo = at;
        } else if (at > want) {
          hi = mid;
          khi = at;
        } else {
          break;  // the same first eight bytes: the search below settles it
        }
      }
    }
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      int c = std::memcmp(p.oids + size_t(mid) * 20, id, 20);
      if (c == 0) {
        pack = k;
        return entry_offset(k, mid, offset);
      }
      if (c < 0) lo = mid + 1;
      else hi = mid;
    }
  }
  return false;
}

bool PackSet::read_at(size_t pack, uint64_t offset, std::string& out, int& type, int depth) const {
  if (depth > 64) return false;
  const Pack& p = packs_[pack];
  const unsigned char* at = p.pack + offset;
  const unsigned char* end = p.pack + p.pack_size - 20;
  int t = 0;
  uint64_t size = 0;
  if (!entry_header(at, end, t, size)) return false;
  if (size > (uint64_t(1) << 31)) return false;
  if (t >= 1 && t <= 4) {
    type = t;
    return inflater().run(at, size_t(end - at), size_t(size), out);
  }
  std::string base;
  if (t == 6) {  // offset delta
    uint64_t back = 0;
    if (!base_distance(at, end, offset, back)) return false;
    if (!read_base(pack, offset - back, base, type, depth + 1)) return false;
  } else if (t == 7) {  // reference delta
    if (end - at < 20) return false;
    size_t bp;
    uint64_t bo;
    if (!find(at, bp, bo) || !read_base(bp, bo, base, type, depth + 1)) return false;
    at += 20;
  } else {
    return false;
  }
  std::string delta;
  if (!inflater().run(at, size_t(end - at), size_t(size), delta)) return false;
  return apply_delta(base, delta, out);
}

std::vector<uint8_t> PackSet::read_each(
    const std::vector<RawOid>& ids, std::size_t workers,
    const std::function<void(std::size_t, std::size_t, std::string_view, int)>& take) const {
  std::vector<uint8_t> done(ids.size(), 0);
  // One object of a chain: where its data starts, its inflated size, and its base (none for
  // a whole object; kBad for one that does not decode here, nor do the deltas made on it).
  constexpr uint32_t kNone = UINT32_MAX, kBad = UINT32_MAX - 1;
  struct Node {
    uint32_t pack;
    uint64_t data;
    uint64_t size;
    uint32_t base;
    int type;  // of a whole object; 0 for a delta
  };
  std::vector<Node> nodes;
  nodes.reserve(ids.size() + ids.size() / 4);
  // (pack, offset) to node, open addressing; grows at half full
  size_t table = 1024;
  while (table < ids.size() * 3) table *= 2;  // chains add a few nodes beyond the ids
  std::vector<std::pair<uint64_t, uint32_t>> slots(table, {UINT64_MAX, 0});
  size_t used = 0;
  auto slot_of = [&](uint64_t k) -> std::pair<uint64_t, uint32_t>& {
    size_t mask = slots.size() - 1;
    size_t i = size_t((k * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (slots[i].first != UINT64_MAX && slots[i].first != k) i = (i + 1) & mask;
    return slots[i];
  };
  struct Index {
    decltype(slot_of)& slot;
    decltype(slots)& table;
    size_t& used;
    std::optional<uint32_t> find(uint64_t k) {
      auto& s = slot(k);
      if (s.first == UINT64_MAX) return std::nullopt;
      return s.second;
    }
    void emplace(uint64_t k, uint32_t v) {
      if ((used + 1) * 2 > table.size()) {
        std::vector<std::pair<uint64_t, uint32_t>> old(table.size() * 2, {UINT64_MAX, 0});
        old.swap(table);
        for (const auto& e : old)
          if (e.first != UINT64_MAX) slot(e.first) = e;
      }
      slot(k) = {k, v};
      ++used;
    }
  } at{slot_of, slots, used};
  auto key = [](size_t pack, uint64_t offset) { return (uint64_t(pack) << 48) ^ offset; };
  // An object's header: whole (its type) or a delta on the object at (base_pack, base_offset);
  // where its data starts and how large it inflates. False when it does not read.
  struct Header {
    int type = 0;
    uint64_t size = 0, data = 0, base_offset = 0;
    size_t base_pack = 0;
  };
  auto parse = [this](size_t pack, uint64_t offset, Header& h) {
    const Pack& p = packs_[pack];
    const unsigned char* from = p.pack + offset;
    const unsigned char* end = p.pack + p.pack_size - 20;
    int t = 0;
    if (!entry_header(from, end, t, h.size)) return false;
    if (h.size > (uint64_t(1) << 31)) return false;
    h.type = 0;
    h.base_pack = pack;
    if (t >= 1 && t <= 4) {
      h.type = t;
    } else if (t == 6) {
      uint64_t back = 0;
      if (!base_distance(from, end, offset, back)) return false;
      h.base_offset = offset - back;
    } else if (t == 7) {
      if (end - from < 20 || !find(from, h.base_pack, h.base_offset)) return false;
      from += 20;
    } else {
      return false;
    }
    h.data = uint64_t(from - p.pack);
    return true;
  };
  std::vector<uint32_t> chain;  // new nodes, each a delta on the next
  // Adds the object at (pack, offset) (whose header `first` was read already, when given) and
  // the chain below it as far as a known node.
  auto add = [&](size_t pack, uint64_t offset, const std::optional<Header>& first) -> uint32_t {
    chain.clear();
    uint32_t below = kNone;
    for (int depth = 0;; ++depth) {
      if (auto known = at.find(key(pack, offset))) {
        below = *known;
        break;
      }
      const uint32_t self = static_cast<uint32_t>(nodes.size());
      at.emplace(key(pack, offset), self);
      nodes.push_back(Node{uint32_t(pack), 0, 0, kNone, 0});
      chain.push_back(self);
      Header h;
      const bool ok = depth < 4096 && (depth == 0 && first ? (h = *first, true) : parse(pack, offset, h));
      if (!ok) {
        below = kBad;
        break;
      }
      nodes[self].data = h.data;
      nodes[self].size = h.size;
      nodes[self].type = h.type;
      if (h.type) break;  // a whole object ends the chain
      pack = h.base_pack;
      offset = h.base_offset;
    }
    // Link the new nodes: each onto the next, the last onto what was met.
    for (size_t k = 0; k < chain.size(); ++k) {
      Node& n = nodes[chain[k]];
      if (k + 1 < chain.size()) n.base = chain[k + 1];
      else if (!n.type || below == kBad) n.base = below;
    }
    return chain.empty() ? below : chain.front();
  };
  // Where each id is and its header, read on several threads: the index's pages and the
  // pack's are read at random.
  std::vector<std::pair<size_t, uint64_t>> locs(ids.size(), {SIZE_MAX, 0});
  std::vector<std::optional<Header>> heads(ids.size());
  {
    const size_t n = ids.size();
    const size_t parts = std::max<size_t>(1, std::min(workers, n / 2048));
    auto part = [&](size_t k) {
      for (size_t i = n * k / parts; i < n * (k + 1) / parts; ++i) {
        size_t pack;
        uint64_t offset;
        if (!find(ids[i].b.data(), pack, offset)) continue;
        locs[i] = {pack, offset};
        Header h;
        if (parse(pack, offset, h)) heads[i] = h;
      }
    };
    // an id whose part failed is not located, and so left to the caller
    history::run_workers(parts, part);
  }
  std::vector<std::pair<uint32_t, uint32_t>> wanted;  // (node, id index)
  wanted.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    if (locs[i].first == SIZE_MAX) continue;
    uint32_t n = add(locs[i].first, locs[i].second, heads[i]);
    if (n < kBad) wanted.emplace_back(n, uint32_t(i));
  }
  // A node is readable when its chain reaches a whole object without a bad link.
  // Reference deltas could name each other in a circle: a node met again on its own way is not
  // readable.
  std::vector<int8_t> state(nodes.size(), 0);  // 0 unknown, 1 readable, -1 not, 2 on the way
  std::vector<uint32_t> path;
  for (uint32_t n = 0; n < nodes.size(); ++n) {
    path.clear();
    uint32_t m = n;
    int8_t s = 0;
    while (true) {
      if (state[m]) {
        s = state[m] == 2 ? -1 : state[m];
        break;
      }
      state[m] = 2;
      path.push_back(m);
      if (nodes[m].type) {
        s = 1;
        break;
      }
      if (nodes[m].base >= kBad) {
        s = -1;
        break;
      }
      m = nodes[m].base;
    }
    for (uint32_t q : path) state[q] = s;
  }
  // Children and wanted ids of each node, as ranges.
  std::vector<uint32_t> child_off(nodes.size() + 1, 0), children;
  std::vector<uint32_t> roots;
  for (uint32_t n = 0; n < nodes.size(); ++n) {
    if (state[n] != 1) continue;
    if (nodes[n].type) roots.push_back(n);
    else ++child_off[nodes[n].base + 1];
  }
  for (size_t n = 0; n < nodes.size(); ++n) child_off[n + 1] += child_off[n];
  children.resize(child_off.back());
  {
    std::vector<uint32_t> fill(child_off.begin(), child_off.end() - 1);
    for (uint32_t n = 0; n < nodes.size(); ++n)
      if (state[n] == 1 && !nodes[n].type) children[fill[nodes[n].base]++] = n;
  }
  std::vector<uint32_t> want_off(nodes.size() + 1, 0), want_ids(wanted.size());
  for (const auto& [n, _] : wanted) ++want_off[n + 1];
  for (size_t n = 0; n < nodes.size(); ++n) want_off[n + 1] += want_off[n];
  {
    std::vector<uint32_t> fill(want_off.begin(), want_off.end() - 1);
    for (const auto& [n, i] : wanted) want_ids[fill[n]++] = i;
  }
  // Each chain from its base down, the contents of the objects above kept while their deltas
  // are applied.
  std::atomic<size_t> next_root{0};
  auto run = [&](size_t worker) {
    std::vector<std::string> level;
    std::string delta;
    struct Frame {
      uint32_t node;
      uint32_t next_child;
    };
    std::vector<Frame> stack;
    auto emit = [&](uint32_t n, const std::string& data, int type) {
      for (uint32_t w = want_off[n]; w < want_off[n + 1]; ++w) {
        take(worker, want_ids[w], data, type);
        done[want_ids[w]] = 1;
      }
    };
    for (;;) {
      size_t r = next_root.fetch_add(1);
      if (r >= roots.size()) break;
      const uint32_t root = roots[r];
      const Node& rn = nodes[root];
      const Pack& rp = packs_[rn.pack];
      if (level.empty()) level.resize(1);
      if (!inflater().run(rp.pack + rn.data, rp.pack_size - 20 - rn.data, size_t(rn.size), level[0]))
        continue;
      const int type = rn.type;
      emit(root, level[0], type);
      stack.assign(1, Frame{root, child_off[root]});
      while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next_child == child_off[f.node + 1]) {
          stack.pop_back();
          continue;
        }
        const uint32_t c = children[f.next_child++];
        const size_t d = stack.size();
        const Node& cn = nodes[c];
        const Pack& cp = packs_[cn.pack];
        if (level.size() <= d) level.resize(d + 1);
        if (!inflater().run(cp.pack + cn.data, cp.pack_size - 20 - cn.data, size_t(cn.size), delta) ||
            !apply_delta(level[d - 1], delta, level[d]))
          continue;  // this chain's rest stays unread, for the caller
        emit(c, level[d], type);
        stack.push_back(Frame{c, child_off[c]});
      }
    }
  };
  workers = std::max<size_t>(1, std::min(workers, roots.size() / 4));
  // a chain that failed half way leaves its unread objects to the caller
  history::run_workers(workers, run);
  return done;
}

bool PackSet::header(const RawOid& id, uint64_t& size, int& type) const {
  size_t pack;
  uint64_t offset;
  if (!find(id.b.data(), pack, offset)) return false;
  const Pack& p = packs_[pack];
  const unsigned char* at = p.pack + offset;
  const unsigned char* end = p.pack + p.pack_size - 20;
  int t = 0;
  if (!entry_header(at, end, t, size)) return false;
  type = type_at(pack, offset);
  if (!type) return false;
  if (t >= 1 && t <= 4) return true;
  // a delta: the size of what it makes is the second number of its own header, in the first
  // bytes it inflates to
  if (t == 6) {
    do {
      if (at >= end) return false;
    } while (*at++ & 0x80);
  } else if (t == 7) {
    if (end - at < 20) return false;
    at += 20;
  } else {
    return false;
  }
  thread_local std::string first;
  if (!inflater().head(at, size_t(end - at), 20, first)) return false;
  const auto* q = reinterpret_cast<const unsigned char*>(first.data());
  uint64_t base_size = 0;
  return delta_sizes(q, q + first.size(), base_size, size);
}

bool PackSet::read(const RawOid& id, std::string& data, int& type) const {
  size_t pack;
  uint64_t offset;
  if (!find(id.b.data(), pack, offset)) return false;
  return read_at(pack, offset, data, type, 0);
}

bool PackSet::read_kept(const RawOid& id, std::string& data, int& type) const {
  size_t pack;
  uint64_t offset;
  if (!find(id.b.data(), pack, offset)) return false;
  return read_base(pack, offset, data, type, 0);
}

bool PackSet::attach(const std::shared_ptr<const PackSet>& packs, git_repository* repo) {
  if (!packs || packs->packs_.empty()) return false;
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) < 0) {
    git_error_clear();
    return false;
  }
  std::unique_ptr<git_odb, void (*)(git_odb*)> guard(odb, git_odb_free);
  size_t n = git_odb_num_backends(odb);
  for (size_t i = 0; i < n; ++i) {
    git_odb_backend* existing = nullptr;
    if (git_odb_get_backend(&existing, odb, i) == 0 && existing && existing->read == backend_read) {
      // a newer set of the folder takes the place of the one the handle has, whose packs may
      // be gone
      auto* b = reinterpret_cast<Backend*>(existing);
      std::shared_ptr<const PackSet> old;
      std::unique_lock hold(b->mu);
      if (b->packs != packs && (!b->packs || b->packs->generation_ < packs->generation_)) {
        old = std::move(b->packs);
        b->packs = packs;
      }
      return true;
    }
  }
  git_error_clear();
  auto* b = new Backend{};
  if (git_odb_init_backend(&b->parent, GIT_ODB_BACKEND_VERSION) < 0) {
    delete b;
    git_error_clear();
    return false;
  }
  b->parent.read = backend_read;
  b->parent.free = backend_free;
  b->packs = packs;
  // Above libgit2's own backends (loose 1, packed 2), which stay behind it for the rest.
  {
    std::lock_guard lock(live_backends().mu);
    live_backends().all.insert(b);
  }
  if (git_odb_add_backend(odb, &b->parent, 100) < 0) {
    backend_free(&b->parent);
    git_error_clear();
    return false;
  }
  return true;
}

}  // namespace sarovel::services
