#pragma once
// The per-user folders of the program, from the XDG base-directory variables.
//
//   app_data_dir()  $XDG_DATA_HOME/com.sarovel.dev   (default ~/.local/share/com.sarovel.dev)
//                   holds sarovel.db
//   roaming_dir()   $XDG_CONFIG_HOME/sarovel          (default ~/.config/sarovel)
//                   holds git_config.json
//
// A variable that is unset, empty or not an absolute path is ignored, as the XDG rules say.
// The look-ups create nothing. Their error case is a user with neither $HOME nor an entry in
// the password database.
//
// Both folders hold what other accounts on the machine must not read (profiles, e-mail
// addresses, repository paths and remote URLs, the git program to run): make them with
// make_private_dir and narrow their files with make_private_file.
#include <filesystem>

#include "ipc/result.h"

namespace sarovel::platform {

Result<std::filesystem::path> home_dir();
Result<std::filesystem::path> data_home();    // $XDG_DATA_HOME or ~/.local/share
Result<std::filesystem::path> config_home();  // $XDG_CONFIG_HOME or ~/.config

Result<std::filesystem::path> app_data_dir();
Result<std::filesystem::path> roaming_dir();

// Makes `dir` with mode 0700, and any missing parent the same way (as the XDG rules ask);
// takes the group's and others' bits off an existing `dir`. Existing parents are left as
// they are. The error is the system's text ("Not a directory (os error 20)").
Status make_private_dir(const std::filesystem::path& dir);

// Takes the group's and others' bits off an existing file, never adding any; a missing file
// is no error.
Status make_private_file(const std::filesystem::path& file);

}  // namespace sarovel::platform
