#pragma once
// A read of one file's working diff needs a handful of index entries, but libgit2 reads the
// whole index for it: on a tree of 100,000 files that is most of the read's time and, with
// many reads at once, most of the process's memory. So each version of a repository's index
// file is walked once (checked as git reads it) into a table of where its entries start, shared
// by every thread; a read of one path maps the file, finds that path's entries through the table
// and gets an in-memory libgit2 index holding only the entries that a diff of that path can look
// at, decoded from the mapped file.
#include <string>

struct git_repository;

namespace sarovel::services {

// Gives `repo`, opened for one read of `path` and used for nothing else while the guard lives,
// an in-memory index with exactly the entries of its index that a diff of `path` reads: every
// stage of `path` and of the files below it, every `.gitattributes` (the filters read them from
// the index when the work tree has none), `.gitmodules` and every submodule entry. Entries that
// are racily clean (changed no earlier than the index file) lose their stat data, so the diff
// compares their contents, as it would with the index itself. Where this cannot stand in
// for the index (no index file, an index written without a checksum, names that ignore case,
// or anything libgit2 refuses), and for a name with U+FFFD in it (which the path guard matches
// against every entry), the repository keeps its own index. When the guard goes, the
// repository reads its own index again the next time it needs it.
class NarrowedIndex {
 public:
  NarrowedIndex(git_repository* repo, const std::string& path);
  ~NarrowedIndex();
  NarrowedIndex(const NarrowedIndex&) = delete;
  NarrowedIndex& operator=(const NarrowedIndex&) = delete;

  // True when the in-memory index stands in for the repository's own.
  bool narrowed() const { return narrowed_; }

 private:
  git_repository* repo_;
  bool narrowed_ = false;
};

// How many times an index file has been walked into its table (for tests: a version is walked
// once).
unsigned long index_snapshot_builds();

}  // namespace sarovel::services
