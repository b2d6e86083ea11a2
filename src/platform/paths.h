#pragma once
// The per-user folders of the program, from the XDG base-directory variables.
//
//   app_data_dir()  $XDG_DATA_HOME/com.sarovel.dev   (default ~/.local/share/com.sarovel.dev)
//                   holds sarovel.db
//   roaming_dir()   $XDG_CONFIG_HOME/sarovel          (default ~/.config/sarovel)
//                   holds git_config.json
//
// A variable that is unset, empty or not an absolute path is ignored, as the XDG rules say.
// Nothing here creates a folder. The error case is a user with neither $HOME nor an entry in
// the password database.
#include <filesystem>

#include "ipc/result.h"

namespace sarovel::platform {

Result<std::filesystem::path> home_dir();
Result<std::filesystem::path> data_home();    // $XDG_DATA_HOME or ~/.local/share
Result<std::filesystem::path> config_home();  // $XDG_CONFIG_HOME or ~/.config

Result<std::filesystem::path> app_data_dir();
Result<std::filesystem::path> roaming_dir();

}  // namespace sarovel::platform
