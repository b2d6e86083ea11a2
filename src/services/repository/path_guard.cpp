#include "services/repository/path_guard.h"

#include <dirent.h>
#include <git2.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <set>

#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"

namespace sarovel::services {

namespace {

constexpr auto npos = std::string_view::npos;

bool starts_folded(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// Whether git reads one component as its own folder. With the defaults git has on Linux
// (core.protectNTFS on) that is ".git" or its short name "git~1" in any case, followed by
// nothing but dots and blanks up to the end, a backslash or a ':' stream suffix.
bool names_git_folder(std::string_view part) {
  std::string_view rest;
  if (starts_folded(part, ".git"))
    rest = part.substr(4);
  else if (starts_folded(part, "git~1"))
    rest = part.substr(5);
  else
    return false;
  for (char c : rest) {
    if (c == '\\' || c == ':') return true;
    if (c != '.' && c != ' ') return false;
  }
  return true;
}

// The checks that need nothing but the text. Empty and "." components are refused as git
// refuses them: they never name an entry of their own, and "." alone is the whole work tree.
bool well_formed(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    auto part = path.substr(start, end == npos ? npos : end - start);
    if (part.empty() || part == "." || part == ".." || names_git_folder(part)) return false;
    if (end == npos) return true;
    start = end + 1;
  }
}

struct FileId {
  dev_t dev;
  ino_t ino;
};

// The repository's git folder and, for a linked work tree, the main one's: compared by identity,
// so that a git folder kept inside the work tree under another name is refused too.
std::vector<FileId> git_folders(git_repository* repo) {
  std::vector<FileId> ids;
  for (const char* p : {git_repository_path(repo), git_repository_commondir(repo)}) {
    struct stat st {};
    if (p && ::stat(p, &st) == 0) ids.push_back({st.st_dev, st.st_ino});
  }
  return ids;
}

bool is_git_folder(const struct stat& st, const std::vector<FileId>& ids) {
  for (const auto& id : ids)
    if (st.st_dev == id.dev && st.st_ino == id.ino) return true;
  return false;
}

enum class Walk { Fine, FinalLink, Refused };

// Goes down `rel` below `root` one component at a time without following links. A link on the
// way is refused; so is a git folder. Once a component is missing or is not a folder, nothing
// below it exists and the operation itself reports that.
Walk walk(const std::string& root, std::string_view rel, const std::vector<FileId>& git_ids) {
  std::string at = root;
  if (at.empty() || at.back() != '/') at += '/';
  size_t start = 0;
  for (;;) {
    size_t end = rel.find('/', start);
    bool last = end == npos;
    at.append(rel.substr(start, last ? npos : end - start));
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return Walk::Fine;
    if (S_ISLNK(st.st_mode)) return last ? Walk::FinalLink : Walk::Refused;
    if (S_ISDIR(st.st_mode) && is_git_folder(st, git_ids)) return Walk::Refused;
    if (last || !S_ISDIR(st.st_mode)) return Walk::Fine;
    at += '/';
    start = end + 1;
  }
}

std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return {};
  return buf;
}

// ---------------------------------------------------------------------------------------------
// Names shown repaired

constexpr std::string_view kMark = "\xEF\xBF\xBD";  // U+FFFD

// Whether a real name (or one component of it) is shown to the page as `shown`.
bool shown_as(std::string_view name, std::string_view shown) {
  if (name == shown) return true;
  return !is_valid_utf8(name) && path_to_string(name) == shown;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    parts.push_back(path.substr(start, end == npos ? npos : end - start));
    if (end == npos) return parts;
    start = end + 1;
  }
}

// Names of the folder `dir` (ending in '/') shown as `part`.
std::vector<std::string> folder_names(const std::string& dir, std::string_view part) {
  std::vector<std::string> out;
  if (part.find(kMark) == npos) {
    struct stat st {};
    if (::lstat((dir + std::string(part)).c_str(), &st) == 0) out.emplace_back(part);
    return out;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != ".." && shown_as(n, part)) out.emplace_back(n);
  }
  ::closedir(d);
  return out;
}

// Goes down the work tree one component at a time, through real folders only.
void work_tree_names(const std::string& wd, const std::vector<std::string_view>& parts,
                     std::set<std::string>& out) {
  std::vector<std::string> at{""};
  for (size_t i = 0; i < parts.size() && !at.empty(); ++i) {
    bool last = i + 1 == parts.size();
    std::vector<std::string> below;
    for (const auto& prefix : at) {
      for (auto& n : folder_names(wd + prefix, parts[i])) {
        std::string rel = prefix + n;
        struct stat st {};
        if (last)
          out.insert(rel);
        else if (::lstat((wd + rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
          below.push_back(rel + "/");
      }
    }
    at = std::move(below);
  }
}

// The first `depth` components of a path; none when it has fewer.
std::optional<std::string_view> leading(std::string_view p, size_t depth) {
  size_t pos = 0;
  for (size_t k = 1; k < depth; ++k) {
    pos = p.find('/', pos);
    if (pos == npos) return std::nullopt;
    ++pos;
  }
  return p.substr(0, p.find('/', pos));
}

// Entries of the index, by as many components as the path has (a folder is named by the entries
// below it); stages of a conflict count once.
void index_names(git_repository* repo, std::string_view shown, size_t depth,
                 std::set<std::string>& out) {
  git_index* idx = nullptr;
  if (git_repository_index(&idx, repo) < 0) return;
  Owned<git_index, git_index_free> index(idx);
  size_t n = git_index_entrycount(idx);
  for (size_t i = 0; i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(idx, i);
    if (!e || !e->path) continue;
    auto prefix = leading(e->path, depth);
    if (prefix && shown_as(*prefix, shown)) out.emplace(*prefix);
  }
}

void tree_names(git_repository* repo, const git_tree* tree, const std::string& prefix,
                const std::vector<std::string_view>& parts, size_t i, std::set<std::string>& out) {
  bool last = i + 1 == parts.size();
  auto take = [&](const git_tree_entry* e) {
    std::string rel = prefix + git_tree_entry_name(e);
    if (last) {
      out.insert(rel);
      return;
    }
    if (git_tree_entry_type(e) != GIT_OBJECT_TREE) return;
    git_tree* sub = nullptr;
    if (git_tree_lookup(&sub, repo, git_tree_entry_id(e)) < 0) return;
    Owned<git_tree, git_tree_free> owned(sub);
    tree_names(repo, sub, rel + "/", parts, i + 1, out);
  };
  if (parts[i].find(kMark) == npos) {
    if (const git_tree_entry* e = git_tree_entry_byname(tree, std::string(parts[i]).c_str()))
      take(e);
    return;
  }
  size_t n = git_tree_entrycount(tree);
  for (size_t k = 0; k < n; ++k) {
    const git_tree_entry* e = git_tree_entry_byindex(tree, k);
    if (shown_as(git_tree_entry_name(e), parts[i])) take(e);
  }
}

void head_names(git_repository* repo, const std::vector<std::string_view>& parts,
                std::set<std::string>& out) {
  git_object* obj = nullptr;
  if (git_revparse_single(&obj, repo, "HEAD^{tree}") < 0) return;  // no commit yet
  Owned<git_object, git_object_free> tree(obj);
  tree_names(repo, reinterpret_cast<git_tree*>(obj), "", parts, 0, out);
}

// The real name a path from the page stands for. Only a path with U+FFFD in it can be a shown
// form of another name; any other path is its own name, whether or not it exists yet.
// `tree`, when given, is searched too (a commit whose files are read).
Result<std::string> real_name(git_repository* repo, const char* wd, std::string_view path,
                              const git_tree* tree = nullptr) {
  if (path.find(kMark) == npos || !is_valid_utf8(path)) return std::string(path);
  auto parts = components(path);
  std::set<std::string> names;
  if (wd) work_tree_names(wd, parts, names);
  index_names(repo, path, parts.size(), names);
  head_names(repo, parts, names);
  if (tree) tree_names(repo, tree, "", parts, 0, names);
  if (names.size() == 1) return *names.begin();
  std::string shown(path);
  if (names.empty())
    return err(std::string(tree ? "No file of the work tree, the index, HEAD or the commit"
                                : "No file of the work tree, the index or HEAD") +
               " is shown as \"" + shown + "\"");
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "" : ", ") + escaped_name(n);
  return err("More than one file is shown as \"" + shown + "\" (" + list +
             "): their names differ in bytes that are not UTF-8; rename them so that they can be "
             "told apart");
}

}  // namespace

std::string escaped_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    size_t len = 1;
    while (len <= 4 && i + len <= name.size() && !is_valid_utf8(name.substr(i, len))) ++len;
    if (len <= 4 && i + len <= name.size()) {
      out.append(name.substr(i, len));
      i += len;
      continue;
    }
    auto c = static_cast<unsigned char>(name[i++]);
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string path_refusal(std::string_view path) {
  std::string shown;
  shown.reserve(path.size());
  for (char c : path) {
    if (c == '\0')
      shown += "\\0";
    else
      shown += c;
  }
  return "Path refused: \"" + path_to_string(shown) +
         "\" must be relative to the work tree, without \"..\", outside .git and not beyond a "
         "symbolic link";
}

Result<GuardedPath> guard_repo_path(git_repository* repo, std::string_view path, PathReach reach) {
  if (!well_formed(path)) return err(path_refusal(path));
  if (reach == PathReach::Name) return GuardedPath{std::string(path), std::string(path)};
  const char* wd = repo ? git_repository_workdir(repo) : nullptr;
  if (!wd) return err("No working directory");
  auto name = real_name(repo, wd, path);
  if (!name) return name.take_error();
  // Every check below is made on the real name: the shown form names nothing on disk.
  if (!well_formed(*name)) return err(path_refusal(path));
  GuardedPath out{*name, std::string(wd) + *name};

  auto git_ids = git_folders(repo);
  auto walked = walk(wd, *name, git_ids);
  if (walked == Walk::Refused) return err(path_refusal(path));
  if (walked == Walk::Fine || reach == PathReach::Entry) return out;

  // A link whose bytes would be read or written: where it leads must pass the same checks, or
  // nothing is known about what would be touched.
  std::string root = real_path(wd);
  std::string target = real_path(out.file);
  if (root.empty() || target.empty()) return err(path_refusal(path));
  std::string_view rest(target);
  if (root != "/") {
    if (rest.size() <= root.size() || rest.compare(0, root.size(), root) != 0 ||
        rest[root.size()] != '/')
      return err(path_refusal(path));
    rest.remove_prefix(root.size() + 1);
  } else {
    rest.remove_prefix(1);
  }
  if (!well_formed(rest) || walk(root, rest, git_ids) != Walk::Fine) return err(path_refusal(path));
  out.file = std::move(target);
  return out;
}

Result<std::string> history_name(git_repository* repo, std::string_view path,
                                 const git_tree* tree) {
  auto name = real_name(repo, repo ? git_repository_workdir(repo) : nullptr, path, tree);
  if (!name) return name.take_error();
  if (*name != path && !well_formed(*name)) return err(path_refusal(path));
  return name;
}

Result<std::vector<std::string>> guard_repo_paths(git_repository* repo,
                                                  const std::vector<std::string>& paths,
                                                  PathReach reach) {
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const auto& p : paths) {
    auto judged = guard_repo_path(repo, p, reach);
    if (!judged) return judged.take_error();
    names.push_back(std::move(judged->name));
  }
  return names;
}

Status guard_target_folder(std::string_view path, std::string_view what) {
  const std::string name(what);
  if (path.empty() || path.front() != '/')
    return err("The " + name + " must be a full path starting with /, not \"" +
               path_to_string(path) + "\"");
  if (path.find('\0') != npos) return err("The " + name + " path must not contain a NUL byte");
  return {};
}

}  // namespace sarovel::services
