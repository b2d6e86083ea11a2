#pragma once
// A folder path the way a user means it: `~` and `~/…` are the home folder, any other path must
// be absolute (the program's own working folder means nothing to the user), and the folder must
// exist. The repository that holds it is found the way git finds it from a working folder
// (`git -C <folder> rev-parse --show-toplevel`): the folder itself or the nearest parent that
// is one, on the same file system.
#include <string_view>

#include "ipc/result.h"
#include "models/folder.h"

namespace sarovel::services {

// The typed path with `~` expanded and trailing slashes dropped. An empty or relative path,
// `~name` and a NUL are refused with a sentence.
Result<std::string> expand_folder_path(std::string_view typed);

// The expanded path, checked to be an existing folder, and the repository that holds it.
Result<models::FolderTarget> locate_folder(std::string_view typed);

}  // namespace sarovel::services
