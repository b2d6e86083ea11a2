#pragma once
// The one way to read a file that the program reads on a repository's or a user's behalf (hook
// scripts, `package.json`, SSH keys, git's state files, a file of the work tree). Such a path
// may name anything: a FIFO, whose read waits until someone writes to it; a device such as
// /dev/zero, which never ends; a file of many gigabytes; a symbolic link of the repository that
// leads out of it (to ~/.ssh/id_rsa, say, whose text would then be shown or sent). The reader
// takes regular files only (opened without waiting, then checked on the open descriptor), up
// to a bound the caller chooses for its use, and, when given the folder the file must lie in,
// refuses one whose real place is outside it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "ipc/result.h"

namespace sarovel::platform {

// Bounds of the readers' uses.
inline constexpr std::size_t kSmallFileBound = std::size_t{64} << 10;  // keys, one-line state
inline constexpr std::size_t kTextFileBound = std::size_t{4} << 20;    // scripts, configuration

struct BoundedRead {
  std::size_t max_bytes = kTextFileBound;
  // The file's real path (every link followed) must lie in this folder.
  std::optional<std::filesystem::path> within;
};

// The file's bytes. Failures: "<path> cannot be read: <system error>", "<path> is not a regular
// file", "<path> is larger than <n> bytes", "<path> leads outside <folder>". `error_number`,
// when given, receives the system's error for a file that could not be opened (ENOENT for one
// that is not there), and 0 otherwise.
Result<std::string> read_bounded_file(const std::filesystem::path& path,
                                      const BoundedRead& limits = {}, int* error_number = nullptr);

// The open descriptor (close-on-exec, the caller closes it) of a regular file of at most
// `max_bytes`, for a caller that reads it as a stream; the refusals of read_bounded_file.
Result<int> open_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                              int* error_number = nullptr);

// Whether the path names a regular file that read_bounded_file would open (following links),
// without reading it; for callers that hand the path to another program.
Status check_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace sarovel::platform
