/*
 * Finds, for each line of a file as it stood at one commit, the commit it came from. blame_file
 * settles the commit and path, turns away binary and oversized files, and splits the text into
 * lines. It then has one vector of origins filled, by the git program when one is given and
 * otherwise, or when git gives no usable answer, by libgit2. Slot i of that vector stands for line
 * i + 1, so it must be sized to the file before either of them runs. Last, each known origin is
 * joined with its line's text and its commit's fields.
 */
#include "services/history/file_blame.h"

#include <git2/sys/errors.h>

#include <charconv>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "services/history/history_git.h"
#include "services/history/history_walk.h"
#include "services/repository/git_diff.h"
#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"
#include "services/repository/object_damage.h"
#include "services/repository/path_guard.h"

namespace sarovel::services::history {

namespace {

using Commit = Owned<git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using TreeEntry = Owned<git_tree_entry, git_tree_entry_free>;
using Blob = Owned<git_blob, git_blob_free>;
using Blame = Owned<git_blame, git_blame_free>;

// One slot per line of the file. While known is false the commit is all zeros and means nothing,
// and blame_file leaves that line out of its answer.
struct LineOrigin {
  git_oid commit{};
  bool boundary = false;
  bool known = false;
};

// git's porcelain blame: one header per line ("<id> <orig> <final>[ <count>]"), the commit's
// details after its first header, the line's text after a tab.
bool parse_porcelain(std::string_view out, std::vector<LineOrigin>& lines) {
  // git prints a commit's details, the boundary mark among them, only after that commit's first
  // header. Later lines of the same commit show no mark, so marks are gathered by id here and
  // applied once the whole output has been seen.
  std::unordered_set<std::string> boundaries;
  std::vector<std::pair<std::size_t, std::string>> finals;
  std::string current;
  for (auto line : split_lines(out)) {
    // The file's own text starts with a tab, so a source line that reads like a header or like
    // "boundary" is never parsed as one.
    if (line.empty() || line.front() == '\t') continue;
    if (line.size() > 40 && line[40] == ' ' && is_hex_id(line.substr(0, 40))) {
      current = std::string(line.substr(0, 40));
      auto rest = line.substr(41);
      // After the id, a rest of "12 15 3" gives 15, the line's number in the blamed version. The
      // first number is its place in the commit it came from, and the optional third one is cut
      // off.
      auto sp = rest.find(' ');
      if (sp == std::string_view::npos) return false;
      auto fin = rest.substr(sp + 1);
      fin = fin.substr(0, fin.find(' '));
      std::size_t n = 0;
      auto [p, ec] = std::from_chars(fin.data(), fin.data() + fin.size(), n);
      // The number must use up the whole field and start from 1, since n - 1 becomes an index
      // below.
      if (ec != std::errc() || p != fin.data() + fin.size() || n == 0) return false;
      finals.emplace_back(n, current);
    } else if (line == "boundary" && !current.empty()) {
      boundaries.insert(current);
    }
  }
  for (auto& [n, id] : finals) {
    // A line number past the file's own count means git's output and the split text disagree, so
    // the whole parse is rejected.
    if (n > lines.size()) return false;
    auto& l = lines[n - 1];
    if (git_oid_fromstrn(&l.commit, id.data(), id.size()) < 0) return false;
    l.boundary = boundaries.count(id) > 0;
    l.known = true;
  }
  return true;
}

enum class GitBlame { Done, Fallback };

// git's blame, or Fallback when git could not give one (libgit2 then blames); a history that
// git cannot read because an object is missing or damaged is an error, never a fallback.
Result<GitBlame> blame_with_git(git_repository* repo, const std::string& git,
                                const std::string& commit_hex, const std::string& file_path,
                                std::vector<LineOrigin>& lines) {
  // No ignored revisions and the diff of libgit2, whatever the user's settings say: the
  // answer must not depend on which of the two made it. Nor does libgit2 know textconv, whose
  // program the repository's own attributes and configuration would name.
  auto run = run_git_read(git, repo,
                          {"--literal-pathspecs", "blame", "--porcelain", "--no-ignore-revs-file",
                           "--no-textconv", "--diff-algorithm=myers", commit_hex, "--", file_path});
  // The order of these checks matters: damage also makes git fail, so testing success first would
  // turn a damaged history into a fallback. Truncated output is dropped even on success, as its
  // last lines would be lacking.
  if (!run) return GitBlame::Fallback;
  if (auto damage = damaged_object_error(*run)) return detail::other_err(*damage);
  if (!run->success() || run->truncated) return GitBlame::Fallback;
  // Parsed into a vector of its own, so a parse that stops halfway leaves the caller's origins
  // untouched for libgit2 to fill.
  std::vector<LineOrigin> parsed(lines.size());
  if (!parse_porcelain(run->out, parsed)) return GitBlame::Fallback;
  lines = std::move(parsed);
  return GitBlame::Done;
}

// git's rule for a binary file: the attributes say so (`-diff`, `binary`, or a diff driver set
// as binary); otherwise, unless they say it is text, a NUL byte in its first 8000 bytes.
enum class Kind { Binary, Text, ByContent };
// Attributes are taken from the work tree's files and then the index, not from the commit being
// blamed. A failed lookup decides nothing and leaves the choice to the content.
Kind kind_by_attributes(git_repository* repo, const std::string& path) {
  const char* value = nullptr;
  if (git_attr_get(&value, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, path.c_str(), "diff") < 0) {
    git_error_clear();
    return Kind::ByContent;
  }
  switch (git_attr_value(value)) {
    case GIT_ATTR_VALUE_FALSE:
      return Kind::Binary;
    case GIT_ATTR_VALUE_TRUE:
      // A plain "diff" attribute settles it as text: blame_file then skips the NUL search, and a
      // file that holds NUL bytes is still blamed.
      return Kind::Text;
    case GIT_ATTR_VALUE_STRING: {
      git_config* cfg = nullptr;
      int binary = 0;
      if (git_repository_config_snapshot(&cfg, repo) == 0) {
        // With "diff=foo" the key is "diff.foo.binary". A key that is missing or not a boolean
        // counts as false, and the content then decides.
        std::string key = std::string("diff.") + value + ".binary";
        if (git_config_get_bool(&binary, cfg, key.c_str()) < 0) binary = 0;
        git_config_free(cfg);
      }
      git_error_clear();
      return binary ? Kind::Binary : Kind::ByContent;
    }
    default:
      return Kind::ByContent;
  }
}

bool has_nul_early(std::string_view bytes) {
  // substr stops at the end of shorter input, so a file under 8000 bytes is searched whole and an
  // empty one is not binary.
  return bytes.substr(0, 8000).find('\0') != std::string_view::npos;
}

struct OidHash {
  std::size_t operator()(const git_oid& o) const noexcept {
    std::size_t h;
    // An object id is already a hash, so its leading bytes serve as the bucket hash. Copying them
    // avoids an unaligned read.
    __builtin_memcpy(&h, o.id, sizeof(h));
    return h;
  }
};
struct OidEq {
  bool operator()(const git_oid& a, const git_oid& b) const noexcept {
    return git_oid_equal(&a, &b);
  }
};

// libgit2's blame steps round a version of the file it cannot read and credits its lines to
// another commit; git refuses. So before libgit2 blames, every commit of the history, its tree
// on the way to the file and each distinct version of the file are read once.
Status history_readable(git_repository* repo, const git_oid& start, const std::string& file_path) {
  // Many commits hold the same version of the file. Keeping the ids in a set means each blob is
  // read once, after the walk.
  std::unordered_set<git_oid, OidHash, OidEq> versions;
  auto walked = walk_in_order<git_oid>(
      repo, {start}, 256,
      [&](git_repository* handle, const git_oid& id) -> Result<std::optional<git_oid>> {
        git_commit* raw = nullptr;
        if (int rc = git_commit_lookup(&raw, handle, &id); rc < 0) return object_read_error(id, rc);
        Commit c(raw);
        git_tree* raw_tree = nullptr;
        if (int rc = git_commit_tree(&raw_tree, c.get()); rc < 0)
          return object_read_error(*git_commit_tree_id(c.get()), rc);
        Tree tree(raw_tree);
        git_tree_entry* raw_entry = nullptr;
        if (int rc = git_tree_entry_bypath(&raw_entry, tree.get(), file_path.c_str()); rc < 0) {
          // A commit without the file is normal, for example one made before it was added, and
          // yields no version to check. Other lookup failures mean a tree on the way could not be
          // read.
          if (!path_not_in_tree(rc))
            return services::unreadable_below(handle, tree.get(), nullptr, false, rc);
          git_error_clear();
          return std::optional<git_oid>{};
        }
        TreeEntry entry(raw_entry);
        return std::optional<git_oid>{*git_tree_entry_id(entry.get())};
      },
      [&](git_oid&& blob) {
        versions.insert(blob);
        return true;
      });
  if (!walked.ok()) return walked.take_error();
  git_odb* odb = nullptr;
  if (int rc = git_repository_odb(&odb, repo); rc < 0) return detail::git_err(rc);
  Owned<git_odb, git_odb_free> owned(odb);
  for (const auto& id : versions) {
    git_odb_object* obj = nullptr;
    // The object is read in full, not just its header, so that damage in its content shows up too.
    // It is freed at once, which keeps one version in memory at a time.
    if (int rc = git_odb_read(&obj, odb, &id); rc < 0) return object_read_error(id, rc);
    git_odb_object_free(obj);
  }
  return {};
}

Status blame_with_libgit2(git_repository* repo, const git_oid& commit, const std::string& file_path,
                          std::vector<LineOrigin>& lines) {
  if (auto readable = history_readable(repo, commit, file_path); !readable) return readable;
  git_blame_options opts;
  git_blame_options_init(&opts, GIT_BLAME_OPTIONS_VERSION);
  // Without this, libgit2 would start from HEAD and the hunks would not match the lines of the
  // requested commit.
  opts.newest_commit = commit;
  git_blame* raw = nullptr;
  if (int rc = git_blame_file(&raw, repo, file_path.c_str(), &opts); rc < 0)
    return detail::git_err(rc);
  Blame blame(raw);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // libgit2 counts lines from 1. A line without a hunk stays unknown rather than failing the
    // blame.
    const git_blame_hunk* h = git_blame_get_hunk_byline(blame.get(), i + 1);
    if (!h) continue;
    lines[i].commit = h->final_commit_id;
    lines[i].boundary = h->boundary == 1;
    lines[i].known = true;
  }
  return {};
}

std::string binary_refusal(const std::string& path) {
  return "Binary file: blame shows the lines of text files only (" + path_to_string(path) + ")";
}

}  // namespace

// Two paths are kept apart: the real name is used for tree, attribute and blame lookups, while the
// answer carries the form the caller sent. A file over the size or line bound is a successful
// answer with too_large set, whereas a binary or absent file is an error.
Result<models::FileBlame> blame_file(git_repository* repo, const std::string& shown,
                                     const std::optional<std::string>& commit_oid,
                                     const std::optional<std::string>& git) {
  git_oid commit_id;
  if (commit_oid) {
    auto id = parse_commit_id(repo, *commit_oid);
    if (!id) return id.take_error();
    commit_id = *id;
  } else {
    git_reference* head = nullptr;
    if (int rc = git_repository_head(&head, repo); rc < 0) return detail::git_err(rc);
    git_object* peeled = nullptr;
    int rc = git_reference_peel(&peeled, head, GIT_OBJECT_COMMIT);
    // Freed before the result is tested, so the reference is released whether or not the peel
    // worked.
    git_reference_free(head);
    if (rc < 0) return detail::git_err(rc);
    git_oid_cpy(&commit_id, git_object_id(peeled));
    git_object_free(peeled);
  }
  git_commit* raw_commit = nullptr;
  if (int rc = git_commit_lookup(&raw_commit, repo, &commit_id); rc < 0) return detail::git_err(rc);
  Commit commit(raw_commit);
  git_tree* raw_tree = nullptr;
  if (int rc = git_commit_tree(&raw_tree, commit.get()); rc < 0) return detail::git_err(rc);
  Tree tree(raw_tree);
  // The page shows a name that is not UTF-8 repaired and sends that form back.
  const std::string& shown_path = shown;
  auto real = services::history_name(repo, shown, tree.get());
  if (!real) return real.take_error();
  const std::string file_path = std::move(real).value();
  git_tree_entry* raw_entry = nullptr;
  if (file_path.empty()) return detail::other_err("Archivo no encontrado: " + shown_path);
  if (int rc = git_tree_entry_bypath(&raw_entry, tree.get(), file_path.c_str()); rc < 0) {
    if (!path_not_in_tree(rc)) return detail::git_err(rc);
    git_error_clear();
    return detail::other_err("Archivo no encontrado: " + shown_path);
  }
  TreeEntry entry(raw_entry);
  const git_oid* blob_id = git_tree_entry_id(entry.get());
  // The path may also name a directory or a submodule, which have no lines to blame.
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB)
    return detail::other_err("Not a file at this commit: " + path_to_string(file_path));
  // Attributes come before the size, so a huge file marked binary is refused as binary. One that
  // only its content would show to be binary is answered as too large, because its bytes are never
  // loaded.
  const Kind kind = kind_by_attributes(repo, file_path);
  if (kind == Kind::Binary) return detail::other_err(binary_refusal(file_path));
  models::FileBlame bounded;
  bounded.path = shown_path;
  bounded.filename = file_name_of(shown_path);
  bounded.too_large = true;
  // The size first: a blob past the diff's bound is not read at all.
  {
    git_odb* odb = nullptr;
    if (int rc = git_repository_odb(&odb, repo); rc < 0) return detail::git_err(rc);
    Owned<git_odb, git_odb_free> owned(odb);
    size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (int rc = git_odb_read_header(&size, &type, odb, blob_id); rc < 0)
      return object_read_error(*blob_id, rc);
    if (size > services::kDiffBound.bytes) return bounded;
  }
  git_blob* raw_blob = nullptr;
  if (int rc = git_blob_lookup(&raw_blob, repo, blob_id); rc < 0)
    return object_read_error(*blob_id, rc);
  Blob blob(raw_blob);
  // This view points into the blob's memory, so blob must outlive it.
  const std::string_view bytes(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                               static_cast<std::size_t>(git_blob_rawsize(blob.get())));
  // The NUL search runs on the raw bytes, before path_to_string makes the text that is shown.
  if (kind == Kind::ByContent && has_nul_early(bytes))
    return detail::other_err(binary_refusal(file_path));
  const std::string text = path_to_string(bytes);
  const auto contents = split_lines(text);
  // A file with exactly the bound's number of lines is still blamed; one more makes it too large.
  if (contents.size() > services::kDiffBound.lines) return bounded;

  std::vector<LineOrigin> origins(contents.size());
  const std::string commit_hex = oid_hex(&commit_id);
  // An empty file needs no blame and gets an answer with no lines.
  if (!contents.empty()) {
    // Starting from Fallback sends a call without git straight to libgit2.
    GitBlame how = GitBlame::Fallback;
    if (git) {
      auto by_git = blame_with_git(repo, *git, commit_hex, file_path, origins);
      if (!by_git) return by_git.take_error();
      how = *by_git;
    }
    if (how == GitBlame::Fallback) {
      if (auto s = blame_with_libgit2(repo, commit_id, file_path, origins); !s)
        return s.take_error();
    }
  }

  models::FileBlame out;
  out.path = shown_path;
  out.filename = file_name_of(shown_path);
  out.lines.reserve(contents.size());
  // Each distinct commit is read once, however many lines it holds.
  std::unordered_map<std::string, CommitFields> fields;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const auto& o = origins[i];
    if (!o.known) continue;
    models::BlameLine l;
    l.line_number = static_cast<uint32_t>(i + 1);
    l.content = std::string(contents[i]);
    l.commit_oid = oid_hex(&o.commit);
    l.short_oid = l.commit_oid.substr(0, 7);
    auto it = fields.find(l.commit_oid);
    if (it == fields.end()) {
      auto f = read_commit_fields(repo, o.commit);
      // One unreadable commit fails the whole blame rather than giving lines without an author.
      if (!f) return detail::other_err("Cannot read commit " + l.commit_oid);
      it = fields.emplace(l.commit_oid, std::move(*f)).first;
    }
    l.author = it->second.author;
    l.email = it->second.email;
    l.timestamp = it->second.author_time;
    l.summary = it->second.summary;
    l.is_boundary = o.boundary;
    out.lines.push_back(std::move(l));
  }
  // Counts the lines answered, so unknown ones are not included: 4 in the case of five lines with
  // one unknown.
  out.total_lines = static_cast<uint32_t>(out.lines.size());
  // The cache gains one entry per distinct commit met, so its size is the number of commits behind
  // the answered lines.
  out.unique_commits = static_cast<uint32_t>(fields.size());
  return out;
}

}  // namespace sarovel::services::history
