#pragma once
// A repository's commit-graph file as bytes, to be rewritten as a tool (or a hostile party)
// could write it: its chunks found by their ids, big-endian fields read and written, and the
// file written back with its checksum made right again.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/git_repo.h"

namespace sarovel::test {

class CommitGraphFile {
 public:
  // The file git wrote last (`git commit-graph write` must have run).
  explicit CommitGraphFile(GitRepo& repo);

  // Where the chunk with this four-letter id starts; 0 when the file has none.
  size_t chunk(std::string_view id) const;
  uint32_t be32(size_t at) const;
  void put_be32(size_t at, uint32_t value);
  // The commit's position in the file's object id list (it must be there).
  uint32_t position(const std::string& hex) const;
  // How many commits the file holds.
  uint32_t commits() const;

  // Writes the bytes back over the file, with the trailing checksum of what they now are.
  void save();

  std::string bytes;

 private:
  GitRepo& repo_;
};

}  // namespace sarovel::test
