#include "platform/inotify_watcher.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "ipc/errors.h"

namespace sarovel::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                           IN_DONT_FOLLOW;
constexpr int kMaxWaitIntervals = 4;

bool is_dir_entry(const std::string& path, unsigned char type) {
  if (type == DT_DIR) return true;
  if (type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    if (k >= s.size()) return false;
    auto b = static_cast<unsigned char>(s[k]);
    return b >= lo && b <= hi;
  };
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    if (b < 0x80)
      len = 1;
    else if (b >= 0xC2 && b <= 0xDF)
      len = cont(i + 1) ? 2 : 0;
    else if (b >= 0xE0 && b <= 0xEF) {
      unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
      len = cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
    } else if (b >= 0xF0 && b <= 0xF4) {
      unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
      len = cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

struct InotifyWatcher::Impl {
  struct Pending {
    Clock::time_point first;
    Clock::time_point last;
  };

  std::chrono::milliseconds interval;
  WatchHandler handler;
  int fd = -1;
  int wake = -1;
  std::thread thread;

  std::mutex mu;  // guards the two maps of watches
  std::unordered_map<int, std::string> folders;
  std::map<std::string, int> by_folder;

  // Only the watcher's thread touches these.
  std::map<std::string, Pending> pending;
  Clock::time_point last_notice{};
  std::optional<Clock::time_point> last_batch;

  ~Impl() {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
  }

  void note(const std::string& path, Clock::time_point now) {
    auto [it, inserted] = pending.try_emplace(path, Pending{now, now});
    if (!inserted) it->second.last = now;
    last_notice = now;
  }

  // Watches `root` and the folders below it. With `report`, everything found is noted as
  // changed: it was created before the watch could see it.
  Status add_tree(const std::string& root, bool report, Clock::time_point now) {
    std::vector<std::string> stack{root};
    bool first = true;
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      int wd = ::inotify_add_watch(fd, dir.c_str(), kMask);
      if (wd < 0) {
        int e = errno;
        if (first) return err(io_error_text(e));
        continue;
      }
      first = false;
      {
        std::lock_guard lock(mu);
        auto old = folders.find(wd);
        if (old != folders.end()) by_folder.erase(old->second);
        folders[wd] = dir;
        by_folder[dir] = wd;
      }
      DIR* d = ::opendir(dir.c_str());
      if (d == nullptr) continue;
      while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + std::string(name);
        if (report) note(path, now);
        if (is_dir_entry(path, e->d_type)) stack.push_back(std::move(path));
      }
      ::closedir(d);
    }
    return {};
  }

  // A folder moved away: its watches (and those below it) would report under a stale name.
  void forget_tree(const std::string& dir) {
    std::lock_guard lock(mu);
    std::string prefix = dir + "/";
    for (auto it = by_folder.lower_bound(dir); it != by_folder.end();) {
      if (it->first != dir && it->first.compare(0, prefix.size(), prefix) != 0) break;
      ::inotify_rm_watch(fd, it->second);
      folders.erase(it->second);
      it = by_folder.erase(it);
    }
  }

  void read_events() {
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;  // EAGAIN: drained
      auto now = Clock::now();
      for (char* p = buffer; p < buffer + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) {
          // Notices were lost: say that something under the root changed.
          std::string root;
          {
            std::lock_guard lock(mu);
            if (!by_folder.empty()) root = by_folder.begin()->first;
          }
          if (!root.empty()) note(root + "/", now);
          handler(Result<std::vector<WatchEntry>>(err("inotify event queue overflowed")));
          continue;
        }
        std::string dir;
        {
          std::lock_guard lock(mu);
          auto it = folders.find(ev->wd);
          if (it == folders.end()) continue;
          dir = it->second;
          if (ev->mask & IN_IGNORED) {
            by_folder.erase(dir);
            folders.erase(it);
            continue;
          }
        }
        std::string name = ev->len > 0 ? std::string(ev->name) : std::string();
        std::string path = name.empty() ? dir : dir + "/" + name;
        note(path, now);
        if (ev->mask & IN_ISDIR) {
          if (ev->mask & IN_MOVED_FROM) forget_tree(path);
          if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
            auto ignored = add_tree(path, /*report=*/true, now);
            (void)ignored;
          }
        }
      }
    }
  }

  void deliver(Clock::time_point now) {
    // Each batch costs the handler a round of work (the page reloads what changed), so batches
    // are at least an interval apart. What falls due meanwhile stays pending for the next one,
    // which keeps the last changes of a long burst from being dropped.
    if (last_batch && now - *last_batch < interval) return;
    std::vector<WatchEntry> batch;
    bool quiet = now - last_notice >= interval;
    for (auto it = pending.begin(); it != pending.end();) {
      auto& p = it->second;
      if (now - p.last >= interval) {
        if (quiet || now - p.first >= interval * kMaxWaitIntervals) {
          batch.push_back({lossy_utf8(it->first), WatchEntry::Kind::Settled});
          it = pending.erase(it);
          continue;
        }
      } else if (now - p.first >= interval) {
        batch.push_back({lossy_utf8(it->first), WatchEntry::Kind::Continuing});
        p.first = now;
      }
      ++it;
    }
    if (batch.empty()) return;
    last_batch = now;
    handler(Result<std::vector<WatchEntry>>(std::move(batch)));
  }

  void run() {
    auto tick = std::max<std::chrono::milliseconds>(interval / 4, std::chrono::milliseconds(10));
    while (true) {
      int timeout = pending.empty() ? -1 : static_cast<int>(tick.count());
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno != EINTR) {
        handler(Result<std::vector<WatchEntry>>(err(io_error_text(errno))));
        return;
      }
      if (n > 0 && (fds[1].revents & POLLIN)) return;
      if (n > 0 && (fds[0].revents & POLLIN)) read_events();
      deliver(Clock::now());
    }
  }
};

Result<std::unique_ptr<InotifyWatcher>> InotifyWatcher::create(std::chrono::milliseconds interval,
                                                               WatchHandler handler) {
  auto impl = std::make_shared<Impl>();
  impl->interval = interval;
  impl->handler = std::move(handler);
  impl->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->fd < 0) return err(io_error_text(errno));
  impl->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->wake < 0) return err(io_error_text(errno));
  try {
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return err(e.what());
  }
  return std::unique_ptr<InotifyWatcher>(new InotifyWatcher(std::move(impl)));
}

InotifyWatcher::~InotifyWatcher() {
  uint64_t one = 1;
  ssize_t ignored = ::write(impl_->wake, &one, sizeof one);
  (void)ignored;
  if (impl_->thread.joinable()) impl_->thread.join();
}

Status InotifyWatcher::watch_recursive(const std::string& root) {
  std::string dir = root;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return err(io_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return err(io_error_text(ENOTDIR));
  return impl_->add_tree(dir, /*report=*/false, Clock::now());
}

}  // namespace sarovel::platform
