// Single hunks and single lines of one file between the work tree, the index and HEAD.
#include <functional>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/repository/git_diff.h"
#include "services/repository/index_snapshot.h"
#include "services/repository/path_guard.h"
#include "services/system_git/command_log.h"

namespace sarovel::commands {
// A picked line as the page names it: the side ("old" for a removed line, "new" for an added
// one) and the line's number on that side.
struct SidedLine {
  std::string side;
  uint32_t line = 0;
};
}  // namespace sarovel::commands

SAROVEL_RECORD_NAMED(sarovel::commands::SidedLine, "SidedLine", SAROVEL_FIELD(side),
                     SAROVEL_FIELD(line))

namespace {

using sarovel::Result;
using sarovel::Status;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::GitService;
using sarovel::services::LinePick;
namespace ipc = sarovel::ipc;
namespace json = sarovel::json;
namespace log = sarovel::command_log;
namespace svc = sarovel::services;

using sarovel::commands::run_logged;

// `lineNumbers`: each entry a plain number (a replaced pair, or the one changed line of that
// number) or {"side": "old" | "new", "line": n}.
Result<std::vector<LinePick>> read_picks(Call& c) {
  auto raw = c.arg<std::vector<json::Value>>("lineNumbers");
  std::vector<LinePick> picks;
  picks.reserve(raw.size());
  auto bad = [&](const std::string& text) {
    return sarovel::err("invalid args `lineNumbers` for command `" + std::string(c.command()) +
                        "`: " + text);
  };
  for (const auto& v : raw) {
    LinePick p;
    if (v.is_object()) {
      auto s = json::from_value<sarovel::commands::SidedLine>(v);
      if (!s) return bad(s.error());
      if (s->side == "old")
        p.side = LinePick::Side::Old;
      else if (s->side == "new")
        p.side = LinePick::Side::New;
      else
        return bad("unknown variant `" + s->side + "`, expected `old` or `new`");
      p.line = s->line;
    } else {
      auto n = json::from_value<uint32_t>(v);
      if (!n) return bad(n.error());
      p.line = *n;
    }
    picks.push_back(p);
  }
  return picks;
}

void register_hunks(ipc::Registry& r) {
  struct HunkCommand {
    const char* name;
    const char* label;
    const char* lead;
    Status (*op)(GitService&, const std::string&, uint64_t);
  };
  static const HunkCommand kHunks[] = {
      {"stage_hunk", "git add -p", "Error staging hunk: ", &svc::stage_hunk},
      {"unstage_hunk", "git reset -p", "Error unstaging hunk: ", &svc::unstage_hunk},
      {"discard_hunk", "git checkout -p", "Error discarding hunk: ", &svc::discard_hunk},
  };
  for (const auto& h : kHunks) {
    r.sync(h.name, [&h](Call& c) -> Outcome {
      auto repo_id = c.arg<std::string>("repoId");
      auto path = c.arg<std::string>("filePath");
      auto index = c.arg<uint64_t>("hunkIndex");
      return run_logged(c, repo_id, h.label, {path, "hunk:" + std::to_string(index)}, h.lead,
                        {path},
                        [&](GitService& s, const auto& names) { return h.op(s, names[0], index); });
    });
  }

  r.sync("stage_lines", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto path = c.arg<std::string>("filePath");
    auto picks = read_picks(c);
    auto staged = c.arg<bool>("staged");
    if (!picks) return ipc::fail(picks.error());
    std::string word = staged ? "unstage" : "stage";
    return run_logged(c, repo_id, "git apply (" + word + "  lines)",
                      {path, "lines:" + std::to_string(picks->size())},
                      "Error " + word + "ing lines: ", {path},
                      [&](GitService& s, const auto& names) {
                        return svc::stage_lines(s, names[0], *picks, staged);
                      });
  });

  r.sync("discard_lines", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto path = c.arg<std::string>("filePath");
    auto picks = read_picks(c);
    if (!picks) return ipc::fail(picks.error());
    return run_logged(
        c, repo_id, "git apply -R (discard lines)",
        {path, "lines:" + std::to_string(picks->size())}, "Error discarding lines: ", {path},
        [&](GitService& s, const auto& names) { return svc::discard_lines(s, names[0], *picks); });
  });

  r.sync("get_line_staging_diff", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto path = c.arg<std::string>("filePath");
    auto staged = c.arg<bool>("staged");
    auto& db = c.state<Database>("db");
    auto opened = sarovel::commands::open_repository(db, repo_id);
    if (!opened) return ipc::fail(opened.error());
    auto judged = svc::guard_repo_path(opened->raw(), path, svc::PathReach::Entry);
    if (!judged) return ipc::fail(judged.error());
    svc::NarrowedIndex narrowed(opened->raw(), judged->name);
    auto diff = svc::get_line_staging_diff(*opened, judged->name, staged, false);
    if (!diff) return ipc::fail("Error getting line staging diff: " + diff.error());
    return ipc::ok(*diff);
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_hunks)
