#include "services/history/tree_numstat.h"

#include <git2/sys/errors.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <thread>
#include <utility>

#include "services/history/pack_reader.h"
#include "services/history/tree_entries.h"
#include "services/history/worker_threads.h"

namespace sarovel::services::history {

namespace {

constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTreeType = 0040000;
constexpr uint32_t kLinkType = 0160000;  // a submodule's commit
// Both look for a NUL in this many first bytes.
constexpr std::size_t kBinaryProbe = 8000;

bool is_tree(uint32_t mode) { return (mode & kTypeMask) == kTreeType; }

// git's order of tree entries: a subtree sorts as if its name ended in "/".
int entry_order(std::string_view a, bool a_tree, std::string_view b, bool b_tree) {
  const std::size_t n = std::min(a.size(), b.size());
  if (int c = std::memcmp(a.data(), b.data(), n); c != 0) return c;
  const unsigned char ca = a.size() > n ? static_cast<unsigned char>(a[n]) : (a_tree ? '/' : 0);
  const unsigned char cb = b.size() > n ? static_cast<unsigned char>(b[n]) : (b_tree ? '/' : 0);
  return int(ca) - int(cb);
}

bool binary(std::string_view d) {
  // an empty side may have no bytes at all to point at
  return !d.empty() && std::memchr(d.data(), 0, std::min(d.size(), kBinaryProbe)) != nullptr;
}

uint64_t line_count(std::string_view d) {
  uint64_t n = static_cast<uint64_t>(std::count(d.begin(), d.end(), '\n'));
  if (!d.empty() && d.back() != '\n') ++n;
  return n;
}

int count_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line,
               void* payload) {
  auto* c = static_cast<FileLines*>(payload);
  if (line->origin == GIT_DIFF_LINE_ADDITION) ++c->added;
  if (line->origin == GIT_DIFF_LINE_DELETION) ++c->removed;
  return 0;
}

void hex_of(const RawOid& id, char* out) {
  static const char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 20; ++i) {
    out[2 * i] = digits[id.b[i] >> 4];
    out[2 * i + 1] = digits[id.b[i] & 15];
  }
}

}  // namespace

ThreadObjects::ThreadObjects(std::shared_ptr<const PackSet> packs, std::string repo_path)
    : packs_(std::move(packs)), path_(std::move(repo_path)) {}

ThreadObjects::~ThreadObjects() { renew(); }

void ThreadObjects::renew() {
  git_odb_free(odb_);
  odb_ = nullptr;
  git_repository_free(repo_);
  repo_ = nullptr;
}

git_repository* ThreadObjects::handle() {
  if (repo_ || failed_) return repo_;
  if (git_repository_open_ext(&repo_, path_.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    repo_ = nullptr;
    failed_ = true;
    git_error_clear();
    return nullptr;
  }
  if (packs_) PackSet::attach(packs_, repo_);
  return repo_;
}

bool ThreadObjects::read(const unsigned char* id, std::string& out, int& type, bool keep) {
  RawOid raw;
  std::memcpy(raw.b.data(), id, 20);
  if (packs_ && (keep ? packs_->read_kept(raw, out, type) : packs_->read(raw, out, type)))
    return true;
  // loose objects, alternates and whatever else the maps do not answer; the object database
  // keeps what it read in its cache, which a fresh handle now and then lets go
  constexpr std::size_t kRenewAfter = 4096;
  if (++odb_reads_ % kRenewAfter == 0) renew();
  if (!odb()) return false;
  git_oid oid;
  std::memset(&oid, 0, sizeof(oid));
  std::memcpy(oid.id, id, 20);
  git_odb_object* obj = nullptr;
  if (git_odb_read(&obj, odb_, &oid) < 0) {
    git_error_clear();
    return false;
  }
  out.assign(static_cast<const char*>(git_odb_object_data(obj)), git_odb_object_size(obj));
  type = static_cast<int>(git_odb_object_type(obj));
  git_odb_object_free(obj);
  return true;
}

git_odb* ThreadObjects::odb() {
  if (!odb_) {
    git_repository* r = handle();
    if (!r || git_repository_odb(&odb_, r) < 0) {
      odb_ = nullptr;
      git_error_clear();
    }
  }
  return odb_;
}

bool ThreadObjects::header(const unsigned char* id, uint64_t& size, int& type) {
  RawOid raw;
  std::memcpy(raw.b.data(), id, 20);
  if (packs_ && packs_->header(raw, size, type)) return true;
  if (!odb()) return false;
  git_oid oid;
  std::memset(&oid, 0, sizeof(oid));
  std::memcpy(oid.id, id, 20);
  std::size_t len = 0;
  git_object_t t = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&len, &t, odb_, &oid) < 0) {
    git_error_clear();
    return false;
  }
  size = len;
  type = static_cast<int>(t);
  return true;
}

bool TreeNumstat::load(const unsigned char* id, std::size_t depth, int side) {
  Level& level = *levels_[depth];
  std::string& data = level.data[side];
  std::vector<Entry>& entries = level.entries[side];
  entries.clear();
  int type = 0;
  if (!objects_.read(id, data, type, true) || type != GIT_OBJECT_TREE) return false;
  // in git's order
  const char* p = data.data();
  const char* end = p + data.size();
  TreeEntryView e;
  while (p < end) {
    if (!next_tree_entry(p, end, e)) return false;
    entries.push_back({e.mode, e.name, e.id});
  }
  return true;
}

bool TreeNumstat::changed_files(const unsigned char* old_tree, const unsigned char* new_tree,
                                std::vector<FilePair>& out) {
  prefix_.clear();
  return walk(old_tree, new_tree, 0, out);
}

bool TreeNumstat::walk(const unsigned char* old_tree, const unsigned char* new_tree,
                       std::size_t depth, std::vector<FilePair>& out) {
  if (old_tree && new_tree && std::memcmp(old_tree, new_tree, 20) == 0) return true;
  if (depth >= 4096) return false;
  while (levels_.size() <= depth) levels_.push_back(std::make_unique<Level>());
  if (old_tree && !load(old_tree, depth, 0)) return false;
  if (new_tree && !load(new_tree, depth, 1)) return false;
  Level& level = *levels_[depth];
  static const std::vector<Entry> none;
  const std::vector<Entry>& a = old_tree ? level.entries[0] : none;
  const std::vector<Entry>& b = new_tree ? level.entries[1] : none;
  const std::size_t base = prefix_.size();
  auto emit = [&](const Entry* o, const Entry* n) {
    FilePair f;
    f.path.reserve(base + (o ? o->name : n->name).size());
    f.path.append(prefix_).append(o ? o->name : n->name);
    if (o) {
      f.old_mode = o->mode;
      std::memcpy(f.old_id.b.data(), o->id, 20);
    }
    if (n) {
      f.new_mode = n->mode;
      std::memcpy(f.new_id.b.data(), n->id, 20);
    }
    out.push_back(std::move(f));
  };
  // A subtree on one side only: every file below it added or removed.
  auto one_side = [&](const Entry& e, bool old_side) {
    if (!is_tree(e.mode)) {
      old_side ? emit(&e, nullptr) : emit(nullptr, &e);
      return true;
    }
    prefix_.append(e.name).push_back('/');
    bool ok = walk(old_side ? e.id : nullptr, old_side ? nullptr : e.id, depth + 1, out);
    prefix_.resize(base);
    return ok;
  };
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    int c = i == a.size() ? 1
            : j == b.size()
                ? -1
                : entry_order(a[i].name, is_tree(a[i].mode), b[j].name, is_tree(b[j].mode));
    if (c < 0) {
      if (!one_side(a[i++], true)) return false;
      continue;
    }
    if (c > 0) {
      if (!one_side(b[j++], false)) return false;
      continue;
    }
    const Entry& o = a[i++];
    const Entry& n = b[j++];
    if (is_tree(o.mode)) {
      if (std::memcmp(o.id, n.id, 20) == 0) continue;
      prefix_.append(o.name).push_back('/');
      // the entries of this level stay where they are while the level below is read
      bool ok = walk(o.id, n.id, depth + 1, out);
      prefix_.resize(base);
      if (!ok) return false;
      continue;
    }
    // another kind of entry under the same name (file, link, submodule) is one change whose
    // lines are those of the two contents' diff, as git's numstat counts it (a file and a
    // link of one text change no lines)
    if (o.mode == n.mode && std::memcmp(o.id, n.id, 20) == 0) continue;
    emit(&o, &n);
  }
  return true;
}

bool TreeNumstat::content(uint32_t mode, const RawOid& id, std::string& buf,
                          std::string_view& out) {
  if ((mode & kTypeMask) == kLinkType) {
    // what both git and libgit2 compare for a submodule
    buf.assign("Subproject commit ");
    char hex[40];
    hex_of(id, hex);
    buf.append(hex, 40).push_back('\n');
    out = buf;
    return true;
  }
  int type = 0;
  if (!objects_.read(id.b.data(), buf, type) || type != GIT_OBJECT_BLOB) return false;
  out = buf;
  return true;
}

TextRule text_rule_of(git_repository* repo, const std::string& path,
                      std::unordered_map<std::string, TextRule>* drivers) {
  const char* value = nullptr;
  if (git_attr_get(&value, repo, 0, path.c_str(), "diff") < 0) {
    git_error_clear();
    return TextRule::Unknown;
  }
  switch (git_attr_value(value)) {
    case GIT_ATTR_VALUE_FALSE:
      return TextRule::Binary;
    case GIT_ATTR_VALUE_TRUE:
      return TextRule::Text;
    case GIT_ATTR_VALUE_STRING:
      break;
    default:
      return TextRule::Content;
  }
  // A driver changes the hunks' headers, the words and what a patch shows, not the lines its
  // numstat counts: only its `binary` setting ("auto": the content decides) is heard there.
  const std::string name = value;
  if (drivers)
    if (auto it = drivers->find(name); it != drivers->end()) return it->second;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    git_error_clear();
    return TextRule::Unknown;
  }
  git_buf setting = GIT_BUF_INIT;
  const int found = git_config_get_string_buf(&setting, raw, ("diff." + name + ".binary").c_str());
  TextRule rule = TextRule::Content;
  if (found == GIT_ENOTFOUND) {
    rule = TextRule::Content;
  } else if (found < 0) {
    rule = TextRule::Unknown;
  } else {
    std::string v(setting.ptr, setting.size);
    int on = 0;
    bool is_auto = v.size() == 4;
    for (std::size_t i = 0; is_auto && i < 4; ++i)
      is_auto = static_cast<char>(std::tolower(static_cast<unsigned char>(v[i]))) == "auto"[i];
    if (is_auto)
      rule = TextRule::Content;
    else if (git_config_parse_bool(&on, v.c_str()) == 0)
      rule = on ? TextRule::Binary : TextRule::Text;
    else
      rule = TextRule::Unknown;  // git refuses to run on such a setting
  }
  git_buf_dispose(&setting);
  git_config_free(raw);
  git_error_clear();
  if (drivers && rule != TextRule::Unknown) drivers->emplace(name, rule);
  return rule;
}

bool looks_binary(std::string_view d) { return binary(d); }

bool count_text_lines(std::string_view a, std::string_view b, FileLines& out) {
  out = {};
  if (a.empty() || b.empty()) {
    out.added = line_count(b);
    out.removed = line_count(a);
    return true;
  }
  // Lines equal at both ends are left alone by xdiff too; when what remains on one side is
  // nothing, or one line on each, there is only one answer. Found from the bytes: the equal
  // lines at the start end at the last line feed before the first difference, those at the
  // end start where the equal bytes at the end start a line in both texts.
  const std::size_t shorter = std::min(a.size(), b.size());
  std::size_t m = 0;
  while (m + 8 <= shorter) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + m, 8);
    std::memcpy(&y, b.data() + m, 8);
    if (x != y) break;
    m += 8;
  }
  while (m < shorter && a[m] == b[m]) ++m;
  std::size_t head = m;  // bytes of the equal lines at the start
  while (head > 0 && a[head - 1] != '\n') --head;
  // equal bytes at the end, within what the start left
  const std::size_t room = shorter - head;
  std::size_t s = 0;
  while (s + 8 <= room) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + a.size() - s - 8, 8);
    std::memcpy(&y, b.data() + b.size() - s - 8, 8);
    if (x != y) break;
    s += 8;
  }
  while (s < room && a[a.size() - s - 1] == b[b.size() - s - 1]) ++s;
  // the first place in those bytes where a line starts in both texts
  const std::size_t pa = a.size() - s, pb = b.size() - s;
  std::size_t start = 0;
  const bool both_start = (pa == head || a[pa - 1] == '\n') && (pb == head || b[pb - 1] == '\n');
  if (!both_start) {
    const void* nl = s ? std::memchr(a.data() + pa, '\n', s) : nullptr;
    start = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - (a.data() + pa)) + 1 : s;
  }
  // what is left between them, on each side
  const std::string_view ma = a.substr(head, pa + start - head);
  const std::string_view mb = b.substr(head, pb + start - head);
  const uint64_t ra = line_count(ma), rb = line_count(mb);
  if (ra == 0 || rb == 0 || (ra == 1 && rb == 1)) {
    out.added = rb;
    out.removed = ra;
    return true;
  }
  // The whole texts go to xdiff, which weighs each line by how often it occurs in all of its
  // file: a diff of only the middle could come out otherwise. No paths: libgit2 looks up no
  // attributes, and neither side is binary by now.
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.context_lines = 0;
  opts.interhunk_lines = 0;
  opts.flags |= GIT_DIFF_FORCE_TEXT;
  if (git_diff_buffers(a.data(), a.size(), nullptr, b.data(), b.size(), nullptr, &opts, nullptr,
                       nullptr, nullptr, count_line, &out) < 0) {
    git_error_clear();
    out = {};
    return false;
  }
  return true;
}

TextRule TreeNumstat::rule_of(const std::string& path) {
  if (!attributes_) return TextRule::Content;
  if (auto it = rules_.find(path); it != rules_.end()) return it->second;
  git_repository* r = objects_.handle();
  if (!r) return TextRule::Unknown;
  const TextRule rule = text_rule_of(r, path, &driver_rules_);
  if (rule != TextRule::Unknown) rules_.emplace(path, rule);
  return rule;
}

bool TreeNumstat::lines(const FilePair& f, FileLines& out) {
  out = {};
  // only the mode changed: nothing to compare
  if (f.old_mode && f.new_mode && f.old_id == f.new_id) return true;
  const TextRule path_rule = rule_of(f.path);
  if (path_rule == TextRule::Unknown) return false;
  // each side as git judges it: by the path's driver when it is a regular file
  const TextRule old_rule = f.old_mode ? side_rule(path_rule, f.old_mode) : TextRule::Content;
  const TextRule new_rule = f.new_mode ? side_rule(path_rule, f.new_mode) : TextRule::Content;
  if (old_rule == TextRule::Binary || new_rule == TextRule::Binary) return true;
  // a side past the big-file size is binary by its header alone, never inflated (unless its
  // driver says it is text)
  auto big = [&](uint32_t mode, const RawOid& id, TextRule rule, bool& out_big) {
    if (!mode || rule == TextRule::Text || (mode & kTypeMask) == kLinkType) return true;
    uint64_t size = 0;
    int type = 0;
    if (!objects_.header(id.b.data(), size, type) || type != GIT_OBJECT_BLOB) return false;
    out_big = out_big || size > big_file_;
    return true;
  };
  bool past = false;
  if (!big(f.old_mode, f.old_id, old_rule, past) || !big(f.new_mode, f.new_id, new_rule, past))
    return false;
  if (past) return true;
  std::string_view a, b;
  if (f.old_mode && !content(f.old_mode, f.old_id, old_buf_, a)) return false;
  if (f.new_mode && !content(f.new_mode, f.new_id, new_buf_, b)) return false;
  if ((old_rule == TextRule::Content && binary(a)) || (new_rule == TextRule::Content && binary(b)))
    return true;
  return count_text_lines(a, b, out);
}

bool count_lines(TreeNumstat& here, const std::vector<FilePair>& files,
                 std::vector<FileLines>& out) {
  out.assign(files.size(), FileLines{});
  constexpr std::size_t kManyFiles = 2048;
  constexpr std::size_t kBlock = 256;
  const unsigned hw = std::thread::hardware_concurrency();
  const std::size_t workers = std::min<std::size_t>({hw ? hw : 1, 8, files.size() / kBlock});
  if (files.size() < kManyFiles || workers < 2) {
    for (std::size_t i = 0; i < files.size(); ++i)
      if (!here.lines(files[i], out[i])) return false;
    return true;
  }
  // A commit of thousands of files: its files shared out over threads of their own.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto run = [&](TreeNumstat& counter) {
    for (;;) {
      std::size_t start = next.fetch_add(kBlock);
      if (start >= files.size() || failed.load(std::memory_order_relaxed)) return;
      std::size_t end = std::min(files.size(), start + kBlock);
      for (std::size_t i = start; i < end; ++i)
        if (!counter.lines(files[i], out[i])) {
          failed = true;
          return;
        }
    }
  };
  const bool ran = run_workers(workers, [&](std::size_t w) {
    if (w == 0) return run(here);
    ThreadObjects objects(here.objects().packs(), here.objects().repo_path());
    TreeNumstat counter(objects, here.attributes(), here.big_file());
    run(counter);
    git_error_clear();
  });
  return ran && !failed;
}

}  // namespace sarovel::services::history
