#pragma once
// The one way to write a file the user owns (a file of the work tree, `.gitignore`, a hook, a
// key, a patch, the merge message). The bytes go to a new file in the same folder, which is
// flushed and then renamed over the old one, so a full disk, an error or a kill leaves either
// the old file or the new one, never a file cut part way. On failure the old file is untouched
// and the new one removed.
//
// A path that is a symbolic link is written through: the file the link leads to is replaced and
// the link stays a link. The old file's mode is kept (an executable stays one); a new file gets
// `new_file_mode` less the umask, as an open with O_CREAT would. The new file is named
// ".<name>.sarovel-<pid>-<random>"; what a writer that was killed left under such a name is
// removed by the next write of the same file.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sarovel::platform {

struct WholeWrite {
  mode_t new_file_mode = 0666;
  // A mode the file gets whatever it had (a private key's 0600).
  std::optional<mode_t> mode;
  // When false, a path that is a symbolic link is refused (ELOOP) instead of written through.
  bool through_links = true;
  // When true, a file that is already there is refused (EEXIST), as O_EXCL would.
  bool must_be_new = false;
  // When true, a file that is not there is refused (ENOENT): the write replaces, never creates.
  bool must_exist = false;
};

// 0 when the file holds `bytes`, else the system's error number (ENOSPC, EACCES, ...).
[[nodiscard]] int write_file_whole(const std::filesystem::path& path, std::string_view bytes,
                                   const WholeWrite& how = {});

// Makes `path` a symbolic link to `link_target` in one step (a link made beside it, renamed over
// whatever entry was there), for a work-tree entry whose content is a link. 0 or the error.
[[nodiscard]] int replace_with_symlink(const std::filesystem::path& path,
                                       const std::string& link_target);

// For tests of a write that fails part way: every write_file_whole after this call fails with
// ENOSPC once it has written `bytes` bytes of its file (nullopt: writes succeed again). The
// environment variable SAROVEL_WRITE_FAIL_AFTER=<bytes> sets the same for a whole process.
void fail_whole_writes_after(std::optional<std::size_t> bytes);

}  // namespace sarovel::platform
