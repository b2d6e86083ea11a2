// Bisect: every step is a run of the system git's bisect in the repository's folder, and the
// state the page shows is read back from git afterwards. Revisions from the page are resolved
// to commit ids before git's bisect sees them.
#include <optional>
#include <string>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "db/database.h"
#include "ipc/dispatcher.h"
#include "models/history.h"
#include "services/history/bisect.h"
#include "services/history/patches.h"
#include "services/system_git/git_executable.h"

namespace {

using sarovel::Result;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace history = sarovel::services::history;
namespace ge = sarovel::git_executable;

struct Target {
  std::string git;
  std::string dir;
};

Result<Target> target_of(Call& c) {
  auto& db = c.state<sarovel::db::Database>("db");
  auto row = sarovel::commands::lookup_repository(db, c.arg<std::string>("repoId"));
  if (!row) return row.take_error();
  auto git = ge::cached_system_git_path();
  if (!git) return sarovel::err("Git not found");
  return Target{*git, row->path};
}

// "bad"/"good" with an optional revision of the page; the state after it, with the culprit
// when git named it.
Outcome mark(Call& c, const char* word, const std::string& error_lead) {
  auto t = target_of(c);
  if (!t) return sarovel::ipc::fail(t.error());
  auto commit = c.opt<std::string>("commit");
  ge::Args args{"bisect", word};
  if (commit) {
    auto id = history::resolve_commit(t->git, t->dir, *commit);
    if (!id) return sarovel::ipc::fail(error_lead + id.error());
    args.push_back(*id);
  }
  auto out = ge::run_git(t->git, args, t->dir);
  if (!out) return sarovel::ipc::fail(error_lead + out.error());
  auto state = history::read_bisect_state(t->git, t->dir);
  if (!state) return sarovel::ipc::fail(state.error());
  history::parse_bisect_result(*out, *state);
  return sarovel::ipc::ok(*state);
}

void register_bisect_commands(sarovel::ipc::Registry& r) {
  r.sync("bisect_start", [](Call& c) -> Outcome {
    auto t = target_of(c);
    if (!t) return sarovel::ipc::fail(t.error());
    auto bad = c.opt<std::string>("badCommit");
    auto good = c.opt<std::string>("goodCommit");
    // Both revisions are judged before the search begins, so a refusal leaves nothing behind.
    std::optional<std::string> bad_id, good_id;
    if (bad) {
      auto id = history::resolve_commit(t->git, t->dir, *bad);
      if (!id) return sarovel::ipc::fail("Failed to mark bad commit: " + id.error());
      bad_id = *id;
    }
    if (good) {
      auto id = history::resolve_commit(t->git, t->dir, *good);
      if (!id) return sarovel::ipc::fail("Failed to mark good commit: " + id.error());
      good_id = *id;
    }
    if (auto s = ge::run_git(t->git, {"bisect", "start"}, t->dir); !s)
      return sarovel::ipc::fail("Failed to start bisect: " + s.error());
    if (bad_id) {
      if (auto s = ge::run_git(t->git, {"bisect", "bad", *bad_id}, t->dir); !s) {
        (void)ge::run_git(t->git, {"bisect", "reset"}, t->dir);
        return sarovel::ipc::fail("Failed to mark bad commit: " + s.error());
      }
    }
    std::optional<std::string> announced;
    if (good_id) {
      auto s = ge::run_git(t->git, {"bisect", "good", *good_id}, t->dir);
      if (!s) {
        (void)ge::run_git(t->git, {"bisect", "reset"}, t->dir);
        return sarovel::ipc::fail("Failed to mark good commit: " + s.error());
      }
      announced = *s;
    }
    auto state = history::read_bisect_state(t->git, t->dir);
    if (!state) return sarovel::ipc::fail(state.error());
    // Two neighbours as bad and good name the culprit at once.
    if (announced) history::parse_bisect_result(*announced, *state);
    return sarovel::ipc::ok(*state);
  });

  r.sync("bisect_bad",
         [](Call& c) -> Outcome { return mark(c, "bad", "Failed to mark commit as bad: "); });
  r.sync("bisect_good",
         [](Call& c) -> Outcome { return mark(c, "good", "Failed to mark commit as good: "); });

  r.sync("bisect_skip", [](Call& c) -> Outcome {
    auto t = target_of(c);
    if (!t) return sarovel::ipc::fail(t.error());
    auto out = ge::run_git(t->git, {"bisect", "skip"}, t->dir);
    if (!out) return sarovel::ipc::fail("Failed to skip commit: " + out.error());
    auto state = history::read_bisect_state(t->git, t->dir);
    if (!state) return sarovel::ipc::fail(state.error());
    history::parse_bisect_result(*out, *state);
    return sarovel::ipc::ok(*state);
  });

  r.sync("bisect_reset", [](Call& c) -> Outcome {
    auto t = target_of(c);
    if (!t) return sarovel::ipc::fail(t.error());
    if (auto s = ge::run_git(t->git, {"bisect", "reset"}, t->dir); !s)
      return sarovel::ipc::fail("Failed to reset bisect: " + s.error());
    return sarovel::ipc::ok();
  });

  r.sync("get_bisect_state", [](Call& c) -> Outcome {
    auto t = target_of(c);
    if (!t) return sarovel::ipc::fail(t.error());
    auto state = history::read_bisect_state(t->git, t->dir);
    if (!state) return sarovel::ipc::fail(state.error());
    return sarovel::ipc::ok(*state);
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_bisect_commands)
