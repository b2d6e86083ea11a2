#pragma once
// Folder watches on one inotify instance, read when the caller looks rather than on a thread of
// their own: the kernel queues a notice inside the call that changes the folder, so draining the
// queue tells the caller of every change made before it looked, with no debounce and no delay.
// Not thread-safe: callers serialize their use.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sarovel::platform {

struct FolderNotice {
  int watch = -1;
  // The kernel dropped notices: whatever the caller keeps must be read afresh.
  bool overflow = false;
  // The watched folder itself was removed or moved (no `name`).
  bool folder_gone = false;
  // The watch no longer exists (its folder was removed, or it was removed).
  bool watch_ended = false;
  // An entry of the folder was created, removed, renamed, written or had its attributes changed.
  std::string name;
  bool is_folder = false;
};

class InotifyQueue {
 public:
  // Null when the system gives no inotify instance.
  static std::unique_ptr<InotifyQueue> create();
  ~InotifyQueue();
  InotifyQueue(const InotifyQueue&) = delete;
  InotifyQueue& operator=(const InotifyQueue&) = delete;

  // Watches one folder's entries (not the folders below it). Gives the watch (the same one for
  // a folder already watched), or -errno.
  int watch_folder(const std::string& path);
  void unwatch(int watch);
  // Hands every queued notice to `f`, in order, and returns once the queue is empty.
  void drain(const std::function<void(const FolderNotice&)>& f);

 private:
  explicit InotifyQueue(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace sarovel::platform
