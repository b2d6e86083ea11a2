// The plan of an interactive rebase: the commits it replays, its conflict prediction, its
// checks, and its run through the system git; and the autosquash rebase.
#include <fcntl.h>
#include <git2.h>
#include <git2/sys/errors.h>
#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "platform/process.h"
#include "services/branches/git_ops_internal.h"
#include "services/branches/git_rebase.h"
#include "services/repository/git_service.h"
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

// A single-quoted word for sh: every ' closes the quote, is escaped, and reopens it.
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'')
      out += "'\\''";
    else
      out += ch;
  }
  return out + "'";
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
    if (has_control_char(e.action) || has_control_char(e.oid) || has_control_char(e.message))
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
    todo += a->second + " " + id + " " + e.message + "\n";
  }
  if (!left.empty())
    return sentence("The plan leaves out commit " + *left.begin() +
                    ": give it a step (drop it to remove it)");
  return todo;
}

Result<std::map<std::string, std::string>> plan_messages(
    const std::vector<models::RebasePlanEntry>& plan) {
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < plan.size(); ++i) {
    const auto& e = plan[i];
    if (e.action != "reword" && e.action != "r" && e.action != "squash" && e.action != "s")
      continue;
    if (e.message.find_first_not_of(" \t") == std::string::npos)
      return sentence("Step " + std::to_string(i + 1) +
                      " of the plan: a commit message is required");
    out[lower(e.oid)] = e.message;
  }
  return out;
}

namespace {

// A private folder holding one file per message, named by the commit's id, and the editor
// script that copies the message of the step git stopped at (the last line of its done list)
// over the file git asks to be edited. Everything is removed with the folder.
class MessageEditor {
 public:
  ~MessageEditor() {
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }
  Result<std::string> prepare(const fs::path& tmp, const std::string& git_dir,
                              const std::map<std::string, std::string>& messages) {
    std::string pattern = (tmp / "sarovel_messages_XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data()))
      return sentence(std::string("Error writing rebase messages: ") + std::strerror(errno));
    dir_ = name.data();
    for (const auto& [id, message] : messages)
      if (!write(dir_ / id, message + "\n"))
        return sentence("Error writing rebase messages: " + std::string(std::strerror(errno)));
    std::string done = (fs::path(git_dir) / "rebase-merge" / "done").string();
    std::string script = "id=$(grep -v '^#' " + sh_quote(done) +
                         " | tail -n 1 | cut -d ' ' -f 2)\n"
                         "case \"$id\" in ''|*[!0-9a-f]*) exit 1 ;; esac\n"
                         "m=" +
                         sh_quote(dir_.string()) +
                         "/\"$id\"\n"
                         "[ -f \"$m\" ] || exit 1\n"
                         "cat -- \"$m\" > \"$1\"\n";
    if (!write(dir_ / "editor.sh", script))
      return sentence("Error writing rebase messages: " + std::string(std::strerror(errno)));
    return "sh " + sh_quote((dir_ / "editor.sh").string());
  }

 private:
  static bool write(const fs::path& p, const std::string& text) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
  }
  fs::path dir_;
};

}  // namespace

Result<bool> run_interactive_rebase(const std::string& git, const std::string& work_dir,
                                    const std::string& git_dir, const std::string& onto_id,
                                    const std::string& todo, const GitEnv& env,
                                    const std::map<std::string, std::string>& messages) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  MessageEditor editor;
  std::string editor_command;
  if (!messages.empty()) {
    auto made = editor.prepare(tmp, git_dir, messages);
    if (!made) return made.take_error();
    editor_command = *made;
  }
  std::string pattern = (tmp / "sarovel_rebase_XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return sentence(std::string("Error writing rebase script: ") + std::strerror(errno));
  std::string path(name.data());
  struct Remove {
    std::string p;
    ~Remove() { ::unlink(p.c_str()); }
  } remove{path};
  size_t done = 0;
  while (done < todo.size()) {
    ssize_t n = ::write(fd, todo.data() + done, todo.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return sentence(std::string("Error writing rebase script: ") + std::strerror(e));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);

  // git hands the editor to sh with its todo's path appended: the plan travels only in the
  // file, never through the shell.
  platform::ProcessOptions o;
  o.cwd = work_dir;
  o.parse_output = true;
  o.new_session = true;
  o.timeout = std::chrono::minutes(30);
  o.set("GIT_TERMINAL_PROMPT", "0");
  for (const auto& [k, v] : env) o.set(k, v);
  o.set("GIT_SEQUENCE_EDITOR", "cp -- " + sh_quote(path));
  if (!editor_command.empty()) o.set("GIT_EDITOR", editor_command);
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
  o.new_session = true;
  o.timeout = std::chrono::minutes(30);
  o.set("GIT_TERMINAL_PROMPT", "0");
  for (const auto& [k, v] : env) o.set(k, v);
  o.set("GIT_SEQUENCE_EDITOR", "true");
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
