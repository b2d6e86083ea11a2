// The plan of an interactive rebase: the commits it replays, its conflict prediction, its
// checks, and its run through the system git; and the autosquash rebase.
#include <fcntl.h>
#include <git2.h>
#include <git2/sys/errors.h>
#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "platform/private_temp.h"
#include "platform/process.h"
#include "services/branches/git_ops_internal.h"
#include "services/branches/git_rebase.h"
#include "services/repository/git_service.h"
#include "services/system_git/git_executable.h"
#include "services/system_git/repository_pin.h"

namespace sarovel::services {

using namespace ops;
namespace fs = std::filesystem;

namespace {

bool is_full_hex(std::string_view s) {
  if (s.size() != 40) return false;
  for (char ch : s)
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F')))
      return false;
  return true;
}

std::string lower(std::string s) {
  for (auto& ch : s)
    if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

bool has_control_char(std::string_view s) {
  for (unsigned char ch : s)
    if (ch < 0x20 || ch == 0x7f) return true;
  return false;
}

Err lib(std::string lead) {
  const git_error* e = git_error_last();
  std::string text = lead + (e && e->message ? e->message : "unknown error");
  git_error_clear();
  return sentence(std::move(text));
}

struct Range {
  git_oid onto{};
  git_oid head{};
};

Result<Range> range_ends(git_repository* repo, const std::string& onto) {
  Range r;
  auto id = resolve_commit_id(repo, onto);
  if (!id) return id.take_error();
  git_oid_fromstr(&r.onto, id->c_str());
  git_reference* h = nullptr;
  if (git_repository_head(&h, repo) < 0) return lib("Error getting HEAD: ");
  Reference head(h);
  git_object* obj = nullptr;
  if (git_reference_peel(&obj, h, GIT_OBJECT_COMMIT) < 0) return lib("HEAD is not a commit: ");
  r.head = *git_object_id(obj);
  git_object_free(obj);
  git_oid base;
  if (git_merge_base(&base, repo, &r.head, &r.onto) < 0) return lib("Could not find merge base: ");
  return r;
}

}  // namespace

Result<std::vector<models::CommitBrief>> rebase_commits(git_repository* repo,
                                                        const std::string& onto) {
  auto r = range_ends(repo, onto);
  if (!r) return r.take_error();
  git_revwalk* w = nullptr;
  if (git_revwalk_new(&w, repo) < 0) return lib("Error creating revwalk: ");
  Owned<git_revwalk, git_revwalk_free> walk(w);
  if (git_revwalk_push(w, &r->head) < 0) return lib("Error pushing HEAD: ");
  // Everything onto reaches is hidden, not one merge base: on a criss-cross history there are
  // several, and git's todo leaves out what any of them reaches.
  if (git_revwalk_hide(w, &r->onto) < 0) return lib("Error hiding onto: ");
  if (git_revwalk_sorting(w, GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE) < 0)
    return lib("Error setting sort: ");
  std::vector<models::CommitBrief> out;
  git_oid id;
  for (;;) {
    int rc = git_revwalk_next(&id, w);
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return lib("Revwalk error: ");
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, &id) < 0) return lib("Error finding commit: ");
    Commit commit(c);
    // A merge is not replayed, as in git's own todo (a pick of one fails).
    if (git_commit_parentcount(c) > 1) continue;
    models::CommitBrief b;
    b.oid = oid_hex(&id);
    b.short_oid = b.oid.substr(0, 7);
    b.message = utf8_or_empty(git_commit_summary(c));
    const git_signature* a = git_commit_author(c);
    b.author = a && a->name && is_valid_utf8(a->name) ? a->name : "Unknown";
    b.timestamp = git_commit_time(c);
    const char* whole = git_commit_message(c);
    b.full_message = whole && is_valid_utf8(whole) ? whole : "";
    out.push_back(std::move(b));
  }
  git_error_clear();
  return out;
}

Result<std::vector<bool>> predict_rebase_conflicts(git_repository* repo, const std::string& onto,
                                                   const std::vector<std::string>& plan_oids) {
  auto range = rebase_commits(repo, onto);
  if (!range) return range.take_error();
  std::set<std::string> in_range;
  for (const auto& b : *range) in_range.insert(b.oid);
  for (const auto& id : plan_oids) {
    if (!is_full_hex(id)) return sentence("Invalid OID '" + id + "': not a full commit id");
    if (!in_range.count(lower(id)))
      return sentence("Commit " + id + " is not one of the commits this rebase replays");
  }
  auto onto_id = resolve_commit_id(repo, onto);
  if (!onto_id) return onto_id.take_error();

  // Trees the replay writes go to an object database in memory, dropped with it.
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) < 0) return lib("Error opening the object database: ");
  Owned<git_odb, git_odb_free> db(odb);
  git_odb_backend* mem = nullptr;
  if (git_mempack_new(&mem) < 0) return lib("Error creating the in-memory object database: ");
  if (git_odb_add_backend(odb, mem, 1000) < 0) {
    mem->free(mem);
    return lib("Error creating the in-memory object database: ");
  }
  struct Reset {
    git_odb_backend* m;
    ~Reset() { git_mempack_reset(m); }
  } reset{mem};

  git_oid oid;
  git_oid_fromstr(&oid, onto_id->c_str());
  git_commit* oc = nullptr;
  if (git_commit_lookup(&oc, repo, &oid) < 0) return lib("Error getting onto tree: ");
  Commit onto_commit(oc);
  git_tree* ct = nullptr;
  if (git_commit_tree(&ct, oc) < 0) return lib("Error getting onto tree: ");
  Tree current(ct);

  std::vector<bool> out;
  for (const auto& text : plan_oids) {
    git_oid id;
    git_oid_fromstr(&id, text.c_str());
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, &id) < 0) return lib("Commit not found: ");
    Commit commit(c);
    git_tree* t = nullptr;
    if (git_commit_tree(&t, c) < 0) return lib("Error getting commit tree: ");
    Tree theirs(t);
    Tree base;
    if (git_commit_parentcount(c) > 0) {
      git_commit* p = nullptr;
      if (git_commit_parent(&p, c, 0) == 0) {
        Commit parent(p);
        git_tree* pt = nullptr;
        if (git_commit_tree(&pt, p) == 0) base.reset(pt);
      }
    }
    git_error_clear();
    git_index* mi = nullptr;
    if (git_merge_trees(&mi, repo, base ? base.get() : current.get(), current.get(), t, nullptr) <
        0) {
      git_error_clear();
      out.push_back(true);
      continue;
    }
    Index merged(mi);
    if (git_index_has_conflicts(mi)) {
      out.push_back(true);
      continue;
    }
    out.push_back(false);
    git_oid tree_id;
    if (git_index_write_tree_to(&tree_id, mi, repo) == 0) {
      git_tree* nt = nullptr;
      if (git_tree_lookup(&nt, repo, &tree_id) == 0) current.reset(nt);
    }
    git_error_clear();
  }
  return out;
}

Result<std::string> checked_todo(git_repository* repo, const std::string& onto_id,
                                 const std::vector<models::RebasePlanEntry>& plan) {
  static const std::unordered_map<std::string, std::string> kActions = {
      {"pick", "pick"},   {"p", "pick"},  {"reword", "reword"}, {"r", "reword"},
      {"edit", "edit"},   {"e", "edit"},  {"squash", "squash"}, {"s", "squash"},
      {"fixup", "fixup"}, {"f", "fixup"}, {"drop", "drop"},     {"d", "drop"}};
  auto range = rebase_commits(repo, onto_id);
  if (!range) return range.take_error();
  std::set<std::string> left;
  for (const auto& b : *range) left.insert(b.oid);
  if (plan.empty()) return sentence("The rebase plan is empty");
  std::string todo;
  for (size_t i = 0; i < plan.size(); ++i) {
    const auto& e = plan[i];
    std::string step = "Step " + std::to_string(i + 1) + " of the plan: ";
    if (has_control_char(e.action) || has_control_char(e.oid))
      return sentence(step + "a line break or control character is not allowed");
    auto a = kActions.find(e.action);
    if (a == kActions.end()) return sentence(step + "unknown action '" + e.action + "'");
    if (!is_full_hex(e.oid)) return sentence(step + "'" + e.oid + "' is not a full commit id");
    std::string id = lower(e.oid);
    if (!left.count(id)) {
      bool known = false;
      for (const auto& b : *range) known = known || b.oid == id;
      return sentence(step + (known ? "commit " + id + " appears twice"
                                    : "commit " + id +
                                          " is not one of the commits this "
                                          "rebase replays"));
    }
    left.erase(id);
    // The todo shows a message's first line only, for orientation: a reword's or squash's
    // whole message reaches git through its message editor.
    std::string shown = e.message.substr(0, e.message.find_first_of("\r\n"));
    for (auto& ch : shown)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
    todo += a->second + " " + id + " " + shown + "\n";
  }
  if (!left.empty())
    return sentence("The plan leaves out commit " + *left.begin() +
                    ": give it a step (drop it to remove it)");
  return todo;
}

namespace {

bool is_action(const std::string& a, const char* word, const char* letter) {
  return a == word || a == letter;
}

}  // namespace

namespace {

// Whether `message` is only the summary of the commit `oid` (the text the plan shows for it),
// so that it changes nothing.
bool is_own_summary(git_repository* repo, const std::string& oid, const std::string& message) {
  if (!repo) return false;
  git_oid id;
  if (git_oid_fromstr(&id, oid.c_str()) < 0) {
    git_error_clear();
    return false;
  }
  git_commit* c = nullptr;
  if (git_commit_lookup(&c, repo, &id) < 0) {
    git_error_clear();
    return false;
  }
  Commit commit(c);
  std::string summary = utf8_or_empty(git_commit_summary(c));
  auto trimmed = [](std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    return s.substr(b);
  };
  return !summary.empty() && trimmed(message) == trimmed(summary);
}

}  // namespace

Result<std::map<std::string, std::string>> plan_messages(
    const std::vector<models::RebasePlanEntry>& plan, git_repository* repo, PlanMessages mode) {
  std::map<std::string, std::string> out;
  if (mode == PlanMessages::None) return out;
  auto unchanged = [&](const std::string& oid, const std::string& message) {
    return mode == PlanMessages::Changed && is_own_summary(repo, oid, message);
  };
  // git asks for a message twice in a plan: at a reword, for that commit, and at the last step of
  // a run of squashes and fixups that holds a squash, for the folded commit. The message of that
  // run is the one its last squash step carries; drops inside a run do not end it, as for git.
  std::string run_message, run_last;
  bool run_has_squash = false, run_unchanged = false;
  auto end_run = [&] {
    if (run_has_squash && !run_last.empty() && !run_unchanged) out[run_last] = run_message;
    run_message.clear();
    run_last.clear();
    run_has_squash = false;
    run_unchanged = false;
  };
  for (size_t i = 0; i < plan.size(); ++i) {
    const auto& e = plan[i];
    bool reword = is_action(e.action, "reword", "r");
    bool squash = is_action(e.action, "squash", "s");
    bool fixup = is_action(e.action, "fixup", "f");
    if (is_action(e.action, "drop", "d")) continue;
    if ((reword || squash) && e.message.find_first_not_of(" \t") == std::string::npos)
      return sentence("Step " + std::to_string(i + 1) +
                      " of the plan: a commit message is required");
    if (!squash && !fixup) end_run();
    if (reword && !unchanged(e.oid, e.message)) out[lower(e.oid)] = e.message;
    if (squash || fixup) {
      run_last = lower(e.oid);
      if (squash) {
        run_has_squash = true;
        run_message = e.message;
        run_unchanged = unchanged(e.oid, e.message);
      }
    }
  }
  end_run();
  return out;
}

Result<bool> run_interactive_rebase(const std::string& git, const std::string& work_dir,
                                    const std::string& git_dir, const std::string& onto_id,
                                    const std::string& todo, const GitEnv& env,
                                    const std::map<std::string, std::string>& messages) {
  // The plan and the messages live in a folder of the process only for this run; the
  // messages are copied beside git's own state by the todo editor, so that a continue after a
  // pause (or after a restart) still finds them, and they go when git ends the rebase.
  auto folder = platform::PrivateTempFolder::make("rebase");
  if (!folder) return sentence("Error writing rebase script: " + folder.error());
  fs::path plan_file = folder->path() / "todo";
  if (auto w = platform::write_new_private_file(plan_file, todo); !w)
    return sentence("Error writing rebase script: " + w.error());
  fs::path message_dir = folder->path() / "messages";
  std::error_code ec;
  if (!fs::create_directory(message_dir, ec))
    return sentence("Error writing rebase messages: " + ec.message());
  for (const auto& [id, message] : messages)
    if (auto w = platform::write_new_private_file(message_dir / id, message + "\n"); !w)
      return sentence("Error writing rebase messages: " + w.error());

  platform::ProcessOptions o;
  o.cwd = work_dir;
  o.parse_output = true;
  o.timeout = std::chrono::minutes(30);
  git_executable::keep_non_interactive(o);
  for (const auto& [k, v] : env) o.set(k, v);
  o.set("SAROVEL_REBASE_PLAN", plan_file.string());
  o.set("SAROVEL_REBASE_MESSAGES_FROM", message_dir.string());
  o.set("SAROVEL_REBASE_DIR", (fs::path(git_dir) / "rebase-merge").string());
  if (auto pinned = sarovel::git_executable::pin_run(o, work_dir); !pinned)
    return pinned.take_error();
  auto r = platform::run_process({git, "rebase", "-i", "--end-of-options", onto_id}, o);
  if (!r) return sentence("Error running git rebase: " + r.error());
  if (fs::exists(fs::path(git_dir) / "rebase-merge", ec) ||
      fs::exists(fs::path(git_dir) / "rebase-apply", ec))
    return false;
  if (r->success()) return true;
  std::string text = path_to_string(r->err);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return sentence("Rebase failed: " + text);
}

Result<bool> autosquash_rebase(const std::string& git, git_repository* repo,
                               const std::string& target, const GitEnv& env) {
  if (auto s = refuse_while_busy(repo); !s) return s.take_error();
  auto id = resolve_commit_id(repo, target);
  if (!id) return id.take_error();
  git_oid oid;
  git_oid_fromstr(&oid, id->c_str());
  git_commit* c = nullptr;
  if (git_commit_lookup(&c, repo, &oid) < 0) return lib("Commit not found: ");
  Commit commit(c);
  if (git_commit_parentcount(c) == 0)
    return sentence("The first commit of the history cannot be the target of an autosquash");
  std::string parent = oid_hex(git_commit_parent_id(c, 0));
  const char* wd = git_repository_workdir(repo);
  if (!wd) return sentence("The repository has no working tree");
  platform::ProcessOptions o;
  o.cwd = wd;
  o.parse_output = true;
  o.timeout = std::chrono::minutes(30);
  // The todo editor keeps git's list as autosquash arranged it; a squash! commit's message is
  // git's combined one.
  git_executable::keep_non_interactive(o);
  for (const auto& [k, v] : env) o.set(k, v);
  sarovel::git_executable::apply_pin(o, sarovel::git_executable::pin_for(repo));
  auto r =
      platform::run_process({git, "rebase", "-i", "--autosquash", "--end-of-options", parent}, o);
  if (!r) return sentence("IO error: " + r.error());
  std::error_code ec;
  fs::path gd = git_repository_path(repo);
  if (fs::exists(gd / "rebase-merge", ec) || fs::exists(gd / "rebase-apply", ec)) return false;
  if (r->success()) return true;
  std::string text = path_to_string(r->err);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return sentence("Git command failed: " + text);
}

}  // namespace sarovel::services
