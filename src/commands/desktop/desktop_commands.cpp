// Desktop services: external diff and merge tools, the clipboard, a terminal window and the
// file manager.
#include "app/command_families.h"
#include "db/database.h"
#include "platform/clipboard.h"
#include "platform/opener.h"
#include "services/desktop/external_tools.h"
#include "services/repository/git_service.h"
#include "services/repository/path_guard.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace tools = sarovel::external_tools;

// Where a tool runs and what it is to show.
struct ToolSite {
  std::string folder;  // the repository's folder
  std::string file;    // the file's real name in the work tree
};

// The site, once the file the tool is to show is one of the repository's work tree; the file is
// named by its real name.
sarovel::Result<ToolSite> tool_site(sarovel::db::Database& db, const std::string& repo_id,
                                    const std::string& file_path) {
  auto repo = db.get_repository(repo_id);
  if (!repo) return sarovel::err(repo.error());
  if (!repo.value()) return sarovel::err("Repository not found");
  auto opened = sarovel::services::GitService::open(repo.value()->path);
  if (!opened) return sarovel::err("Error opening repository: " + opened.error());
  auto judged = sarovel::services::guard_repo_path(opened->raw(), file_path,
                                                   sarovel::services::PathReach::Entry);
  if (!judged) return judged.take_error();
  return ToolSite{repo.value()->path, std::move(judged->name)};
}

void register_desktop(ipc::Registry& r) {
  r.async("detect_external_tools", [](Call& c) -> Outcome {
    return ipc::reply(c.blocking([]() -> sarovel::Result<std::vector<tools::ExternalTool>> {
      return tools::detect_external_tools();
    }));
  });

  r.async("open_external_diff_tool", [](Call& c) -> Outcome {
    auto& db = c.state<sarovel::db::Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto file_path = c.arg<std::string>("filePath");
    auto commit_oid = c.opt<std::string>("commitOid");
    auto staged = c.opt<bool>("staged").value_or(false);
    auto tool = c.opt<std::string>("tool");
    auto where = tool_site(db, repo_id, file_path);
    if (!where) return ipc::fail(where.error());
    return ipc::reply(c.blocking([&] {
      return tools::open_diff_tool(where->folder, where->file, commit_oid, staged, tool);
    }));
  });

  r.async("open_external_merge_tool", [](Call& c) -> Outcome {
    auto& db = c.state<sarovel::db::Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto file_path = c.arg<std::string>("filePath");
    auto tool = c.opt<std::string>("tool");
    auto where = tool_site(db, repo_id, file_path);
    if (!where) return ipc::fail(where.error());
    return ipc::reply(
        c.blocking([&] { return tools::open_merge_tool(where->folder, where->file, tool); }));
  });

  r.async("copy_to_clipboard", [](Call& c) -> Outcome {
    auto text = c.arg<std::string>("text");
    return ipc::reply(c.blocking([&] { return sarovel::platform::copy_to_clipboard(text); }));
  });

  r.async("open_terminal", [](Call& c) -> Outcome {
    auto path = c.arg<std::string>("path");
    return ipc::reply(sarovel::platform::open_terminal(path));
  });

  r.async("open_in_file_manager", [](Call& c) -> Outcome {
    auto path = c.arg<std::string>("path");
    return ipc::reply(c.blocking([&] { return sarovel::platform::open_in_file_manager(path); }));
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_desktop)
