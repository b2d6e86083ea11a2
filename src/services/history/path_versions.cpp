#include "services/history/path_versions.h"

#include <cstring>

#include "services/history/pack_reader.h"
#include "services/history/tree_entries.h"

namespace sarovel::services::history {

namespace {

constexpr int kTree = 2;
constexpr int kCommit = 1;
constexpr uint32_t kFolderMode = 040000;

// Looks the entry `name` up in a raw tree object: its mode and id when it is there.
enum class Found { kYes, kNo, kMalformed };
Found find_entry(std::string_view tree, std::string_view name, uint32_t& mode, RawOid& id) {
  const char* p = tree.data();
  const char* end = p + tree.size();
  TreeEntryView e;
  while (p < end) {
    if (!next_tree_entry(p, end, e)) return Found::kMalformed;
    // the whole name: `x` is not `x.txt`
    if (e.name == name) {
      mode = e.mode;
      std::memcpy(id.b.data(), e.id, 20);
      return Found::kYes;
    }
  }
  return Found::kNo;
}

}  // namespace

SharedObjects::SharedObjects(std::shared_ptr<const PackSet> packs, Fallback fallback)
    : packs_(std::move(packs)), fallback_(std::move(fallback)) {}

bool SharedObjects::read(const RawOid& id, std::string& data, int& type) const {
  if (packs_ && packs_->read(id, data, type)) return true;
  if (!fallback_) return false;
  std::lock_guard<std::mutex> hold(lock_);
  return fallback_(id, data, type);
}

std::optional<PathVersion> PathMemo::find(std::size_t depth, const RawOid& folder) const {
  const Shard& s = shards_[shard_of(depth, folder)];
  std::lock_guard<std::mutex> hold(s.lock);
  const auto& map = s.maps[depth];
  if (auto it = map.find(folder); it != map.end()) return it->second;
  return std::nullopt;
}

void PathMemo::keep(std::size_t depth, const RawOid& folder, const PathVersion& v) {
  Shard& s = shards_[shard_of(depth, folder)];
  std::lock_guard<std::mutex> hold(s.lock);
  s.maps[depth].emplace(folder, v);
}

PathVersion PathResolver::in_tree(const RawOid& root) {
  int type = 0;
  if (!source_->read(root, buf_, type) || type != kTree) return PathVersion{};
  std::string data = std::move(buf_);
  PathVersion v = in_root(data);
  buf_ = std::move(data);
  return v;
}

PathVersion PathResolver::in_root(std::string_view root) {
  const auto& parts = *parts_;
  std::string_view tree = root;
  // the folders met on the way below the root that were not remembered yet; met[i] is the one
  // at depth i + 1
  RawOid met[64];
  size_t nmet = 0;
  PathVersion out;
  for (size_t depth = 0; depth < parts.size(); ++depth) {
    uint32_t mode = 0;
    RawOid id;
    const Found found = find_entry(tree, parts[depth], mode, id);
    if (found != Found::kYes) {
      // a tree that does not read as one is for libgit2 to refuse, as git does
      out = PathVersion{};
      if (found == Found::kNo) out.state = PathVersion::kAbsent;
      break;
    }
    if (depth + 1 == parts.size()) {
      out.state = PathVersion::kPresent;
      out.mode = mode;
      out.id = id;
      break;
    }
    if ((mode & 0170000) != kFolderMode) {
      out.state = PathVersion::kAbsent;
      break;
    }
    if (auto it = own_[depth + 1].find(id); it != own_[depth + 1].end()) {
      out = it->second;
      break;
    }
    if (auto kept = shared_->find(depth + 1, id)) {
      out = *kept;
      own_[depth + 1].emplace(id, out);
      break;
    }
    met[nmet++] = id;
    int type = 0;
    if (!source_->read(id, buf_, type) || type != kTree) {
      out = PathVersion{};  // unknown
      break;
    }
    tree = buf_;
  }
  // What a folder answered holds for every commit that holds the folder; an unknown answer is
  // not kept, so that a later read may still tell.
  if (out.state != PathVersion::kUnknown)
    for (size_t i = 0; i < nmet; ++i) {
      own_[i + 1].emplace(met[i], out);
      shared_->keep(i + 1, met[i], out);
    }
  return out;
}

std::optional<std::vector<std::string>> plain_path_parts(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == path.npos ? path.npos : slash - start);
    if (part.empty() || part.find('\0') != part.npos) return std::nullopt;
    parts.emplace_back(part);
    if (slash == path.npos) break;
    start = slash + 1;
  }
  if (parts.size() > 64) return std::nullopt;
  return parts;
}

RootTrees::RootTrees(std::vector<commit_files::GraphLayer> layers,
                     std::shared_ptr<const CommitIndex> index, const SharedObjects* source)
    : index_(std::move(index)), source_(source) {
  if (index_->from_commit_graph()) {
    layers_ = std::move(layers);
    for (const auto& l : layers_) {
      starts_.push_back(graph_total_);
      graph_total_ += l.count;
    }
  }
}

bool RootTrees::tree_of(uint32_t pos, RawOid& tree) const {
  const RawOid& id = index_->id(pos);
  if (pos < graph_total_) {
    size_t k = layers_.size() - 1;
    while (starts_[k] > pos) --k;
    const auto& l = layers_[k];
    const uint32_t i = pos - starts_[k];
    if (std::memcmp(l.oidl + size_t(i) * 20, id.b.data(), 20) == 0) {
      std::memcpy(tree.b.data(), l.cdat + size_t(i) * 36, 20);
      return true;
    }
  }
  std::string data;
  int type = 0;
  if (!source_->read(id, data, type) || type != kCommit) return false;
  return data.size() >= 46 && data.compare(0, 5, "tree ") == 0 && data[45] == '\n' &&
         commit_files::parse_hex_oid(std::string_view(data).substr(5, 40), tree);
}

}  // namespace sarovel::services::history
