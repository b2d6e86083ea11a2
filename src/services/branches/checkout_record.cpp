#include "services/branches/checkout_record.h"

#include <fcntl.h>
#include <git2/sys/errors.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/bounded_file.h"
#include "services/repository/git_identity.h"
#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"
#include "services/repository/index_file.h"

namespace sarovel::services {

namespace {

using Tree = Owned<git_tree, git_tree_free>;
using Commit = Owned<git_commit, git_commit_free>;
using Reference = Owned<git_reference, git_reference_free>;

constexpr const char* kNoteName = "sarovel-checkout";
constexpr const char* kNoteHeader = "sarovel checkout 1";

// Git folders whose checkout this process is writing right now: their note is no interruption.
std::mutex& flight_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& in_flight() {
  static std::set<std::string> s;
  return s;
}

std::string git_dir_of(git_repository* repo) { return git_repository_path(repo); }
std::string note_path(const std::string& git_dir) { return git_dir + kNoteName; }

std::string lib_error() {
  const git_error* e = git_error_last();
  return e && e->message ? e->message : "unknown error";
}

std::string serialize(const CheckoutPlan& p) {
  std::string out = std::string(kNoteHeader) + "\n";
  out += "previous " + oid_hex(&p.previous) + "\n";
  out += "previous-head " + p.previous_head + "\n";
  out += "target " + oid_hex(&p.target) + "\n";
  out += "target-head " + p.target_head + "\n";
  if (p.ref_before) out += "ref-before " + oid_hex(&*p.ref_before) + "\n";
  if (p.merge_message) out += "merge-message\n" + *p.merge_message;
  return out;
}

bool read_oid(const std::string& hex, git_oid* out) {
  if (hex.size() != GIT_OID_SHA1_HEXSIZE) return false;
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return git_oid_fromstr(out, hex.c_str()) == 0;
}

// Only branches are ever named in a note; anything else is not one of ours.
bool branch_or_empty(const std::string& ref) {
  return ref.empty() || (ref.rfind("refs/heads/", 0) == 0 && ref.size() > 11);
}

std::optional<CheckoutPlan> parse(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kNoteHeader) return std::nullopt;
  CheckoutPlan p;
  bool prev = false, target = false;
  while (std::getline(in, line)) {
    if (line == "merge-message") {
      std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      p.merge_message = rest;
      break;
    }
    auto space = line.find(' ');
    if (space == std::string::npos) return std::nullopt;
    std::string key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "previous") {
      if (!read_oid(value, &p.previous)) return std::nullopt;
      prev = true;
    } else if (key == "target") {
      if (!read_oid(value, &p.target)) return std::nullopt;
      target = true;
    } else if (key == "previous-head") {
      p.previous_head = value;
    } else if (key == "target-head") {
      p.target_head = value;
    } else if (key == "ref-before") {
      git_oid id;
      if (!read_oid(value, &id)) return std::nullopt;
      p.ref_before = id;
    }
  }
  if (!prev || !target || !branch_or_empty(p.previous_head) || !branch_or_empty(p.target_head))
    return std::nullopt;
  return p;
}

// Writes the whole note under a temporary name, flushes it and renames it into place, so a
// kill leaves either no note or all of it.
Status write_note(const std::string& git_dir, const std::string& text) {
  const std::string path = note_path(git_dir), tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return err("Could not write " + tmp + ": " + std::strerror(errno));
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return err("Could not write " + tmp + ": " + std::strerror(e));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return err("Could not write " + tmp + ": " + std::strerror(errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err("Could not write " + path + ": " + std::strerror(e));
  }
  int dir = ::open(git_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::optional<std::string> read_note_text(const std::string& git_dir) {
  std::ifstream in(note_path(git_dir), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Head {
  bool has = false;
  std::string ref;  // empty when detached
  git_oid oid{};
};

Head read_head(git_repository* repo) {
  Head h;
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, "HEAD") != 0) {
    git_error_clear();
    return h;
  }
  Reference head(raw);
  if (git_reference_type(raw) == GIT_REFERENCE_SYMBOLIC) h.ref = git_reference_symbolic_target(raw);
  git_reference* resolved = nullptr;
  if (git_reference_resolve(&resolved, raw) != 0) {
    git_error_clear();
    return h;
  }
  Reference r(resolved);
  const git_oid* id = git_reference_target(resolved);
  if (!id) return h;
  h.oid = *id;
  h.has = true;
  return h;
}

bool head_at_previous(const CheckoutPlan& p, const Head& h) {
  return h.has && h.ref == p.previous_head && git_oid_equal(&h.oid, &p.previous);
}

// The merge commit a finished merge checkout makes: parents previous and target, in that order.
bool is_the_merge(git_repository* repo, const CheckoutPlan& p, const git_oid* id) {
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, id) != 0) {
    git_error_clear();
    return false;
  }
  Commit c(raw);
  return git_commit_parentcount(raw) == 2 &&
         git_oid_equal(git_commit_parent_id(raw, 0), &p.previous) &&
         git_oid_equal(git_commit_parent_id(raw, 1), &p.target);
}

bool head_at_target(git_repository* repo, const CheckoutPlan& p, const Head& h) {
  if (!h.has || h.ref != p.target_head) return false;
  if (p.merge_message) return is_the_merge(repo, p, &h.oid);
  return git_oid_equal(&h.oid, &p.target);
}

// A note counts while HEAD is where it was or where it is going; once HEAD is elsewhere (moved
// by git itself since) the note describes nothing that is still on disk.
struct Note {
  CheckoutPlan plan;
  bool head_moved = false;
};

std::optional<Note> current_note(git_repository* repo, bool include_in_flight) {
  const std::string dir = git_dir_of(repo);
  if (!include_in_flight) {
    std::lock_guard<std::mutex> g(flight_mutex());
    if (in_flight().count(dir)) return std::nullopt;
  }
  auto text = read_note_text(dir);
  if (!text) return std::nullopt;
  auto plan = parse(*text);
  if (!plan) return std::nullopt;
  // A note whose commits are gone (pruned since) can be neither finished nor undone.
  for (const git_oid* id : {&plan->previous, &plan->target}) {
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, id) != 0) {
      git_error_clear();
      return std::nullopt;
    }
    git_commit_free(c);
  }
  Head h = read_head(repo);
  if (head_at_previous(*plan, h)) return Note{*plan, false};
  if (head_at_target(repo, *plan, h)) return Note{*plan, true};
  return std::nullopt;
}

std::string short_name(const std::string& ref, const git_oid& id) {
  if (ref.rfind("refs/heads/", 0) == 0) return path_to_string(ref.substr(11));
  return oid_hex(&id).substr(0, 7);
}

Result<Tree> tree_of(git_repository* repo, const git_oid& commit_id) {
  git_commit* c = nullptr;
  if (git_commit_lookup(&c, repo, &commit_id) != 0)
    return err("Error reading commit: " + lib_error());
  Commit commit(c);
  git_tree* t = nullptr;
  if (git_commit_tree(&t, c) != 0) return err("Error reading commit: " + lib_error());
  return Tree(t);
}

// One file that differs between the two commits: its blob on each side (none when absent).
struct Differing {
  std::string path;
  std::optional<git_oid> before, after;
};

Result<std::vector<Differing>> differing_files(git_repository* repo, git_tree* before,
                                               git_tree* after) {
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.flags |= GIT_DIFF_INCLUDE_TYPECHANGE;
  git_diff* d = nullptr;
  if (git_diff_tree_to_tree(&d, repo, before, after, &opts) != 0)
    return err("Error comparing the commits: " + lib_error());
  std::vector<Differing> out;
  for (std::size_t i = 0; i < git_diff_num_deltas(d); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(d, i);
    Differing f;
    f.path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
    if (delta->status != GIT_DELTA_ADDED) f.before = delta->old_file.id;
    if (delta->status != GIT_DELTA_DELETED) f.after = delta->new_file.id;
    out.push_back(std::move(f));
  }
  git_diff_free(d);
  return out;
}

}  // namespace

bool leads_inside(const std::string& wd, const std::string& path) {
  for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    struct stat st {};
    if (::lstat((wd + path.substr(0, slash)).c_str(), &st) != 0) return true;  // nothing there
    if (!S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

Result<std::optional<git_oid>> work_tree_blob(git_repository* repo, const std::string& path) {
  const std::string wd = git_repository_workdir(repo);
  const std::string full = wd + path;
  // Behind a link or a file, no file of the work tree is at this path.
  if (!leads_inside(wd, path)) return std::optional<git_oid>();
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<git_oid>();
    return err("Could not read " + path_to_string(path) + ": " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) return std::optional<git_oid>();
  git_oid id;
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> buf(static_cast<std::size_t>(st.st_size) + 1);
    ssize_t n = ::readlink(full.c_str(), buf.data(), buf.size());
    if (n < 0) return err("Could not read " + path_to_string(path) + ": " + std::strerror(errno));
    if (git_odb_hash(&id, buf.data(), static_cast<std::size_t>(n), GIT_OBJECT_BLOB) != 0)
      return err("Could not read " + path_to_string(path) + ": " + lib_error());
    return std::optional<git_oid>(id);
  }
  if (git_repository_hashfile(&id, repo, path.c_str(), GIT_OBJECT_BLOB, nullptr) != 0)
    return err("Could not read " + path_to_string(path) + ": " + lib_error());
  return std::optional<git_oid>(id);
}

bool torn_copy_of(git_repository* repo, const std::string& path,
                  const std::optional<git_oid>& blob) {
  if (!blob) return false;
  const char* wd_raw = git_repository_workdir(repo);
  if (!wd_raw) return false;
  const std::string wd = wd_raw;
  if (!leads_inside(wd, path)) return false;
  struct stat st {};
  if (::lstat((wd + path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, repo, &*blob) != 0) {
    git_error_clear();
    return false;
  }
  Owned<git_blob, git_blob_free> b(raw);
  const std::string_view stored(static_cast<const char*>(git_blob_rawcontent(raw)),
                                static_cast<std::size_t>(git_blob_rawsize(raw)));
  git_buf out = GIT_BUF_INIT;
  git_blob_filter_options fo = GIT_BLOB_FILTER_OPTIONS_INIT;
  std::string checked_out(stored);
  if (git_blob_filter(&out, raw, path.c_str(), &fo) == 0)
    checked_out.assign(out.ptr ? out.ptr : "", out.size);
  else
    git_error_clear();
  git_buf_dispose(&out);
  // Only a file shorter than the whole can be a cut copy; the read is bounded by the blob.
  const std::size_t longest = std::max(stored.size(), checked_out.size());
  if (static_cast<std::uint64_t>(st.st_size) >= longest) return false;
  auto have = platform::read_bounded_file(wd + path, {longest, std::nullopt});
  if (!have) return false;
  auto cut_of = [&](std::string_view whole) {
    return have->size() < whole.size() && whole.substr(0, have->size()) == *have;
  };
  return cut_of(checked_out) || cut_of(stored);
}

namespace {

Status check_out_exactly(git_repository* repo, git_tree* tree, std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::vector<char*> specs;
  for (auto& p : paths) specs.push_back(p.data());
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  opts.checkout_strategy =
      GIT_CHECKOUT_FORCE | GIT_CHECKOUT_RECREATE_MISSING | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  opts.paths.strings = specs.data();
  opts.paths.count = specs.size();
  // Measured against the tree itself, every listed file that differs is rewritten whatever the
  // index and HEAD say (a half-done checkout leaves them disagreeing with the work tree); the
  // index entries are then made from the files written.
  opts.baseline = tree;
  opts.checkout_strategy |= GIT_CHECKOUT_DONT_UPDATE_INDEX;
  if (git_checkout_tree(repo, reinterpret_cast<const git_object*>(tree), &opts) != 0)
    return err("Error checking out files: " + lib_error());
  git_index* raw = nullptr;
  if (git_repository_index(&raw, repo) != 0) return err("Error reading the index: " + lib_error());
  Owned<git_index, git_index_free> index(raw);
  for (const auto& p : paths)
    if (git_index_add_bypath(raw, p.c_str()) != 0)
      return err("Error updating the index for " + path_to_string(p) + ": " + lib_error());
  if (git_index_write(raw) != 0) return err("Error writing the index: " + lib_error());
  return {};
}

// Takes `paths` out of the index and the work tree (with folders they leave empty).
Status remove_paths(git_repository* repo, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  git_index* raw = nullptr;
  if (git_repository_index(&raw, repo) != 0) return err("Error reading the index: " + lib_error());
  Owned<git_index, git_index_free> index(raw);
  const std::string wd = git_repository_workdir(repo);
  for (const auto& p : paths) {
    if (git_index_remove(raw, p.c_str(), 0) != 0) git_error_clear();
    const std::string full = wd + p;
    struct stat st {};
    if (!leads_inside(wd, p)) continue;
    if (::lstat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(full.c_str()) != 0)
      return err("Could not remove " + path_to_string(p) + ": " + std::strerror(errno));
    for (auto slash = p.rfind('/'); slash != std::string::npos && slash > 0;
         slash = p.rfind('/', slash - 1))
      if (::rmdir((wd + p.substr(0, slash)).c_str()) != 0) break;
  }
  if (git_index_write(raw) != 0) return err("Error writing the index: " + lib_error());
  return {};
}

}  // namespace

Status check_out_paths(git_repository* repo, git_tree* tree, std::vector<std::string> paths) {
  // Removals first, by hand, then the files the tree has: a file that takes the place of a
  // folder (or the other way round) is written only once the way is clear.
  std::vector<std::string> gone, kept;
  for (auto& p : paths) {
    git_tree_entry* e = nullptr;
    if (git_tree_entry_bypath(&e, tree, p.c_str()) == 0) {
      // A folder of the tree at a file's path: the file goes, the folder's files come on their own.
      const bool file = git_tree_entry_type(e) != GIT_OBJECT_TREE;
      git_tree_entry_free(e);
      (file ? kept : gone).push_back(std::move(p));
    } else {
      git_error_clear();
      gone.push_back(std::move(p));
    }
  }
  if (auto s = remove_paths(repo, gone); !s) return s;
  return check_out_exactly(repo, tree, kept);
}

bool same_blob(const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
  if (!a || !b) return !a && !b;
  return git_oid_equal(&*a, &*b);
}

namespace {

// Every differing file must still hold one side's version: anything else is a change made
// after the checkout began, which neither way may overwrite. A file cut short of one side's
// version is the checkout's own write stopped part way (the library writes in place), which
// either way rewrites.
Status refuse_foreign_changes(git_repository* repo, const std::vector<Differing>& files) {
  std::vector<std::string> foreign;
  for (const auto& f : files) {
    auto now = work_tree_blob(repo, f.path);
    if (!now) return now.take_error();
    if (!same_blob(*now, f.before) && !same_blob(*now, f.after) &&
        !torn_copy_of(repo, f.path, f.after) && !torn_copy_of(repo, f.path, f.before))
      foreign.push_back(path_to_string(f.path));
  }
  if (foreign.empty()) return {};
  std::string names;
  for (std::size_t i = 0; i < foreign.size() && i < 5; ++i) names += (i ? ", " : "") + foreign[i];
  if (foreign.size() > 5) names += ", …";
  return err("Files changed since the checkout began (" + names +
             "): keep a copy of them and discard their changes first");
}

Status check_out_files(git_repository* repo, git_tree* tree, const std::vector<Differing>& files) {
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  return check_out_paths(repo, tree, std::move(paths));
}

Status set_head(git_repository* repo, const std::string& ref, const git_oid& id) {
  int rc = ref.empty() ? git_repository_set_head_detached(repo, &id)
                       : git_repository_set_head(repo, ref.c_str());
  if (rc != 0) return err("Error moving HEAD: " + lib_error());
  return {};
}

Status set_branch(git_repository* repo, const std::string& ref, const git_oid& id,
                  const char* why) {
  git_reference* moved = nullptr;
  if (git_reference_create(&moved, repo, ref.c_str(), &id, 1, why) != 0)
    return err("Error moving " + path_to_string(ref) + ": " + lib_error());
  git_reference_free(moved);
  return {};
}

Result<git_oid> branch_tip(git_repository* repo, const std::string& ref) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, ref.c_str()) != 0)
    return err("The branch " + path_to_string(ref.substr(11)) + " is gone");
  Reference r(raw);
  const git_oid* id = git_reference_target(raw);
  if (!id) return err("The branch " + path_to_string(ref.substr(11)) + " has no commit");
  return *id;
}

struct Sides {
  Tree before, after;
  std::vector<Differing> files;
};

Result<Sides> sides_of(git_repository* repo, const CheckoutPlan& p) {
  auto before = tree_of(repo, p.previous);
  if (!before) return before.take_error();
  auto after = tree_of(repo, p.target);
  if (!after) return after.take_error();
  auto files = differing_files(repo, before->get(), after->get());
  if (!files) return files.take_error();
  return Sides{std::move(*before), std::move(*after), std::move(*files)};
}

void remove_note(const std::string& git_dir) { (void)::unlink(note_path(git_dir).c_str()); }

Result<Note> note_to_resolve(git_repository* repo) {
  auto note = current_note(repo, false);
  if (!note) return err("No interrupted checkout to resolve");
  if (auto s = refuse_while_index_locked(repo); !s) return s.take_error();
  return *note;
}

}  // namespace

std::optional<CheckoutPlan> plan_checkout(git_repository* repo, const git_oid* target,
                                          std::string target_head) {
  Head h = read_head(repo);
  if (!h.has || !branch_or_empty(h.ref) || !branch_or_empty(target_head)) return std::nullopt;
  CheckoutPlan p;
  p.previous = h.oid;
  p.previous_head = h.ref;
  p.target = *target;
  p.target_head = std::move(target_head);
  return p;
}

std::optional<CheckoutPlan> plan_merge_checkout(git_repository* repo, const git_oid* incoming,
                                                const std::string& message) {
  Head h = read_head(repo);
  auto plan = plan_checkout(repo, incoming, h.ref);
  if (plan) plan->merge_message = message;
  return plan;
}

Result<RecordedCheckout> RecordedCheckout::begin(git_repository* repo,
                                                 std::optional<CheckoutPlan> plan) {
  if (auto s = refuse_while_checkout_interrupted(repo); !s) return s.take_error();
  std::string dir = git_dir_of(repo);
  if (!plan) return RecordedCheckout(dir, false);
  {
    std::lock_guard<std::mutex> g(flight_mutex());
    in_flight().insert(dir);
  }
  if (auto s = write_note(dir, serialize(*plan)); !s) {
    std::lock_guard<std::mutex> g(flight_mutex());
    in_flight().erase(dir);
    return s.take_error();
  }
  return RecordedCheckout(dir, true);
}

void RecordedCheckout::done() {
  if (!active_) return;
  remove_note(git_dir_);
  std::lock_guard<std::mutex> g(flight_mutex());
  in_flight().erase(git_dir_);
  active_ = false;
}

RecordedCheckout::~RecordedCheckout() {
  if (!active_) return;
  std::lock_guard<std::mutex> g(flight_mutex());
  in_flight().erase(git_dir_);
}

Status restore_files_written_from(git_repository* repo, git_commit* head, git_index* result) {
  git_tree* ht = nullptr;
  if (git_commit_tree(&ht, head) != 0) return err("Error reading HEAD: " + lib_error());
  Tree head_tree(ht);
  git_diff* d = nullptr;
  if (git_diff_tree_to_index(&d, repo, ht, result, nullptr) != 0)
    return err("Error comparing with HEAD: " + lib_error());
  Owned<git_diff, git_diff_free> diff(d);
  std::vector<std::string> back;
  for (size_t k = 0; k < git_diff_num_deltas(d); ++k) {
    const git_diff_delta* delta = git_diff_get_delta(d, k);
    if (delta->status == GIT_DELTA_CONFLICTED) continue;
    // A submodule's entry is never written as files: its folder, whatever it holds, is the
    // submodule's own and not a write of ours to take back.
    if (delta->old_file.mode == GIT_FILEMODE_COMMIT || delta->new_file.mode == GIT_FILEMODE_COMMIT)
      continue;
    std::optional<git_oid> theirs, ours;
    if (delta->status != GIT_DELTA_DELETED) theirs = delta->new_file.id;
    if (delta->status != GIT_DELTA_ADDED) ours = delta->old_file.id;
    std::string path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
    auto now = work_tree_blob(repo, path);
    if (!now) return now.take_error();
    if (same_blob(*now, ours)) continue;
    if (same_blob(*now, theirs) || torn_copy_of(repo, path, theirs)) back.push_back(path);
  }
  return check_out_paths(repo, ht, std::move(back));
}

Result<std::optional<models::InterruptedCheckout>> interrupted_checkout(git_repository* repo) {
  auto note = current_note(repo, false);
  if (!note) return std::optional<models::InterruptedCheckout>();
  const CheckoutPlan& p = note->plan;
  models::InterruptedCheckout out;
  out.operation = p.merge_message ? "merge" : "checkout";
  out.target = short_name(p.target_head, p.target);
  out.target_oid = oid_hex(&p.target);
  out.previous = short_name(p.previous_head, p.previous);
  out.previous_oid = oid_hex(&p.previous);
  auto sides = sides_of(repo, p);
  if (!sides) return sides.take_error();
  out.files = static_cast<uint32_t>(sides->files.size());
  return std::optional<models::InterruptedCheckout>(out);
}

Status refuse_while_checkout_interrupted(git_repository* repo) {
  auto note = current_note(repo, false);
  if (!note) return {};
  const CheckoutPlan& p = note->plan;
  return err("The checkout of " + short_name(p.target_head, p.target) +
             " was interrupted: finish it or go back to " +
             short_name(p.previous_head, p.previous) + " first");
}

Status finish_interrupted_checkout(git_repository* repo) {
  auto note = note_to_resolve(repo);
  if (!note) return note.take_error();
  const CheckoutPlan& p = note->plan;
  const std::string dir = git_dir_of(repo);
  if (note->head_moved) {
    remove_note(dir);
    return {};
  }
  auto sides = sides_of(repo, p);
  if (!sides) return sides.take_error();
  if (auto s = refuse_foreign_changes(repo, sides->files); !s) return s;
  // The branch that moves with the checkout must still be where it was.
  bool move_branch = false;
  if (!p.target_head.empty() && !p.merge_message) {
    auto tip = branch_tip(repo, p.target_head);
    if (!tip) return tip.take_error();
    if (!git_oid_equal(&*tip, &p.target)) {
      if (!p.ref_before || !git_oid_equal(&*tip, &*p.ref_before))
        return err("The branch " + short_name(p.target_head, p.target) +
                   " has moved since the checkout began");
      move_branch = true;
    }
  }
  std::optional<Signature> sig;
  if (p.merge_message) {
    auto s = commit_signature(repo);
    if (!s) return s.take_error();
    sig = std::move(*s);
  }
  if (auto s = check_out_files(repo, sides->after.get(), sides->files); !s) return s;
  if (p.merge_message) {
    git_commit *ours = nullptr, *theirs = nullptr;
    if (git_commit_lookup(&ours, repo, &p.previous) != 0)
      return err("Error reading commit: " + lib_error());
    Commit o(ours);
    if (git_commit_lookup(&theirs, repo, &p.target) != 0)
      return err("Error reading commit: " + lib_error());
    Commit t(theirs);
    const git_commit* parents[] = {ours, theirs};
    git_oid made;
    if (git_commit_create(&made, repo, "HEAD", sig->get(), sig->get(), nullptr,
                          p.merge_message->c_str(), sides->after.get(), 2, parents) != 0)
      return err("Error committing the merge: " + lib_error());
  } else {
    if (move_branch) {
      if (auto s = set_branch(repo, p.target_head, p.target,
                              "checkout: finishing an interrupted checkout");
          !s)
        return s;
    }
    if (auto s = set_head(repo, p.target_head, p.target); !s) return s;
  }
  remove_note(dir);
  return {};
}

Status undo_interrupted_checkout(git_repository* repo) {
  auto note = note_to_resolve(repo);
  if (!note) return note.take_error();
  const CheckoutPlan& p = note->plan;
  auto sides = sides_of(repo, p);
  if (!sides) return sides.take_error();
  if (auto s = refuse_foreign_changes(repo, sides->files); !s) return s;
  if (auto s = check_out_files(repo, sides->before.get(), sides->files); !s) return s;
  if (note->head_moved) {
    // HEAD got there before the note went: the branch that moved goes back, then HEAD.
    const bool branch_moved = p.merge_message || (p.ref_before && !p.target_head.empty());
    if (branch_moved) {
      const git_oid& back = p.merge_message ? p.previous : *p.ref_before;
      if (auto s = set_branch(repo, p.target_head, back,
                              "checkout: going back from an interrupted checkout");
          !s)
        return s;
    }
    if (auto s = set_head(repo, p.previous_head, p.previous); !s) return s;
  }
  remove_note(git_dir_of(repo));
  return {};
}

}  // namespace sarovel::services
