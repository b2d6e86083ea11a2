#pragma once
// The files one tree changes against another and the lines each adds and removes, read
// straight from the pack maps: subtrees of equal ids are passed over unread, and only the
// changed files' contents are compared. The answer is the one a libgit2 tree-to-tree diff with
// default options and its line statistics give (and git's `log --numstat --no-renames`): a path
// whose kind changes (file, link, submodule) is one change of its contents, as git's numstat
// counts it (libgit2 removes one and adds the other), a binary side (TextRule below) counts no
// lines whatever diff driver the path has, a submodule is the
// line "Subproject commit <id>". Anything it cannot read or is not sure of is reported, so
// that the caller reads that commit the slow way.
#include <git2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/history/commit_index.h"
#include "services/history/tree_entries.h"

namespace sarovel::services {
class PackSet;
}

namespace sarovel::services::history {

// Objects by id: from the pack maps without locks, else through a repository handle of this
// thread's own, opened when first needed. One per thread.
class ThreadObjects {
 public:
  ThreadObjects(std::shared_ptr<const PackSet> packs, std::string repo_path);
  ~ThreadObjects();
  ThreadObjects(const ThreadObjects&) = delete;
  ThreadObjects& operator=(const ThreadObjects&) = delete;

  // The object's size and type from its header, nothing of it inflated; false when it cannot
  // be told.
  bool header(const unsigned char* id, uint64_t& size, int& type);
  // The object's bytes and type (1 commit, 2 tree, 3 blob); false when it cannot be read.
  // `keep`: kept among the pack reader's delta bases, for the next older version.
  bool read(const unsigned char* id, std::string& out, int& type, bool keep = false);
  // This thread's handle (with the pack maps in front); null when the repository cannot be
  // opened.
  git_repository* handle();
  // Closes the handle, so that what libgit2 cached through it goes; the next use opens anew.
  void renew();
  const std::shared_ptr<const PackSet>& packs() const { return packs_; }
  const std::string& repo_path() const { return path_; }

 private:
  git_odb* odb();
  std::shared_ptr<const PackSet> packs_;
  std::string path_;
  git_repository* repo_ = nullptr;
  git_odb* odb_ = nullptr;
  bool failed_ = false;
  std::size_t odb_reads_ = 0;
};

struct FileLines {
  uint64_t added = 0;
  uint64_t removed = 0;
};

// One changed file (a delta): its path and each side's mode and id (mode 0: no such side).
struct FilePair {
  std::string path;
  uint32_t old_mode = 0, new_mode = 0;
  RawOid old_id, new_id;
};

// How git tells whether one side of a file's change is text for its numstat (textconv plays
// no part there): a regular file by its path's "diff" attribute (unset: binary; set: text; a
// driver's name: the driver's `diff.<name>.binary` setting when it has one), anything else, and
// a file whose attribute decides nothing, by its content (binary past the big-file size,
// unread, or with a NUL in its first 8000 bytes).
enum class TextRule : uint8_t { Content, Binary, Text, Unknown };

// The rule of the path's regular files; Unknown when the attributes or the driver's setting
// cannot be read. `drivers`, when given: the rules of the drivers met before, by name.
TextRule text_rule_of(git_repository* repo, const std::string& path,
                      std::unordered_map<std::string, TextRule>* drivers = nullptr);

// The rule of one side of a change whose path's rule is `path_rule`: only a regular file has a
// driver.
inline TextRule side_rule(TextRule path_rule, uint32_t mode) {
  return (mode & 0170000) == 0100000 ? path_rule : TextRule::Content;
}

// Whether a content is binary by git's look at it: a NUL in its first 8000 bytes.
bool looks_binary(std::string_view d);

// The lines from text `a` to text `b` as git's numstat counts them (xdiff's Myers diff, lines
// equal at both ends set aside first), both taken as text; false when the diff cannot be made.
bool count_text_lines(std::string_view a, std::string_view b, FileLines& out);

class TreeNumstat {
 public:
  // `attributes`: whether attribute files may exist, so that each path's "diff" attribute is
  // looked up (once per path) before its contents are compared.
  // `big_file`: the size past which a file counts as binary unread (big_file_threshold).
  TreeNumstat(ThreadObjects& objects, bool attributes, uint64_t big_file = kBigFileBytes)
      : objects_(objects), attributes_(attributes), big_file_(big_file) {}

  // The deltas from `old_tree` (null: none) to `new_tree`, in no particular order; false when
  // a tree cannot be read or parsed.
  bool changed_files(const unsigned char* old_tree, const unsigned char* new_tree,
                     std::vector<FilePair>& out);
  // The lines a delta adds and removes; false when a content cannot be read.
  bool lines(const FilePair& f, FileLines& out);
  ThreadObjects& objects() { return objects_; }
  bool attributes() const { return attributes_; }
  uint64_t big_file() const { return big_file_; }

 private:
  struct Entry {
    uint32_t mode;
    std::string_view name;
    const unsigned char* id;
  };
  struct Level {
    std::string data[2];
    std::vector<Entry> entries[2];
  };
  bool walk(const unsigned char* old_tree, const unsigned char* new_tree, std::size_t depth,
            std::vector<FilePair>& out);
  bool load(const unsigned char* id, std::size_t depth, int side);
  bool content(uint32_t mode, const RawOid& id, std::string& buf, std::string_view& out);
  // The path's text rule, looked up once per path.
  TextRule rule_of(const std::string& path);

  ThreadObjects& objects_;
  bool attributes_;
  uint64_t big_file_;
  std::vector<std::unique_ptr<Level>> levels_;
  std::string prefix_;
  std::string old_buf_, new_buf_;
  std::unordered_map<std::string, TextRule> rules_;
  std::unordered_map<std::string, TextRule> driver_rules_;
};

// The lines of the deltas of `files`, each file's count at its index; on several threads when
// there are many. False when any could not be counted.
bool count_lines(TreeNumstat& here, const std::vector<FilePair>& files,
                 std::vector<FileLines>& out);

}  // namespace sarovel::services::history
