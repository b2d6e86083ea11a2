#pragma once
// Putting text on the desktop's clipboard by piping it into a clipboard program: clip.exe
// under the Windows subsystem for Linux, else wl-copy, xclip or xsel, the first that takes it.
#include <string>
#include <string_view>

#include "ipc/result.h"

namespace sarovel::platform {

// `proc_version` is the file that tells whether this is the Windows subsystem for Linux.
Status copy_to_clipboard(std::string_view text, const std::string& proc_version = "/proc/version");

}  // namespace sarovel::platform
