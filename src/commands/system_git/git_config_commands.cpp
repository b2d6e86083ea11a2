// The Git settings file and the state of git on the machine, as the settings page shows them.
#include "app/command_families.h"
#include "models/git_config.h"
#include "services/system_git/git_config_file.h"
#include "services/system_git/git_executable.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace gc = sarovel::git_config;
namespace ge = sarovel::git_executable;

// The bundled build is a Windows download unpacked with PowerShell; here the distribution's
// git is the way, and nothing is fetched or written.
constexpr const char* kNoBundledGit =
    "A bundled Git cannot be downloaded on Linux: install git with your distribution's package "
    "manager (for example \"sudo apt install git\") and restart Sarovel.";

void register_git_config(sarovel::ipc::Registry& r) {
  r.sync("get_git_config", [](Call&) -> Outcome { return sarovel::ipc::ok(gc::get_git_config()); });

  r.sync("set_git_config", [](Call& c) -> Outcome {
    auto config = c.arg<sarovel::models::GitConfig>("config");
    return sarovel::ipc::reply(gc::set_git_config(config));
  });

  r.sync("detect_system_git",
         [](Call&) -> Outcome { return sarovel::ipc::reply(ge::detect_git_info()); });

  r.sync("get_git_version", [](Call&) -> Outcome {
    auto path = gc::effective_git_path(gc::get_git_config());
    if (!path) return sarovel::ipc::ok();
    return sarovel::ipc::reply(ge::query_git_version(*path));
  });

  r.sync("get_effective_git_path", [](Call&) -> Outcome {
    return sarovel::ipc::ok(gc::effective_git_path(gc::get_git_config()));
  });

  r.sync("is_git_cli_available", [](Call&) -> Outcome {
    return sarovel::ipc::ok(ge::cached_system_git_path().has_value());
  });

  r.sync("is_mingit_available",
         [](Call&) -> Outcome { return sarovel::ipc::ok(gc::is_mingit_available()); });

  r.async("download_bundled_git",
          [](Call&) -> Outcome { return sarovel::ipc::fail(kNoBundledGit); });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_git_config)
