#pragma once
// Rebases of the current branch (in process, and interactive through the system git), the
// plan of an interactive rebase with its conflict prediction, the state of a rebase in
// progress, cherry-picks and reverts.
//
// Two kinds of rebase folder exist and every operation routes by which one it finds:
// libgit2's own (`rebase-merge` with `cmt.N`, `msgnum`, `end`) and git's (`rebase-merge` with
// `git-rebase-todo`, or `rebase-apply`). libgit2 cannot open git's, so those are continued and
// aborted by the system git. State files are read in the repository's own folder
// (git_repository_path), so a linked worktree reports its own rebase.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/result.h"
#include "models/rebase.h"

struct git_repository;

namespace sarovel::services {

enum class RebaseLayout { None, Libgit2, Git };

// Variables added to the system git's environment for one run (the committer identity of the
// repository's profile, so that git writes commits as the in-process operations do).
using GitEnv = std::vector<std::pair<std::string, std::string>>;
RebaseLayout rebase_layout(git_repository* repo);

// The full id of the commit `revision` names. Refused before any lookup when it is empty,
// starts with "-" or holds a control character.
Result<std::string> resolve_commit_id(git_repository* repo, const std::string& revision);

// Refuses while a merge, rebase, cherry-pick, revert or bisect is under way.
Status refuse_while_busy(git_repository* repo);

// Replays HEAD's branch onto `onto`. The tree must be clean. The steps are replayed in memory
// and the branch moves (with its reflog line) and the tree is checked out once when all apply;
// when one conflicts, the rebase is run on disk from the start, so that it stops there with
// its real state for continue and abort. True when finished, false when stopped at conflicts.
Result<bool> rebase_branch(git_repository* repo, const std::string& onto);
// `git` is the system git, needed for a rebase that git itself started (and used for every
// abort: it takes the index lock before it changes anything). Before continuing, a step git
// marked as taken but was killed before picking is put back in its todo, and libgit2's step
// counters, when a kill left them damaged, are rebuilt from the plan; both refuse while the
// index is locked.
Result<bool> continue_rebase(git_repository* repo, const std::optional<std::string>& git,
                             const GitEnv& env = {});
Status abort_rebase(git_repository* repo, const std::optional<std::string>& git,
                    const GitEnv& env = {});
// None when no rebase is in progress.
Result<std::optional<models::RebaseState>> rebase_state(git_repository* repo);
// The branch (full reference name) a rebase in progress rewrites; none when none runs.
std::optional<std::string> rebasing_branch(git_repository* repo);

// The full name of the branch HEAD is on, "HEAD" when it is detached; none when HEAD cannot be
// read.
std::optional<std::string> checked_out_branch(git_repository* repo);

// One line of a todo file; none for fewer than two parts.
std::optional<models::RebasePlanEntry> parse_rebase_todo_line(std::string_view line);
// Every entry of a todo text: CRLF counts as one line end; blank and "#" lines are skipped.
std::vector<models::RebasePlanEntry> parse_rebase_todo(std::string_view text);

// The non-merge commits of onto..HEAD, oldest first, parents before children: what git's
// todo lists.
Result<std::vector<models::CommitBrief>> rebase_commits(git_repository* repo,
                                                        const std::string& onto);
// Per id, whether replaying it (in order, onto `onto`) would conflict. Trees are written to an
// in-memory object database only: the repository is not changed at all.
Result<std::vector<bool>> predict_rebase_conflicts(git_repository* repo, const std::string& onto,
                                                   const std::vector<std::string>& plan_oids);

// The todo text of a checked plan: every step one of the six actions (or its letter), every
// id a full id of a commit of the range, each once, every commit of the range present, no
// control character in any field.
Result<std::string> checked_todo(git_repository* repo, const std::string& onto_id,
                                 const std::vector<models::RebasePlanEntry>& plan);

// `git rebase -i` onto `onto_id` (a full id) with `todo` as its plan, in `work_dir`. True when
// git finished, false when it paused (its rebase folder is still there, whatever it exited
// with). The todo and `messages` (full id -> message) go to a private temporary folder that is
// gone when this returns; the messages are copied beside git's rebase state, where the program's
// message editor finds the one of the step git asks for (a reword, the last step of a squash run),
// now and in a continue after a pause. A step without one keeps git's own message.
Result<bool> run_interactive_rebase(const std::string& git, const std::string& work_dir,
                                    const std::string& git_dir, const std::string& onto_id,
                                    const std::string& todo, const GitEnv& env = {},
                                    const std::map<std::string, std::string>& messages = {});
// How a plan's messages are read. `Changed`: a message that equals its commit's own summary
// (what the plan's entries carry for orientation) leaves git's message, the whole one of a
// reword and git's combined one of a squash; only a message that differs is a new one. `All`:
// every reword and squash message is the new one (a plan that writes its own messages).
// `None`: the messages are for orientation only.
enum class PlanMessages { Changed, All, None };
// The messages git asks for in a plan, by the full id of the step it asks at: a reword's own,
// and for a run of squashes and fixups holding a squash, its last squash's message at the run's
// last step. A blank message of a reword or squash is refused, since git would stop on it.
// `repo` gives the commits' summaries for `Changed`.
Result<std::map<std::string, std::string>> plan_messages(
    const std::vector<models::RebasePlanEntry>& plan, git_repository* repo = nullptr,
    PlanMessages mode = PlanMessages::All);
// `git rebase -i --autosquash` onto the parent of `target` (resolved first).
Result<bool> autosquash_rebase(const std::string& git, git_repository* repo,
                               const std::string& target, const GitEnv& env = {});

// Cherry-pick and revert of one commit given by its full id. True when committed, false when
// stopped at conflicts (CHERRY_PICK_HEAD / REVERT_HEAD stay).
Result<bool> cherry_pick(git_repository* repo, const std::string& commit_id);
Result<bool> revert_commit(git_repository* repo, const std::string& commit_id);
Result<std::string> continue_cherry_pick(git_repository* repo,
                                         const std::optional<std::string>& message);
Result<std::string> continue_revert(git_repository* repo,
                                    const std::optional<std::string>& message);
Status abort_cherry_pick(git_repository* repo);
Status abort_revert(git_repository* repo);
// For a cherry-pick or revert whose change is in no index (the process was killed while it
// wrote the work tree): its files go back as the abort puts them, and the same commit is picked
// (or reverted) again. The answer is the pick's: true committed, false stopped at conflicts.
Result<bool> redo_cherry_pick(git_repository* repo);
Result<bool> redo_revert(git_repository* repo);
// The full id of the commit a redo would pick (or revert) again; none when no such operation is
// under way or its state names no commit.
std::optional<std::string> pending_pick_commit(git_repository* repo, bool revert);

}  // namespace sarovel::services
