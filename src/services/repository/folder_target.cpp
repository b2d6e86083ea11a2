/*
 * Turns what a user typed into an absolute path, then into a checked folder with the root of its
 * repository. `locate_folder` builds on `expand_folder_path`, so text that can't be a full path is
 * refused before the disk is touched. A folder outside any repository is still a good answer, with
 * no repository set.
 */
#include "services/repository/folder_target.h"

#include <git2.h>
#include <git2/sys/errors.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "ipc/errors.h"
#include "platform/paths.h"
#include "services/repository/git_service.h"

namespace sarovel::services {

namespace {

std::string shown(std::string_view path) { return path_to_string(path); }

// Stops at one character, so "/" stays "/".
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

const std::string kEnterFullPath = "Enter the full path of the folder, starting with / or ~.";

}  // namespace

Result<std::string> expand_folder_path(std::string_view typed) {
  if (typed.empty()) return Err{"Enter the path of a folder."};
  // C calls such as `stat` would end the path at the NUL and look at another folder.
  if (typed.find('\0') != std::string_view::npos) return Err{"The path contains a NUL character."};
  if (typed.front() == '/') return without_trailing_slashes(std::string(typed));
  if (typed.front() != '~')
    return Err{"\"" + shown(typed) + "\" is a relative path. " + kEnterFullPath};
  std::string_view rest = typed.substr(1);
  if (!rest.empty() && rest.front() != '/')
    return Err{"\"" + shown(typed) +
               "\" is not understood: ~ stands only for your own home folder. " + kEnterFullPath};
  auto home = platform::home_dir();
  if (!home) return Err{"Your home folder is not known. " + kEnterFullPath};
  // With the home folder "/home/me/", "~/src/" becomes "/home/me" + "/src/" and then
  // "/home/me/src".
  return without_trailing_slashes(without_trailing_slashes(home->string()) + std::string(rest));
}

Result<models::FolderTarget> locate_folder(std::string_view typed) {
  auto path = expand_folder_path(typed);
  if (!path) return path.take_error();
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) {
    // `errno` is copied at once, since building the message may change it.
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) return Err{"There is no folder at " + shown(*path) + "."};
    return Err{shown(*path) + " cannot be read: " + std::strerror(e) + "."};
  }
  if (S_ISREG(st.st_mode)) return Err{shown(*path) + " is a file, not a folder."};
  if (!S_ISDIR(st.st_mode)) return Err{shown(*path) + " is not a folder."};

  models::FolderTarget target;
  target.path = std::move(path).value();
  ensure_libgit2();
  git_repository* repo = nullptr;
  int rc = git_repository_open_ext(&repo, target.path.c_str(), 0, nullptr);
  // Not an error here: libgit2's message is cleared so that no later caller takes it for its own.
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return target;
  }
  if (rc < 0) return Err{"Error opening repository: " + git_error_text(rc)};
  std::unique_ptr<git_repository, void (*)(git_repository*)> guard(repo, git_repository_free);
  const char* root = git_repository_workdir(repo);
  // A bare repository has no work tree, so its git directory is given.
  target.repository = without_trailing_slashes(root ? root : git_repository_path(repo));
  return target;
}

}  // namespace sarovel::services
