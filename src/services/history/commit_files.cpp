/*
 * Reads commit data straight from the repository's own files, so that a history can be indexed
 * with few libgit2 calls. Commit-graph files are mapped and cut into chunk pointers, while grafts,
 * shallow entries and replacement refs become one map from a commit to the parents it shall have.
 * Beside that map grows a key of the raw inputs, which callers compare to tell whether an index
 * still fits; read_grafts assigns the key and add_replacements appends to it, so they run in that
 * order. Failures mostly come back as empty results or false, not as errors.
 */
#include "services/history/commit_files.h"

#include "services/history/commit_parse.h"
#include "services/history/ref_listing.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace sarovel::services::commit_files {

namespace {

// A missing, unreadable or empty file gives the same empty string, so callers need no case for
// absence.
std::string read_file(const std::string& path) {
  std::string out;
  // Without waiting on a FIFO; only a regular file is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
      ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // The size was taken before reading: a file that shrank meanwhile is cut to what was read,
    // without trailing zero bytes.
    out.resize(got);
  }
  ::close(fd);
  return out;
}

// The result is never null; on any failure it has size 0, which parse_layer and read_commit_graph
// test for. The mapping stays valid after the descriptor is closed.
std::shared_ptr<Mapped> map_file(const std::string& path, bool populate = true) {
  auto m = std::make_shared<Mapped>();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return m;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
    if (p != MAP_FAILED) {
      m->data = static_cast<const unsigned char*>(p);
      m->size = static_cast<size_t>(st.st_size);
    }
  }
  ::close(fd);
  return m;
}

// Fills `layer` with pointers into the mapping, which live as long as `layer.file` or another
// owner of it does. On false the layer may be half filled and must be dropped.
bool parse_layer(std::shared_ptr<Mapped> file, GraphLayer& layer) {
  layer.file = std::move(file);
  const unsigned char* p = layer.file->data;
  size_t size = layer.file->size;
  // The size test comes first, since a failed mapping has null data.
  if (size < 8 + 12 || std::memcmp(p, "CGPH", 4) != 0 || p[4] != 1 || p[5] != 1) return false;
  unsigned chunks = p[6];
  // A chunk's length is the next entry's offset minus its own, so the table has one entry more
  // than chunks: 5 chunks need 8 + 6 * 12 = 80 bytes. Without that closing entry the last chunk's
  // `next` would be read past the table.
  if (size < 8 + size_t(chunks + 1) * 12) return false;
  const unsigned char* oidf = nullptr;
  uint64_t oidl_size = 0, cdat_size = 0, edge_size = 0, bidx_size = 0, gda2_size = 0, gdo2_size = 0;
  for (unsigned i = 0; i < chunks; ++i) {
    const unsigned char* e = p + 8 + i * 12;
    uint64_t off = be64(e + 4), next = be64(e + 16);
    if (off > size || next > size || next < off) return false;
    uint32_t id = be32(e);
    if (id == 0x4f494446) oidf = p + off;  // OIDF
    else if (id == 0x4f49444c) layer.oidl = p + off, oidl_size = next - off;  // OIDL
    else if (id == 0x43444154) layer.cdat = p + off, cdat_size = next - off;  // CDAT
    else if (id == 0x45444745) layer.edge = p + off, edge_size = next - off;  // EDGE
    else if (id == 0x42494458) layer.bidx = p + off, bidx_size = next - off;  // BIDX
    else if (id == 0x42444154) layer.bdat = p + off, layer.bdat_size = next - off;  // BDAT
    else if (id == 0x47444132) layer.gda2 = p + off, gda2_size = next - off;  // GDA2
    else if (id == 0x47444f32) layer.gdo2 = p + off, gdo2_size = next - off;  // GDO2
  }
  if (!oidf || !layer.oidl || !layer.cdat) return false;
  layer.oidf = oidf;
  // The fan-out table is cumulative, so its last entry is the number of commits in the layer.
  layer.count = be32(oidf + 255 * 4);
  // Each commit takes 20 bytes of id and 36 of commit data: 1000 commits need 20000 and 36000
  // bytes. Readers index both chunks by position up to `count` without further checks.
  if (oidl_size < uint64_t(layer.count) * 20 || cdat_size < uint64_t(layer.count) * 36) return false;
  layer.edge_count = edge_size / 4;
  // Dates that do not read are as good as none: the index then works out its own.
  if (gda2_size < uint64_t(layer.count) * 4) layer.gda2 = nullptr;
  layer.gdo2_count = layer.gdo2 ? gdo2_size / 8 : 0;
  // Filters that do not read are as good as none: each commit is then compared in full.
  if (!layer.bidx || !layer.bdat || bidx_size < uint64_t(layer.count) * 4 || layer.bdat_size < 12) {
    layer.bidx = layer.bdat = nullptr;
    layer.bdat_size = 0;
  }
  return true;
}

}  // namespace

Mapped::~Mapped() {
  if (data) ::munmap(const_cast<unsigned char*>(data), size);
}

// Text after the 40th character is ignored, which lets callers pass the rest of a line. `out` is
// written only on success.
bool parse_hex_oid(std::string_view text, RawOid& out) {
  if (text.size() < 40) return false;
  git_oid oid;
  if (git_oid_fromstrn(&oid, text.data(), 40) < 0) return false;
  std::memcpy(out.b.data(), oid.id, 20);
  return true;
}

Grafts read_grafts(const std::string& common_dir, std::string& key) {
  Grafts grafts;
  std::string shallow = read_file(common_dir + "shallow");
  std::string info = read_file(common_dir + "info/grafts");
  // The zero byte keeps the two texts apart, so moving a line from one file to the other still
  // changes the key.
  key = shallow + '\0' + info;
  auto each_line = [](const std::string& text, auto&& fn) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      fn(std::string_view(text).substr(pos, end - pos));
      pos = end + 1;
    }
  };
  each_line(shallow, [&](std::string_view line) {
    RawOid id;
    if (parse_hex_oid(line, id)) grafts[id] = {};
  });
  // Runs after the shallow entries, so a graft line for the same commit overrides its empty parent
  // list.
  each_line(info, [&](std::string_view line) {
    RawOid id;
    if (line.empty() || line[0] == '#' || !parse_hex_oid(line, id)) return;
    std::vector<RawOid> parents;
    size_t pos = 40;
    // Each parent takes a space and 40 digits: a line of 122 characters gives two parents, at 40
    // and 81. A line with the id alone makes the commit a root, and an unreadable parent drops the
    // whole line.
    while (pos + 41 <= line.size() && line[pos] == ' ') {
      RawOid p;
      if (!parse_hex_oid(line.substr(pos + 1), p)) return;
      parents.push_back(p);
      pos += 41;
    }
    grafts[id] = std::move(parents);
  });
  return grafts;
}

namespace {

std::string replace_base() {
  const char* base = std::getenv("GIT_REPLACE_REF_BASE");
  std::string b = base && *base ? base : "refs/replace/";
  if (b.back() != '/') b += '/';
  return b;
}

bool replacements_allowed(git_repository* repo) {
  // Being set is enough, even to an empty value.
  if (const char* no = std::getenv("GIT_NO_REPLACE_OBJECTS"); no) return false;
  int use = 1;
  git_config* cfg = nullptr;
  if (git_repository_config(&cfg, repo) == 0) {
    if (git_config_get_bool(&use, cfg, "core.useReplaceRefs") < 0) use = 1;
    git_config_free(cfg);
  }
  git_error_clear();
  return use != 0;
}

// Each replacement ref's replaced id and target, in the listing's order.
// Whether a reference under `base` may exist: its folder of loose references is there, or the
// packed-refs file names one. A look at two files, where libgit2's iterator parses every packed
// reference of the repository (thousands, in a clone with many branches and tags).
bool may_hold_refs_under(git_repository* repo, const std::string& base) {
  // The kept listing of everything under refs/ answers without reading packed-refs again.
  if (base.starts_with("refs/"))
    if (auto watched = watched_refs(repo))
      return std::any_of(watched->begin(), watched->end(),
                         [&](const ListedRef& r) { return r.name.starts_with(base); });
  const std::string common = git_repository_commondir(repo);
  struct stat st {};
  // Only a folder known to be missing leads on to packed-refs; any other stat failure counts as a
  // possible reference, so the full iteration decides.
  if (::stat((common + base).c_str(), &st) == 0 || errno != ENOENT) return true;
  // A packed-refs line is an id, a space and the name, so the leading space anchors the match at
  // the start of a name.
  return read_file(common + "packed-refs").find(" " + base) != std::string::npos;
}

// Calls `take` for direct references whose name is the base plus exactly 40 hex digits, 53
// characters under refs/replace/. Symbolic references have no target and are passed over. `name`
// points into the reference, freed right after the call, so `take` must copy what it keeps.
template <class F>
void each_replacement(git_repository* repo, F&& take) {
  const std::string base = replace_base();
  if (!may_hold_refs_under(repo, base)) return;
  git_reference_iterator* it = nullptr;
  if (git_reference_iterator_glob_new(&it, repo, (base + "*").c_str()) < 0) {
    git_error_clear();
    return;
  }
  git_reference* ref = nullptr;
  while (git_reference_next(&ref, it) == 0) {
    std::string_view name = git_reference_name(ref);
    const git_oid* target = git_reference_target(ref);
    RawOid replaced;
    if (target && name.size() == base.size() + 40 &&
        parse_hex_oid(name.substr(base.size()), replaced))
      take(replaced, *target, name);
    git_reference_free(ref);
  }
  git_reference_iterator_free(it);
  git_error_clear();
}

}  // namespace

bool replacements_active(git_repository* repo) {
  if (!replacements_allowed(repo)) return false;
  bool any = false;
  each_replacement(repo, [&](const RawOid&, const git_oid&, std::string_view) { any = true; });
  return any;
}

void add_replacements(git_repository* repo, Grafts& grafts, std::string& key, Replacements* targets) {
  if (!replacements_allowed(repo)) return;
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) < 0) {
    git_error_clear();
    return;
  }
  each_replacement(repo, [&](const RawOid& replaced, const git_oid& target, std::string_view name) {
    // Recorded before the object is read, so a target that is unreadable or no commit still counts
    // in the key.
    key.append(1, '\0').append(name).append(reinterpret_cast<const char*>(target.id), 20);
    git_odb_object* obj = nullptr;
    if (git_odb_read(&obj, odb, &target) < 0) {
      git_error_clear();
      return;
    }
    std::vector<RawOid> parents;
    int64_t time = 0;
    if (git_odb_object_type(obj) == GIT_OBJECT_COMMIT &&
        parse_commit_object(static_cast<const char*>(git_odb_object_data(obj)),
                            git_odb_object_size(obj), parents, time)) {
      grafts[replaced] = std::move(parents);
      if (targets) {
        RawOid t;
        std::memcpy(t.b.data(), target.id, 20);
        (*targets)[replaced] = t;
      }
    }
    git_odb_object_free(obj);
  });
  git_odb_free(odb);
}

std::vector<GraphLayer> read_commit_graph(const std::string& objects_dir, bool populate) {
  std::vector<GraphLayer> layers;
  auto single = map_file(objects_dir + "info/commit-graph", populate);
  // A non-empty single file settles the matter: if it does not parse, the result is empty and the
  // chain is not tried.
  if (single->size) {
    GraphLayer layer;
    if (parse_layer(std::move(single), layer)) layers.push_back(std::move(layer));
    return layers;
  }
  std::string chain = read_file(objects_dir + "info/commit-graphs/commit-graph-chain");
  std::istringstream lines(chain);
  std::string hash;
  while (std::getline(lines, hash)) {
    if (hash.size() < 40) continue;
    GraphLayer layer;
    // One bad layer discards them all, because parent positions count through the layers in
    // sequence and a gap would shift every later one.
    if (!parse_layer(map_file(objects_dir + "info/commit-graphs/graph-" + hash.substr(0, 40) + ".graph", populate), layer))
      return {};
    layers.push_back(std::move(layer));
  }
  return layers;
}

// On false `parents` may be partly filled and `time` is 0, so callers must test the result before
// using either.
bool parse_commit_object(const char* data, size_t len, std::vector<RawOid>& parents, int64_t& time) {
  // Kept per thread: the index reads every commit of the pack files through here.
  thread_local CommitFields f;
  parents.clear();
  time = 0;
  if (!parse_commit_as_git(std::string_view(data, len), f)) return false;
  parents.resize(f.parents.size());
  for (size_t i = 0; i < f.parents.size(); ++i)
    if (!parse_hex_oid(f.parents[i], parents[i])) return false;
  time = f.walk_time;
  return true;
}

}  // namespace sarovel::services::commit_files
