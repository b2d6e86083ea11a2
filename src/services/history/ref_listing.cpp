#include "services/history/ref_listing.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

#include "platform/inotify_queue.h"

namespace sarovel::services {

namespace {

struct Loose {
  bool symbolic = false;
  RawOid target{};
  std::string symbolic_target;
};

struct PackedRef {
  RawOid id{};
  bool peel_known = false;
  bool has_peel = false;
  RawOid peeled{};
  bool operator==(const PackedRef& o) const {
    return id == o.id && peel_known == o.peel_known && has_peel == o.has_peel && peeled == o.peeled;
  }
};

struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const Stamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

struct RepoRefs {
  std::mutex mu;
  // Guarded by Watches::mu: what the events said since the last listing.
  std::set<std::string> dirty_files;
  std::set<std::string> dirty_dirs;  // with a trailing slash
  bool rebuild = true;
  // Guarded by mu.
  std::string common;  // the common directory, with a trailing slash
  bool config_checked = false;
  bool unusable = false;  // a configuration that libgit2 lists differently
  std::map<std::string, Loose> loose;
  std::map<std::string, int> dir_wds;  // "refs/.../" -> watch
  bool have_packed_stamp = false;
  Stamp packed_stamp;
  bool packed_racy = true;
  bool packed_ok = true;
  std::map<std::string, PackedRef> packed;
  std::shared_ptr<const RefList> list;
};

struct Watch {
  RepoRefs* repo;
  std::string dir;  // "refs/.../"
};

struct Watches {
  std::mutex mu;
  std::unique_ptr<platform::InotifyQueue> queue;
  bool failed = false;
  std::unordered_map<int, Watch> by_wd;
  std::unordered_map<std::string, std::unique_ptr<RepoRefs>> repos;

  // Under mu.
  bool ensure_queue() {
    if (queue) return true;
    if (failed) return false;
    queue = platform::InotifyQueue::create();
    failed = !queue;
    return !failed;
  }

  // Under mu: reads every queued notice and notes it on its repository.
  void drain() {
    queue->drain([this](const platform::FolderNotice& n) {
      if (n.overflow) {
        for (auto& [_, r] : repos) r->rebuild = true;
        return;
      }
      auto w = by_wd.find(n.watch);
      if (w == by_wd.end()) return;
      RepoRefs* repo = w->second.repo;
      const std::string& dir = w->second.dir;
      if (n.folder_gone) {
        if (dir == "refs/") repo->rebuild = true;
        else repo->dirty_dirs.insert(dir);
        if (n.watch_ended) by_wd.erase(w);
        return;
      }
      if (n.name.empty()) return;
      std::string full = dir + n.name;
      if (n.is_folder) repo->dirty_dirs.insert(full + "/");
      else if (!std::string_view(full).ends_with(".lock")) repo->dirty_files.insert(std::move(full));
    });
  }
};

Watches& watches() {
  static auto* w = new Watches();  // never destroyed: pool threads may list at exit
  return *w;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_hex_oid(std::string_view s, RawOid& out) {
  if (s.size() < 40) return false;
  for (size_t i = 0; i < 20; ++i) {
    int hi = hexval(s[2 * i]), lo = hexval(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.b[i] = static_cast<unsigned char>((hi << 4) | lo);
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// libgit2's reading of a loose reference file; false for a corrupt one (which its listing
// passes over).
bool parse_loose(std::string_view content, Loose& out) {
  if (content.starts_with("ref: ")) {
    while (!content.empty() && is_space(content.back())) content.remove_suffix(1);
    if (content.size() < 6) return false;
    out.symbolic = true;
    out.symbolic_target = std::string(content.substr(5));
    return true;
  }
  if (!parse_hex_oid(content, out.target)) return false;
  return content.size() == 40 || is_space(content[40]) || content[40] == '\0';
}

bool read_file(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;  // a directory among them
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return true;
}

// What the header line of packed-refs promises of its peel lines: "fully-peeled", a peel line
// after every reference whose target is a tag object; "peeled", the same for refs/tags/ only.
struct PeelTraits {
  bool fully = false;
  bool tags = false;
};

PeelTraits peel_traits(std::string_view header) {
  constexpr std::string_view kLead = "# pack-refs with:";
  PeelTraits t;
  if (!header.starts_with(kLead)) return t;
  // Words between spaces, as git reads them; a header longer than any git writes is not read.
  std::string_view words = header.substr(kLead.size());
  if (words.size() > 1024) return t;
  std::string padded = " " + std::string(words) + " ";
  for (char& c : padded)
    if (c == '\r' || c == '\t') c = ' ';
  t.fully = padded.find(" fully-peeled ") != std::string::npos;
  t.tags = t.fully || padded.find(" peeled ") != std::string::npos;
  return t;
}

// packed-refs files larger than this are not read here (a million references take ~100 MB).
constexpr uint64_t kMaxPackedRefs = 512ull << 20;

// A reference name longer than this is listed but never trusted for its peel.
constexpr size_t kMaxPeelName = 4096;

bool is_hex_digit(char c) { return hexval(c) >= 0; }

// libgit2's parse of packed-refs; false where it reports the file corrupt. Besides the listing,
// notes each reference's peel when the header promises complete peel lines and the reference's
// lines are exactly what git writes (a 40-digit id, one space, a name, and for a tag object
// "^" and 40 lowercase-or-uppercase digits alone on the next line): anything else leaves the
// peel unknown, to be found by reading the objects.
bool parse_packed(std::string_view data, std::map<std::string, PackedRef>& out) {
  size_t pos = 0;
  auto line_end = [&](size_t from) { return data.find('\n', from); };
  PeelTraits traits;
  bool first = true;
  while (pos < data.size() && data[pos] == '#') {
    size_t eol = line_end(pos);
    if (eol == std::string_view::npos) return false;
    if (first) traits = peel_traits(data.substr(pos, eol - pos));
    first = false;
    pos = eol + 1;
  }
  while (pos < data.size()) {
    PackedRef ref;
    if (!parse_hex_oid(data.substr(pos), ref.id)) return false;
    pos += 40;
    if (pos >= data.size() || data[pos++] != ' ') return false;
    size_t eol = line_end(pos);
    if (eol == std::string_view::npos) return false;
    std::string_view name = data.substr(pos, eol - pos);
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    bool promised = traits.fully || (traits.tags && name.starts_with("refs/tags/"));
    ref.peel_known = promised && !name.empty() && name.size() <= kMaxPeelName &&
                     name.find('\0') == std::string_view::npos;
    pos = eol + 1;
    if (pos < data.size() && data[pos] == '^') {
      if (!parse_hex_oid(data.substr(pos + 1), ref.peeled)) return false;
      pos += 41;
      // Only "^<40 digits>" then the line's end is a peel line to trust.
      bool clean = pos == data.size() || data[pos] == '\n' ||
                   (data[pos] == '\r' && pos + 1 < data.size() && data[pos + 1] == '\n');
      if (pos < data.size() && is_hex_digit(data[pos])) clean = false;  // a longer id
      ref.has_peel = true;
      // A tag object cannot peel to itself: such a line is no peel to go by.
      if (!clean || ref.peeled == ref.id) ref.peel_known = false;
      if (pos < data.size()) {
        size_t e = line_end(pos);
        if (e == std::string_view::npos) return false;
        pos = e + 1;
      }
    }
    if (!ref.peel_known) {
      ref.has_peel = false;
      ref.peeled = RawOid{};
    }
    out[std::string(name)] = ref;
  }
  return true;
}

Stamp stamp_of(const struct stat& st) {
  Stamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

class Updater {
 public:
  Updater(RepoRefs& r, Watches& w) : r_(r), w_(w) {}

  // Reads one loose reference; one that cannot be read or parsed is left out, as libgit2's
  // listing leaves it out.
  void read_ref(const std::string& name) {
    std::string content;
    Loose l;
    if (read_file(r_.common + name, content) && parse_loose(content, l)) {
      auto it = r_.loose.find(name);
      if (it == r_.loose.end() || it->second.symbolic != l.symbolic || it->second.target != l.target ||
          it->second.symbolic_target != l.symbolic_target) {
        r_.loose[name] = std::move(l);
        changed_ = true;
      }
    } else if (r_.loose.erase(name)) {
      changed_ = true;
    }
  }

  // Watches and reads a directory and everything under it; forgets what is gone. The watch
  // comes first, so that a change during the read is an event for the next listing.
  bool scan_dir(const std::string& dir) {
    std::string path = r_.common + dir;
    int wd = w_.queue->watch_folder(path);
    if (wd < 0 && wd != -ENOENT && wd != -ENOTDIR) {
      failed_ = true;  // out of watches, most likely
      return false;
    }
    if (wd >= 0) {
      std::lock_guard lock(w_.mu);
      auto [slot, added] = w_.by_wd.try_emplace(wd, Watch{&r_, dir});
      if (!added && slot->second.repo != &r_) {
        failed_ = true;  // a directory of another repository: not a layout kept up with here
        return false;
      }
      if (!added && slot->second.dir != dir) {
        // the directory was moved here: its watch now speaks for the new name
        r_.dir_wds.erase(slot->second.dir);
        slot->second.dir = dir;
      }
      r_.dir_wds[dir] = wd;
    }
    std::set<std::string> seen_files, seen_dirs;
    DIR* d = wd >= 0 ? ::opendir(path.c_str()) : nullptr;
    if (d) {
      while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
          struct stat st;
          if (::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          is_dir = S_ISDIR(st.st_mode);
        }
        if (is_dir) seen_dirs.insert(dir + std::string(n) + "/");
        else if (!n.ends_with(".lock")) seen_files.insert(dir + std::string(n));
      }
      ::closedir(d);
    }
    forget_under(dir, seen_files, seen_dirs, d != nullptr);
    for (const auto& f : seen_files) read_ref(f);
    for (const auto& sub : seen_dirs)
      if (!scan_dir(sub)) return false;
    return !failed_;
  }

  bool changed() const { return changed_; }
  bool failed() const { return failed_; }
  void mark_changed() { changed_ = true; }

 private:
  // Drops the references and watches under `dir` that the scan did not see (all of them when
  // the directory is gone).
  void forget_under(const std::string& dir, const std::set<std::string>& files, const std::set<std::string>& dirs,
                    bool exists) {
    for (auto it = r_.loose.lower_bound(dir); it != r_.loose.end() && it->first.starts_with(dir);) {
      std::string_view rest = std::string_view(it->first).substr(dir.size());
      size_t slash = rest.find('/');
      bool keep = exists && (slash == std::string_view::npos
                                 ? files.count(it->first) > 0
                                 : dirs.count(dir + std::string(rest.substr(0, slash + 1))) > 0);
      if (keep) {
        ++it;
      } else {
        it = r_.loose.erase(it);
        changed_ = true;
      }
    }
    for (auto it = r_.dir_wds.lower_bound(dir); it != r_.dir_wds.end() && it->first.starts_with(dir);) {
      bool self = it->first == dir;
      std::string_view rest = std::string_view(it->first).substr(dir.size());
      bool keep = exists && (self || dirs.count(dir + std::string(rest.substr(0, rest.find('/') + 1))) > 0);
      if (keep) {
        ++it;
      } else {
        drop_watch(it->first, it->second);
        it = r_.dir_wds.erase(it);
      }
    }
  }

  // Only a watch that still speaks for `dir`: a moved directory's watch serves its new name.
  void drop_watch(const std::string& dir, int wd) {
    std::lock_guard lock(w_.mu);
    auto f = w_.by_wd.find(wd);
    if (f == w_.by_wd.end() || f->second.repo != &r_ || f->second.dir != dir) return;
    w_.queue->unwatch(wd);
    w_.by_wd.erase(f);
  }

  RepoRefs& r_;
  Watches& w_;
  bool changed_ = false;
  bool failed_ = false;
};

void drop_all_watches(RepoRefs& r, Watches& w) {
  std::lock_guard lock(w.mu);
  for (const auto& [_, wd] : r.dir_wds) {
    w.queue->unwatch(wd);
    if (auto f = w.by_wd.find(wd); f != w.by_wd.end() && f->second.repo == &r) w.by_wd.erase(f);
  }
  r.dir_wds.clear();
}

// Re-reads packed-refs when it changed, or when it changed too recently for its stamp to
// tell a later change within the same clock tick.
void refresh_packed(RepoRefs& r, bool& changed) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::string path = r.common + "packed-refs";
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists) {
    if (r.have_packed_stamp || !r.packed.empty() || !r.packed_ok) changed = true;
    r.have_packed_stamp = false;
    r.packed.clear();
    r.packed_ok = true;
    return;
  }
  Stamp s = stamp_of(st);
  if (r.have_packed_stamp && s == r.packed_stamp && !r.packed_racy) return;
  std::string data;
  std::map<std::string, PackedRef> parsed;
  // A file past any real repository's size is left to libgit2 rather than held here.
  bool ok = st.st_size >= 0 && uint64_t(st.st_size) <= kMaxPackedRefs && read_file(path, data) &&
            parse_packed(data, parsed);
  r.packed_racy = s.ctime.tv_sec + 2 >= now.tv_sec;
  r.have_packed_stamp = true;
  r.packed_stamp = s;
  if (ok != r.packed_ok || parsed != r.packed) changed = true;
  r.packed_ok = ok;
  r.packed = std::move(parsed);
}

std::shared_ptr<const RefList> make_list(const RepoRefs& r) {
  auto list = std::make_shared<RefList>();
  list->reserve(r.loose.size() + r.packed.size());
  for (const auto& [name, l] : r.loose) {
    ListedRef ref;
    ref.name = name;
    ref.symbolic = l.symbolic;
    ref.target = l.target;
    ref.symbolic_target = l.symbolic_target;
    list->push_back(std::move(ref));
  }
  for (const auto& [name, p] : r.packed) {
    if (r.loose.count(name)) continue;
    ListedRef ref;
    ref.name = name;
    ref.target = p.id;
    ref.peel_known = p.peel_known;
    ref.has_peel = p.has_peel;
    ref.peeled = p.peeled;
    list->push_back(std::move(ref));
  }
  return list;
}

bool config_lists_alike(git_repository* repo) {
  git_config* cfg = nullptr;
  if (git_repository_config_snapshot(&cfg, repo) < 0) {
    git_error_clear();
    return false;
  }
  bool alike = true;
  for (const char* key : {"core.ignorecase", "core.precomposeunicode"}) {
    int v = 0;
    if (git_config_get_bool(&v, cfg, key) == 0 && v) alike = false;
    git_error_clear();
  }
  git_config_free(cfg);
  return alike;
}

}  // namespace

std::shared_ptr<const RefList> watched_refs(git_repository* repo) {
  if (git_repository_is_worktree(repo) == 1) return nullptr;
  const char* common_c = git_repository_commondir(repo);
  const char* gitdir_c = git_repository_path(repo);
  if (!common_c || !gitdir_c || std::strcmp(common_c, gitdir_c) != 0) return nullptr;
  std::string common = common_c;
  if (common.empty()) return nullptr;
  if (common.back() != '/') common.push_back('/');

  Watches& w = watches();
  RepoRefs* r = nullptr;
  {
    std::lock_guard lock(w.mu);
    if (!w.ensure_queue()) return nullptr;
    auto& slot = w.repos[common];
    if (!slot) {
      slot = std::make_unique<RepoRefs>();
      slot->common = common;
    }
    r = slot.get();
  }

  std::lock_guard repo_lock(r->mu);
  if (!r->config_checked) {
    r->unusable = !config_lists_alike(repo);
    r->config_checked = true;
  }
  if (r->unusable) return nullptr;

  std::set<std::string> files, dirs;
  bool rebuild;
  {
    std::lock_guard lock(w.mu);
    w.drain();
    rebuild = r->rebuild;
    r->rebuild = false;
    files.swap(r->dirty_files);
    dirs.swap(r->dirty_dirs);
  }

  Updater up(*r, w);
  if (rebuild) {
    drop_all_watches(*r, w);
    r->loose.clear();
    r->list.reset();
    up.mark_changed();
    up.scan_dir("refs/");
  } else {
    // A rescanned directory covers the files and directories below it.
    std::string covered;
    for (const auto& d : dirs) {
      if (!covered.empty() && d.starts_with(covered)) continue;
      if (!up.scan_dir(d)) break;
      covered = d;
    }
    for (const auto& f : files) {
      if (up.failed()) break;
      bool under = false;
      for (const auto& d : dirs)
        if (f.starts_with(d)) {
          under = true;
          break;
        }
      if (!under) up.read_ref(f);
    }
  }
  if (up.failed() || !r->dir_wds.count("refs/")) {
    // Start over next time: the watches cannot be trusted to have seen everything.
    drop_all_watches(*r, w);
    r->loose.clear();
    r->list.reset();
    std::lock_guard lock(w.mu);
    r->rebuild = true;
    return nullptr;
  }
  bool changed = up.changed();
  refresh_packed(*r, changed);
  if (!r->packed_ok) return nullptr;  // libgit2 reports the corrupt file
  if (changed || !r->list) r->list = make_list(*r);
  return r->list;
}

void forget_watched_refs() {
  Watches& w = watches();
  std::lock_guard lock(w.mu);
  for (auto& [_, r] : w.repos) r->rebuild = true;
}

}  // namespace sarovel::services
