#pragma once
// The one folder of this process for its temporary files.
//
// Every file the program writes for a short while (the plan and message files of a rebase, the
// editor scripts git is given, a signature's pieces for gpg, the sides of a file for an external
// tool) lives in one folder of the process, "sarovel-<pid>-XXXXXX" under $TMPDIR (or /tmp),
// made 0700 on first use. The folder goes when the process ends normally or on SIGTERM, SIGINT
// or SIGHUP; a process that was killed outright leaves it behind, and the next start removes it: only folders of that exact form, owned
// by us, that are real folders (never a link), and whose process is gone.
#include <filesystem>
#include <string>
#include <string_view>

#include "ipc/result.h"

namespace sarovel::platform {

// The folder, made on first use. Fails when it can't be made.
Result<std::filesystem::path> private_temp_dir();

// Removes the folders that processes no longer running left under the temporary folder. Called
// once at start-up; safe to call at any time (it never touches a folder of a living process).
void sweep_private_temp_dirs();

// Removes this process's folder now (also done at exit).
void remove_private_temp_dir();
// Removes it for good: the program is ending (on a signal, where no exit handler may run), and
// a task still under way must not leave a new folder behind; private_temp_dir() fails from now
// on.
void close_private_temp_dir();

// A sub-folder of the process's folder for one task, 0700, removed with everything in it when
// the object goes, whatever path the task took.
class PrivateTempFolder {
 public:
  PrivateTempFolder() = default;
  ~PrivateTempFolder();
  PrivateTempFolder(PrivateTempFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  PrivateTempFolder& operator=(PrivateTempFolder&& o) noexcept;
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

  // `stem` names what the folder is for ("rebase", "gpg"); the error is the system's text.
  static Result<PrivateTempFolder> make(std::string_view stem);

  const std::filesystem::path& path() const { return path_; }
  // Leaves the folder in place (for files another program reads after this task ended); it
  // still goes with the process's folder.
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to a new file (never an existing one, never through a link), mode 0600.
Status write_new_private_file(const std::filesystem::path& path, std::string_view bytes,
                              bool executable = false);

}  // namespace sarovel::platform
