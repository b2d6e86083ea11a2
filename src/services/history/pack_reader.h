#pragma once
// Read-only access to a repository's pack files through memory maps, for the bulk reads of the
// history view (every commit of a long history). libgit2's pack reading takes one process-wide
// lock for each window it touches, so several threads reading at once mostly wait; these
// reads take no lock at all. Only what this reader is sure of is answered: objects it cannot
// find or decode are left to libgit2 (loose objects, alternates, other index versions).
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

#include "services/history/commit_index.h"

struct git_repository;

namespace sarovel::services {

class PackSet {
 public:
  // The packs of the object folder `objects_dir` (ending in a slash). Never fails: a pack that
  // cannot be opened is left out.
  static std::shared_ptr<const PackSet> open(const std::string& objects_dir);
  // The same, shared between calls while the pack folder is unchanged: fresh maps cost a page
  // fault on every first touch, which is most of reading a few hundred objects.
  static std::shared_ptr<const PackSet> cached(const std::string& objects_dir);
  // Drops the shared pack sets (cold starts in tests and benchmarks).
  static void forget_all();
  ~PackSet();
  PackSet(const PackSet&) = delete;
  PackSet& operator=(const PackSet&) = delete;

  bool empty() const { return packs_.empty(); }
  // The object's bytes and type (1 commit, 2 tree, 3 blob, 4 tag); false when these packs do
  // not hold it or it cannot be decoded. Safe to call from several threads at once.
  bool read(const RawOid& id, std::string& data, int& type) const;
  // The same, keeping the object among this thread's delta bases: for a walk through the
  // versions of one tree, each older version a delta on the one read before it.
  bool read_kept(const RawOid& id, std::string& data, int& type) const;
  // The object's size and type from its headers (for a delta, the size its own header gives
  // the object it makes), without inflating more than that header: false when these packs do
  // not hold it or the headers do not read. A size to decide by, not one the bytes are held to.
  bool header(const RawOid& id, uint64_t& size, int& type) const;
  // Whether these packs hold the object; nothing of it is read.
  bool has(const RawOid& id) const {
    size_t pack;
    uint64_t offset;
    return find(id.b.data(), pack, offset);
  }

  // The packs' entries, for a scan of every object: pack count, entry count of a pack, and an
  // entry's id and position.
  size_t pack_count() const { return packs_.size(); }
  uint32_t entry_count(size_t pack) const { return packs_[pack].count; }
  const unsigned char* entry_id(size_t pack, uint32_t i) const { return packs_[pack].oids + size_t(i) * 20; }
  bool entry_offset(size_t pack, uint32_t i, uint64_t& offset) const;
  // The type of the object at a position (following deltas to their base without inflating);
  // 0 when it cannot be told.
  int type_at(size_t pack, uint64_t offset) const;
  bool read_at(size_t pack, uint64_t offset, std::string& out, int& type) const {
    return read_at(pack, offset, out, type, 0);
  }

  // Reads every object of `ids` that these packs hold, each object on the way down a delta
  // chain inflated once for all the deltas made against it (a walk down the chains from their
  // bases, as indexing a pack does), where reading them one by one inflates most chains again
  // from a base the cache of recent bases no longer holds. Calls `take(worker, i, data, type)`
  // once for each object read, from up to `workers` threads (worker 0 is the calling one);
  // gives, for each id, whether it was read: the others are left to the caller.
  std::vector<uint8_t> read_each(
      const std::vector<RawOid>& ids, std::size_t workers,
      const std::function<void(std::size_t, std::size_t, std::string_view, int)>& take) const;

  // Puts the pack set in front of the repository handle's own object reading, so that
  // libgit2 asks it first and falls back to its own backends for anything else (objects
  // never change, so a pack set opened earlier only ever answers correctly or not at all).
  // The handle keeps the pack set alive; a handle that has one already keeps that one.
  static bool attach(const std::shared_ptr<const PackSet>& packs, git_repository* repo);

  // Gives the maps' resident pages back; a later read maps them in again.
  void drop_pages() const;
  // Whether packs were added to or removed from the folder since this set was opened.
  bool stale() const;
  // Lets go of every set whose folder changed, in the shared sets and in the handles they were
  // attached to (which then read through libgit2 until one is attached again), so that the
  // maps of removed packs go and their disk space is freed. Run when the process is idle.
  static void release_stale();

 private:
  PackSet() = default;
  struct Pack {
    const unsigned char* idx = nullptr;
    size_t idx_size = 0;
    const unsigned char* pack = nullptr;
    size_t pack_size = 0;
    uint32_t count = 0;
    const unsigned char* oids = nullptr;
    const unsigned char* offsets = nullptr;
    const unsigned char* large = nullptr;
    size_t large_count = 0;
  };
  bool find(const unsigned char* id, size_t& pack, uint64_t& offset) const;
  bool read_at(size_t pack, uint64_t offset, std::string& out, int& type, int depth) const;
  // A delta's base, from the calling thread's cache of recent bases when it is there.
  bool read_base(size_t pack, uint64_t offset, std::string& out, int& type, int depth) const;
  std::vector<Pack> packs_;
  uint64_t generation_ = 0;  // tells this set's cached bases from those of an earlier one
  std::string objects_dir_;
  bool stamped_ = false;  // the pack folder's stamp when the set was opened
  int64_t mtime_ns_ = 0;
  uint64_t ino_ = 0;
};

}  // namespace sarovel::services
