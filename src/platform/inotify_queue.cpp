#include "platform/inotify_queue.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace sarovel::platform {

namespace {

constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

}  // namespace

std::unique_ptr<InotifyQueue> InotifyQueue::create() {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<InotifyQueue>(new InotifyQueue(fd));
}

InotifyQueue::~InotifyQueue() { ::close(fd_); }

int InotifyQueue::watch_folder(const std::string& path) {
  int wd = inotify_add_watch(fd_, path.c_str(), kFolderMask);
  return wd >= 0 ? wd : -errno;
}

void InotifyQueue::unwatch(int watch) { inotify_rm_watch(fd_, watch); }

void InotifyQueue::drain(const std::function<void(const FolderNotice&)>& f) {
  alignas(inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (char* p = buf; p < buf + n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      FolderNotice notice;
      notice.watch = ev->wd;
      notice.overflow = (ev->mask & IN_Q_OVERFLOW) != 0;
      notice.folder_gone = (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0;
      notice.watch_ended = (ev->mask & IN_IGNORED) != 0;
      notice.is_folder = (ev->mask & IN_ISDIR) != 0;
      if (ev->len > 0) notice.name = ev->name;  // NUL-padded
      f(notice);
    }
  }
}

}  // namespace sarovel::platform
