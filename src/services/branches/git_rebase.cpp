#include "services/branches/git_rebase.h"

#include <git2.h>
#include <git2/sys/errors.h>
#include <git2/sys/odb_backend.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/bounded_file.h"
#include "platform/process.h"
#include "platform/test_pause.h"
#include "services/branches/checkout_record.h"
#include "services/branches/git_ops_internal.h"
#include "services/repository/git_identity.h"
#include "services/repository/git_service.h"
#include "services/repository/index_file.h"
#include "services/system_git/git_executable.h"
#include "services/system_git/repository_pin.h"

namespace sarovel::services {

using namespace ops;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRebase = "rebase";
constexpr std::string_view kContinue = "continue rebase";
constexpr std::string_view kAbort = "abort rebase";

using AnnotatedCommit = Owned<git_annotated_commit, git_annotated_commit_free>;
using Rebase = Owned<git_rebase, git_rebase_free>;

// A file of git's rebase state: regular, and of a todo list's size at most.
std::string read_text(const fs::path& p, bool* ok = nullptr) {
  auto text = platform::read_bounded_file(p, {platform::kTextFileBound, std::nullopt});
  if (ok) *ok = text.ok();
  if (!text) return {};
  return std::move(text).value();
}

std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

uint32_t read_number(const fs::path& p) {
  std::string t = trimmed(read_text(p));
  if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  unsigned long long v = std::stoull(t);
  return v > 0xffffffffull ? 0 : static_cast<uint32_t>(v);
}

fs::path git_dir(git_repository* repo) { return fs::path(git_repository_path(repo)); }

bool index_has_conflicts(git_repository* repo) {
  git_index* i = nullptr;
  if (git_repository_index(&i, repo) < 0) {
    git_error_clear();
    return false;
  }
  Index idx(i);
  return git_index_has_conflicts(i) != 0;
}

bool has_control_char(std::string_view s) {
  for (unsigned char ch : s)
    if (ch < 0x20 || ch == 0x7f) return true;
  return false;
}

// The work tree and index hold no change to a tracked file (untracked files are fine: a
// rebase leaves them alone).
Result<bool> tree_is_clean(git_repository* repo) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  git_status_list* list = nullptr;
  int rc = git_status_list_new(&list, repo, &opts);
  if (rc < 0) return local_error(rc, kRebase);
  bool clean = git_status_list_entrycount(list) == 0;
  git_status_list_free(list);
  return clean;
}

// The step loop of an on-disk rebase: commit every step that applies (keeping its author and
// message), skip those whose change is already there, stop at the first conflict.
Result<bool> run_steps(git_repository* repo, git_rebase* rb, const git_signature* sig,
                       std::string_view operation) {
  for (;;) {
    git_rebase_operation* op = nullptr;
    int rc = git_rebase_next(&op, rb);
    platform::test_pause("rebase-step");
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) {
      if (index_has_conflicts(repo)) return false;
      return local_error(rc, operation);
    }
    if (index_has_conflicts(repo)) return false;
    git_oid made;
    rc = git_rebase_commit(&made, rb, nullptr, sig, nullptr, nullptr);
    if (rc == GIT_EAPPLIED) {
      git_error_clear();
      continue;
    }
    if (rc < 0) return local_error(rc, operation);
  }
  int rc = git_rebase_finish(rb, sig);
  if (rc < 0) return local_error(rc, operation);
  return true;
}

struct Ends {
  Reference head;
  AnnotatedCommit branch, upstream, onto;
  git_oid onto_id{}, head_id{}, base_id{};
};

Result<Ends> rebase_ends(git_repository* repo, const std::string& onto_text) {
  Ends e;
  auto onto_id = resolve_commit_id(repo, onto_text);
  if (!onto_id) return onto_id.take_error();
  git_oid_fromstr(&e.onto_id, onto_id->c_str());
  git_reference* h = nullptr;
  int rc = git_repository_head(&h, repo);
  if (rc < 0) return local_error(rc, kRebase);
  e.head.reset(h);
  if (git_reference_type(h) != GIT_REFERENCE_DIRECT || !git_reference_is_branch(h))
    return sentence("HEAD has no target");
  e.head_id = *git_reference_target(h);
  rc = git_merge_base(&e.base_id, repo, &e.head_id, &e.onto_id);
  if (rc < 0) return local_error(rc, kRebase);
  git_annotated_commit* ac = nullptr;
  // HEAD's reference, not its id: from an id libgit2 would rebase a detached HEAD and leave
  // the branch where it was.
  if ((rc = git_annotated_commit_from_ref(&ac, repo, h)) < 0) return local_error(rc, kRebase);
  e.branch.reset(ac);
  if ((rc = git_annotated_commit_lookup(&ac, repo, &e.base_id)) < 0)
    return local_error(rc, kRebase);
  e.upstream.reset(ac);
  if ((rc = git_annotated_commit_lookup(&ac, repo, &e.onto_id)) < 0)
    return local_error(rc, kRebase);
  e.onto.reset(ac);
  return e;
}

Result<bool> rebase_on_disk(git_repository* repo, Ends& e, const git_signature* sig) {
  git_rebase* rb = nullptr;
  git_rebase_options opts = GIT_REBASE_OPTIONS_INIT;
  int rc = git_rebase_init(&rb, repo, e.branch.get(), e.upstream.get(), e.onto.get(), &opts);
  if (rc < 0) return local_error(rc, kRebase);
  Rebase rebase(rb);
  return run_steps(repo, rb, sig, kRebase);
}

// Moves the branch to `tip` and checks its tree out once; nothing moves when the checkout is
// refused.
Status move_branch(git_repository* repo, Ends& e, const git_oid* tip) {
  git_commit *old_c = nullptr, *new_c = nullptr;
  int rc = git_commit_lookup(&old_c, repo, &e.head_id);
  if (rc < 0) return local_error(rc, kRebase);
  Commit old_commit(old_c);
  rc = git_commit_lookup(&new_c, repo, tip);
  if (rc < 0) return local_error(rc, kRebase);
  Commit new_commit(new_c);
  git_tree *old_t = nullptr, *new_t = nullptr;
  if ((rc = git_commit_tree(&old_t, old_c)) < 0) return local_error(rc, kRebase);
  Tree old_tree(old_t);
  if ((rc = git_commit_tree(&new_t, new_c)) < 0) return local_error(rc, kRebase);
  Tree new_tree(new_t);
  std::string name = git_reference_name(e.head.get());
  auto plan = plan_checkout(repo, tip, name);
  if (plan) plan->ref_before = e.head_id;
  auto record = RecordedCheckout::begin(repo, std::move(plan));
  if (!record) return record.take_error();
  rc = safe_checkout(repo, reinterpret_cast<const git_object*>(new_t), nullptr, old_t);
  if (rc == GIT_ECONFLICT) record->done();
  if (rc < 0) return local_error(rc, kRebase);
  std::string line = "rebase (finish): " + name + " onto " + oid_hex(&e.onto_id);
  git_reference* moved = nullptr;
  rc = git_reference_set_target(&moved, e.head.get(), tip, line.c_str());
  if (rc < 0) {
    Err err = local_error(rc, kRebase);
    (void)safe_checkout(repo, reinterpret_cast<const git_object*>(old_t), nullptr, new_t);
    git_error_clear();
    return err;
  }
  git_reference_free(moved);
  record->done();
  git_reference* orig = nullptr;
  if (git_reference_create(&orig, repo, "ORIG_HEAD", &e.head_id, 1, "rebase") == 0)
    git_reference_free(orig);
  git_error_clear();
  return {};
}

struct GitRun {
  int exit_code = -1;
  std::string err;
};

// The system git for an operation the user started: hooks kept, the C locale, nothing that
// waits for a person, nothing on standard input.
Result<GitRun> run_user_git(const std::string& git, const std::vector<std::string>& args,
                            const std::string& work_dir,
                            const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> argv{git};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions o;
  o.cwd = work_dir;
  o.parse_output = true;
  o.timeout = std::chrono::minutes(30);
  git_executable::keep_non_interactive(o);
  for (const auto& [k, v] : env) o.set(k, v);
  if (auto pinned = git_executable::pin_run(o, work_dir); !pinned) return pinned.take_error();
  auto r = platform::run_process(argv, o);
  if (!r) return err("Error running git rebase: " + r.error());
  if (r->timed_out) return err("Error running git rebase: git did not finish in time");
  GitRun out;
  out.exit_code = r->signal ? -1 : r->exit_code;
  out.err = r->err;
  return out;
}

bool rebase_folder_exists(const fs::path& gd) {
  std::error_code ec;
  return fs::exists(gd / "rebase-merge", ec) || fs::exists(gd / "rebase-apply", ec);
}

std::string stderr_text(const std::string& raw) {
  std::string t = trimmed(path_to_string(raw));
  return t.empty() ? "git exited without a message" : t;
}

Result<bool> git_rebase_step(const std::string& git, git_repository* repo, const char* flag,
                             GitEnv env) {
  const char* wd = git_repository_workdir(repo);
  if (!wd) return sentence("The repository has no working tree");
  // A reword or squash that stopped at a conflict takes the plan's message when it is
  // committed now; any other message git proposes stays.
  env.emplace_back("SAROVEL_REBASE_DIR", (git_dir(repo) / "rebase-merge").string());
  auto run = run_user_git(git, {"rebase", flag}, wd, env);
  if (!run) return run.take_error();
  if (rebase_folder_exists(git_dir(repo))) {
    if (std::string(flag) == "--abort") return sentence("Rebase failed: " + stderr_text(run->err));
    return false;
  }
  if (run->exit_code != 0) return sentence("Rebase failed: " + stderr_text(run->err));
  return true;
}

// A state file replaced in one step (written beside it, then renamed over it), so that a kill
// leaves the old text or the new one, never a cut one.
Status replace_state_file(const fs::path& target, const std::string& text) {
  if (int e = platform::write_file_whole(target, text); e != 0)
    return sentence("Could not rewrite the rebase's state: " + std::string(std::strerror(e)));
  return {};
}

bool is_full_id(std::string_view s) {
  if (s.size() != 40) return false;
  for (char ch : s)
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  return true;
}

// The ids in the first column of a list of "old new" lines (git's rewritten-list, libgit2's
// rewritten); a line cut short by a kill is left out.
std::vector<std::string> rewritten_sources(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream in(read_text(file));
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 81 || line[40] != ' ') continue;
    std::string from = line.substr(0, 40), to = line.substr(41, 40);
    if (is_full_id(from) && is_full_id(to)) out.push_back(from);
  }
  return out;
}

// The tree of HEAD, or null.
Tree head_tree(git_repository* repo) {
  git_object* obj = nullptr;
  if (git_revparse_single(&obj, repo, "HEAD^{tree}") < 0) {
    git_error_clear();
    return Tree();
  }
  return Tree(reinterpret_cast<git_tree*>(obj));
}

// Staged changes: the index differs from HEAD's tree.
bool index_differs_from_head(git_repository* repo) {
  Tree t = head_tree(repo);
  git_index* i = nullptr;
  if (!t || git_repository_index(&i, repo) < 0) {
    git_error_clear();
    return true;  // unknown: leave the decision to git
  }
  Index idx(i);
  git_diff* d = nullptr;
  if (git_diff_tree_to_index(&d, repo, t.get(), i, nullptr) < 0) {
    git_error_clear();
    return true;
  }
  bool differs = git_diff_num_deltas(d) > 0;
  git_diff_free(d);
  return differs;
}

// Whether HEAD's tree already holds the change `c` makes (every path it changes has its
// version of it in HEAD), as after a pick, a fixup or a squash of it.
bool head_has_change_of(git_repository* repo, git_commit* c) {
  Tree head = head_tree(repo);
  if (!head) return false;
  git_tree *ct = nullptr, *pt = nullptr;
  if (git_commit_tree(&ct, c) < 0) {
    git_error_clear();
    return false;
  }
  Tree theirs(ct);
  Tree base;
  if (git_commit_parentcount(c) > 0) {
    git_commit* p = nullptr;
    if (git_commit_parent(&p, c, 0) == 0) {
      Commit parent(p);
      if (git_commit_tree(&pt, p) == 0) base.reset(pt);
    }
  }
  git_error_clear();
  git_diff* d = nullptr;
  if (git_diff_tree_to_tree(&d, repo, base.get(), theirs.get(), nullptr) < 0) {
    git_error_clear();
    return false;
  }
  bool all = true;
  for (size_t k = 0; all && k < git_diff_num_deltas(d); ++k) {
    const git_diff_delta* delta = git_diff_get_delta(d, k);
    git_tree_entry* e = nullptr;
    int rc = git_tree_entry_bypath(&e, head.get(), delta->new_file.path);
    if (delta->status == GIT_DELTA_DELETED) {
      all = rc == GIT_ENOTFOUND;
    } else {
      all = rc == 0 && git_oid_equal(git_tree_entry_id(e), &delta->new_file.id);
    }
    if (e) git_tree_entry_free(e);
    git_error_clear();
  }
  git_diff_free(d);
  return all;
}

// git writes a step into `done` before it picks it; a git that was killed in between leaves a
// step that `git rebase --continue` would count as taken, and its commit would be lost. Such a
// step (its commit neither in the rewritten history nor staged, nor one git stopped at on
// purpose) is put back at the head of the todo, so that the continue picks it.
Status put_back_lost_step(git_repository* repo) {
  fs::path rm = git_dir(repo) / "rebase-merge";
  std::string done_text = read_text(rm / "done");
  auto done = parse_rebase_todo(done_text);
  if (done.empty()) return {};
  const auto& step = done.back();
  static const std::set<std::string> kPicks = {"pick", "p", "reword", "r", "edit", "e",
                                                "squash", "s", "fixup", "f"};
  if (!kPicks.count(step.action)) return {};
  git_object* obj = nullptr;
  if (git_revparse_single(&obj, repo, (step.oid + "^{commit}").c_str()) < 0) {
    git_error_clear();
    return {};
  }
  Object o(obj);
  auto* c = reinterpret_cast<git_commit*>(obj);
  std::string id = oid_hex(git_commit_id(c));
  // A stop git made at this step (a conflict, an edit) names it in REBASE_HEAD.
  git_oid stopped;
  if (git_reference_name_to_id(&stopped, repo, "REBASE_HEAD") == 0 &&
      git_oid_equal(&stopped, git_commit_id(c)))
    return {};
  git_error_clear();
  for (const char* list : {"rewritten-list", "rewritten-pending"})
    for (const auto& from : rewritten_sources(rm / list))
      if (from == id) return {};
  if (index_differs_from_head(repo) || head_has_change_of(repo, c))
    return {};

  // Rewrite both lists: the step leaves `done` and heads the todo again.
  std::string line;
  size_t end = done_text.find_last_not_of("\r\n");
  size_t begin = done_text.rfind('\n', end);
  begin = begin == std::string::npos ? 0 : begin + 1;
  line = done_text.substr(begin, end + 1 - begin);
  std::string todo = read_text(rm / "git-rebase-todo");
  // The todo first: a kill between the two leaves the step in both lists, and the next look
  // finds it at the todo's head already.
  auto remaining = parse_rebase_todo(todo);
  bool queued = !remaining.empty() && remaining.front().action == step.action &&
                remaining.front().oid == step.oid;
  if (!queued)
    if (auto w = replace_state_file(rm / "git-rebase-todo", line + "\n" + todo); !w) return w;
  return replace_state_file(rm / "done", done_text.substr(0, begin));
}

// libgit2 rewrites `msgnum` and `end` in place: a kill in the middle leaves one empty, and
// libgit2 then refuses to open the rebase at all. Both are rebuilt from the plan: `end` from the
// cmt.N files, `msgnum` as the last step whose commit the rewritten list holds, or the one after
// it when the index holds that step's change.
Status repair_libgit2_state(git_repository* repo) {
  fs::path rm = git_dir(repo) / "rebase-merge";
  auto valid = [](const fs::path& p) {
    std::error_code ec;
    if (!fs::exists(p, ec)) return true;
    std::string t = trimmed(read_text(p));
    return !t.empty() && t.size() <= 9 && t.find_first_not_of("0123456789") == std::string::npos;
  };
  if (valid(rm / "msgnum") && valid(rm / "end")) return {};
  std::vector<std::string> plan;
  for (size_t n = 1;; ++n) {
    std::error_code ec;
    fs::path f = rm / ("cmt." + std::to_string(n));
    if (!fs::exists(f, ec)) break;
    std::string id = trimmed(read_text(f));
    if (!is_full_id(id)) return sentence("The rebase's state is damaged: " + f.string());
    plan.push_back(id);
  }
  if (plan.empty()) return sentence("The rebase's state is damaged: it lists no commit");
  auto done = rewritten_sources(rm / "rewritten");
  size_t msgnum = 0;
  for (size_t n = 0; n < plan.size(); ++n)
    if (std::find(done.begin(), done.end(), plan[n]) != done.end()) msgnum = n + 1;
  // Staged changes are the step after the last one committed, applied and not yet committed:
  // that step is the one under way, and the continue commits it.
  if (msgnum < plan.size() && index_differs_from_head(repo)) ++msgnum;
  if (auto s = replace_state_file(rm / "end", std::to_string(plan.size()) + "\n"); !s) return s;
  if (msgnum == 0) {
    std::error_code ec;
    fs::remove(rm / "msgnum", ec);
    return {};
  }
  return replace_state_file(rm / "msgnum", std::to_string(msgnum) + "\n");
}

}  // namespace

RebaseLayout rebase_layout(git_repository* repo) {
  fs::path gd = git_dir(repo);
  std::error_code ec;
  if (fs::exists(gd / "rebase-apply", ec)) return RebaseLayout::Git;
  fs::path rm = gd / "rebase-merge";
  if (!fs::exists(rm, ec)) return RebaseLayout::None;
  if (fs::exists(rm / "git-rebase-todo", ec) || fs::exists(rm / "interactive", ec) ||
      fs::exists(rm / "done", ec))
    return RebaseLayout::Git;
  return RebaseLayout::Libgit2;
}

Result<std::string> resolve_commit_id(git_repository* repo, const std::string& revision) {
  if (revision.empty()) return sentence("No revision given");
  if (revision.front() == '-') return sentence("Invalid revision: " + revision);
  if (has_control_char(revision)) return sentence("Invalid revision: it holds a control character");
  git_object* obj = nullptr;
  int rc = git_revparse_single(&obj, repo, revision.c_str());
  if (rc < 0) {
    git_error_clear();
    return sentence("Unknown revision: " + revision);
  }
  Object o(obj);
  git_object* peeled = nullptr;
  rc = git_object_peel(&peeled, obj, GIT_OBJECT_COMMIT);
  if (rc < 0) {
    git_error_clear();
    return sentence("'" + revision + "' is not a commit");
  }
  Object p(peeled);
  return oid_hex(git_object_id(peeled));
}

Status refuse_while_busy(git_repository* repo) {
  int state = git_repository_state(repo);
  const char* what = nullptr;
  switch (state) {
    case GIT_REPOSITORY_STATE_NONE:
      return {};
    case GIT_REPOSITORY_STATE_MERGE:
      what = "A merge";
      break;
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE:
      what = "A revert";
      break;
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
      what = "A cherry-pick";
      break;
    case GIT_REPOSITORY_STATE_BISECT:
      what = "A bisect";
      break;
    default:
      what = "A rebase";
  }
  return sentence(std::string(what) + " is in progress: finish or abort it first");
}

Result<bool> rebase_branch(git_repository* repo, const std::string& onto) {
  if (auto s = refuse_while_busy(repo); !s) return s.take_error();
  if (auto s = refuse_while_index_locked(repo); !s) return s.take_error();
  auto ends = rebase_ends(repo, onto);
  if (!ends) return ends.take_error();
  // HEAD already contains onto: nothing to replay.
  if (git_oid_equal(&ends->base_id, &ends->onto_id)) return true;
  auto clean = tree_is_clean(repo);
  if (!clean) return clean.take_error();
  if (!*clean)
    return sentence(
        "Your working tree has uncommitted changes: commit or stash them before rebasing");
  auto sig = commit_signature(repo);
  if (!sig) return sig.take_error();

  git_rebase* rb = nullptr;
  git_rebase_options opts = GIT_REBASE_OPTIONS_INIT;
  opts.inmemory = 1;
  int rc =
      git_rebase_init(&rb, repo, ends->branch.get(), ends->upstream.get(), ends->onto.get(), &opts);
  if (rc < 0) return local_error(rc, kRebase);
  Rebase rebase(rb);
  git_oid tip = ends->onto_id;
  bool conflicted = false;
  for (;;) {
    git_rebase_operation* op = nullptr;
    rc = git_rebase_next(&op, rb);
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return local_error(rc, kRebase);
    git_index* mi = nullptr;
    rc = git_rebase_inmemory_index(&mi, rb);
    if (rc < 0) return local_error(rc, kRebase);
    bool conflict = git_index_has_conflicts(mi) != 0;
    git_index_free(mi);
    if (conflict) {
      conflicted = true;
      break;
    }
    git_oid made;
    rc = git_rebase_commit(&made, rb, nullptr, sig->get(), nullptr, nullptr);
    if (rc == GIT_EAPPLIED) {
      git_error_clear();
      continue;
    }
    if (rc < 0) return local_error(rc, kRebase);
    tip = made;
  }
  rebase.reset();
  if (conflicted) return rebase_on_disk(repo, *ends, sig->get());
  if (auto s = move_branch(repo, *ends, &tip); !s) return s.take_error();
  return true;
}

Result<bool> continue_rebase(git_repository* repo, const std::optional<std::string>& git,
                             const GitEnv& env) {
  auto layout = rebase_layout(repo);
  if (layout == RebaseLayout::None) return sentence("No rebase in progress");
  if (index_has_conflicts(repo))
    return sentence("Resolve every conflict (and stage the result) before continuing the rebase");
  if (auto s = refuse_while_index_locked(repo); !s) return s.take_error();
  if (layout == RebaseLayout::Git) {
    if (!git) return sentence("Git not found: the system git is needed to continue this rebase");
    if (auto s = put_back_lost_step(repo); !s) return s.take_error();
    return git_rebase_step(*git, repo, "--continue", env);
  }
  if (auto s = repair_libgit2_state(repo); !s) return s.take_error();
  auto sig = commit_signature(repo);
  if (!sig) return sig.take_error();
  git_rebase* rb = nullptr;
  git_rebase_options opts = GIT_REBASE_OPTIONS_INIT;
  int rc = git_rebase_open(&rb, repo, &opts);
  if (rc < 0) return local_error(rc, kContinue);
  Rebase rebase(rb);
  if (git_rebase_operation_current(rb) != GIT_REBASE_NO_OPERATION) {
    git_oid made;
    rc = git_rebase_commit(&made, rb, nullptr, sig->get(), nullptr, nullptr);
    if (rc < 0 && rc != GIT_EAPPLIED) return local_error(rc, kContinue);
    git_error_clear();
  }
  return run_steps(repo, rb, sig->get(), kContinue);
}

Status abort_rebase(git_repository* repo, const std::optional<std::string>& git,
                    const GitEnv& env) {
  auto layout = rebase_layout(repo);
  if (layout == RebaseLayout::None) return sentence("No rebase in progress");
  // Nothing moves while the index is locked: an abort that rewrote the files and the branch and
  // then found the lock would leave neither the rebase nor what came before it.
  if (auto s = refuse_while_index_locked(repo); !s) return s.take_error();
  // git aborts either kind of folder (it reads only head-name, onto and orig-head, so a damaged
  // step counter does not stop it), and takes the index lock before it changes anything.
  if (git) {
    auto r = git_rebase_step(*git, repo, "--abort", env);
    if (!r) return r.take_error();
    return {};
  }
  if (layout == RebaseLayout::Git)
    return sentence("Git not found: the system git is needed to abort this rebase");
  if (auto s = repair_libgit2_state(repo); !s) return s.take_error();
  git_rebase* rb = nullptr;
  git_rebase_options opts = GIT_REBASE_OPTIONS_INIT;
  int rc = git_rebase_open(&rb, repo, &opts);
  if (rc < 0) return local_error(rc, kAbort);
  Rebase rebase(rb);
  rc = git_rebase_abort(rb);
  if (rc < 0) return local_error(rc, kAbort);
  return {};
}

std::optional<std::string> rebasing_branch(git_repository* repo) {
  fs::path gd = git_dir(repo);
  for (const char* folder : {"rebase-merge", "rebase-apply"}) {
    bool ok = false;
    std::string name = trimmed(read_text(gd / folder / "head-name", &ok));
    if (ok && !name.empty()) return name;
  }
  return std::nullopt;
}

Result<std::optional<models::RebaseState>> rebase_state(git_repository* repo) {
  fs::path gd = git_dir(repo);
  auto layout = rebase_layout(repo);
  if (layout == RebaseLayout::None) return std::optional<models::RebaseState>();
  models::RebaseState s;
  std::error_code ec;
  fs::path rm = gd / "rebase-merge";
  fs::path folder = fs::exists(rm, ec) ? rm : gd / "rebase-apply";
  if (folder == rm && layout == RebaseLayout::Git) {
    s.is_interactive = true;
    s.done_entries = parse_rebase_todo(read_text(rm / "done"));
    s.remaining_entries = parse_rebase_todo(read_text(rm / "git-rebase-todo"));
    s.current_step = static_cast<uint32_t>(s.done_entries.size());
    s.total_steps = s.current_step + static_cast<uint32_t>(s.remaining_entries.size());
    if (!s.done_entries.empty()) s.current_commit = s.done_entries.back().oid;
  } else if (folder == rm) {
    // libgit2's own folder: the step under way and the number of steps, and the id of the
    // step's commit in its cmt.N file.
    s.current_step = read_number(rm / "msgnum");
    s.total_steps = read_number(rm / "end");
    if (s.current_step > 0) {
      bool ok = false;
      std::string id = trimmed(read_text(rm / ("cmt." + std::to_string(s.current_step)), &ok));
      if (ok && !id.empty()) s.current_commit = id;
    }
  } else {
    s.current_step = read_number(folder / "next");
    s.total_steps = read_number(folder / "last");
  }
  bool ok = false;
  std::string onto = trimmed(read_text(folder / "onto", &ok));
  if (ok) s.onto = onto;
  s.has_conflicts = index_has_conflicts(repo);
  return std::optional<models::RebaseState>(std::move(s));
}

std::optional<std::string> checked_out_branch(git_repository* repo) {
  git_reference* h = nullptr;
  if (git_reference_lookup(&h, repo, "HEAD") < 0) {
    git_error_clear();
    return std::nullopt;
  }
  Reference head(h);
  if (git_reference_type(h) == GIT_REFERENCE_SYMBOLIC) return git_reference_symbolic_target(h);
  return "HEAD";
}

std::optional<models::RebasePlanEntry> parse_rebase_todo_line(std::string_view line) {
  size_t a = line.find(' ');
  if (a == std::string_view::npos) return std::nullopt;
  models::RebasePlanEntry e;
  e.action = std::string(line.substr(0, a));
  std::string_view rest = line.substr(a + 1);
  size_t b = rest.find(' ');
  if (b == std::string_view::npos) {
    e.oid = std::string(rest);
  } else {
    e.oid = std::string(rest.substr(0, b));
    e.message = std::string(rest.substr(b + 1));
  }
  return e;
}

std::vector<models::RebasePlanEntry> parse_rebase_todo(std::string_view text) {
  std::vector<models::RebasePlanEntry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string t = trimmed(line);
    if (t.empty() || t.front() == '#') continue;
    if (auto e = parse_rebase_todo_line(line)) out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace sarovel::services
