#pragma once
// What git writes on its error stream while it talks to a remote: the stream cut into lines as
// it arrives, progress lines read into the records the page shows, and the kept tail of the
// other lines, which becomes the error text of a failed run. Clones and the other network runs
// read the same lines, so this sits below both.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/state.h"
#include "models/remote.h"

namespace sarovel::services {

inline constexpr const char* kNetworkProgressEvent = "network-progress";
inline constexpr std::size_t kStderrTailLines = 40;

// One progress line of git ("Receiving objects:  45% (450/1000), 1.20 MiB | 2.00 MiB/s").
std::optional<models::CloneProgress> parse_clone_progress(std::string_view line);

// Emits "network-progress" for a line that reads as progress; other lines send nothing.
void emit_network_progress(ipc::AppHandle* app, const std::string& repo_id, std::string_view operation,
                           std::string_view line);

// Keeps the last 40 trimmed, non-empty lines without "%".
void stderr_tail(std::deque<std::string>& tail, std::string_view line);

// Cuts the error stream into lines at LF or CR as the chunks arrive; each trimmed, non-empty,
// valid UTF-8 line goes to `on_line`.
class StderrLines {
 public:
  explicit StderrLines(std::function<void(std::string_view)> on_line) : on_line_(std::move(on_line)) {}
  void feed(std::string_view chunk);
  // The last line, when the stream ended without a line break.
  void flush();

 private:
  std::function<void(std::string_view)> on_line_;
  std::string buf_;
};

}  // namespace sarovel::services
