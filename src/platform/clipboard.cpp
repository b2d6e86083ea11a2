#include "platform/clipboard.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

#include "ipc/errors.h"
#include "platform/process.h"

namespace sarovel::platform {

namespace {

bool runs_under_wsl(const std::string& proc_version) {
  std::ifstream in(proc_version);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find("microsoft") != std::string::npos;
}

ProcessOptions piped(std::string_view text) {
  ProcessOptions options;
  options.stdin_data = std::string(text);
  options.timeout = std::chrono::seconds(10);
  options.max_output = 64 * 1024;
  // xclip and wl-copy stay behind as the clipboard's owner, holding whatever output they got.
  options.discard_output = true;
  return options;
}

}  // namespace

Status copy_to_clipboard(std::string_view text, const std::string& proc_version) {
  if (runs_under_wsl(proc_version)) {
    int e = 0;
    auto r = run_process({"clip.exe"}, piped(text), &e);
    if (!r) return err("Failed to run clip.exe: " + (e != 0 ? io_error_text(e) : r.error()));
    if (r->timed_out) return err("clip.exe failed: the program did not finish");
    return {};
  }
  const std::vector<std::vector<std::string>> programs = {
      {"wl-copy"}, {"xclip", "-selection", "clipboard"}, {"xsel", "--clipboard", "--input"}};
  for (const auto& argv : programs) {
    auto r = run_process(argv, piped(text));
    if (r && r->success()) return {};
  }
  return err("No clipboard tool available. Install xclip, xsel, or wl-copy.");
}

}  // namespace sarovel::platform
