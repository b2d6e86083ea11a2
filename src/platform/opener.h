#pragma once
// Handing a folder, file or address to the desktop: a terminal window in a folder, the file
// manager on a folder or with a file selected, the default handler for an address.
#include <string>

#include "ipc/result.h"

namespace sarovel::platform {

// Opens a terminal window in `path` (a folder, or a file whose folder is meant): the first of
// x-terminal-emulator, gnome-terminal, konsole and xterm that starts. Errors: "Directory does
// not exist", "Error opening terminal: {}".
Status open_terminal(const std::string& path);

// Shows an existing file (selected, through the file manager's D-Bus interface, falling back
// to its folder) or an existing folder. Anything else is refused, and only real, absolute
// paths reach the programs, so no text of the page is ever opened as an address or run as a
// desktop entry. Error: "Error opening file explorer: {}".
Status open_in_file_manager(const std::string& path);

// Hands `url` to the desktop's default handler (`xdg-open`, started detached, the address as
// its one argument). Which addresses may go out is the caller's decision, made before this.
// Error: "Error opening url: {}".
Status open_url(const std::string& url);

// The file: address of an absolute path, with every byte outside the unreserved set and "/"
// percent-encoded.
std::string file_uri(const std::string& absolute_path);

}  // namespace sarovel::platform
