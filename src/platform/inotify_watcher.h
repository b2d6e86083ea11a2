#pragma once
// A recursive, debounced file-system watcher on inotify.
//
// Raw notices are gathered per path. A burst is delivered as one batch once the whole tree
// has been quiet for the interval, each path in it settled; a path whose notices keep coming
// for longer than the interval is reported as continuing every interval, and settled once it
// has been quiet. When the tree never goes quiet, paths that have each been quiet for the
// interval are still delivered after at most four intervals, so a busy tree cannot hold back
// a notice for ever. Batches are at least an interval apart: during a long burst what settles
// is gathered into one batch per interval, and what is left goes out once the burst is over.
//
// New folders are watched as they appear, and what was created in them before their watch
// took hold is reported too. Paths are delivered as UTF-8 text, with U+FFFD for bytes that
// are not. Deliveries run on the watcher's own thread; destroying the watcher stops it and
// waits for that thread (so never destroy it from inside its handler).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipc/result.h"

namespace sarovel::platform {

struct WatchEntry {
  enum class Kind { Settled, Continuing };
  std::string path;
  Kind kind = Kind::Settled;
};

// Either an error text or a non-empty batch.
using WatchHandler = std::function<void(const Result<std::vector<WatchEntry>>&)>;

class InotifyWatcher {
 public:
  // Creates the watcher and its thread; nothing is watched yet.
  static Result<std::unique_ptr<InotifyWatcher>> create(std::chrono::milliseconds interval,
                                                        WatchHandler handler);
  ~InotifyWatcher();
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  // Watches `root` and every folder below it (symbolic links are not followed). Fails when
  // the root itself can't be watched; a sub-folder that can't be is skipped.
  Status watch_recursive(const std::string& root);

  struct Impl;

 private:
  explicit InotifyWatcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// `bytes` as valid UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace sarovel::platform
