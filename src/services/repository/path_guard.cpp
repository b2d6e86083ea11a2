#include "services/repository/path_guard.h"

#include <git2.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "services/repository/git_service.h"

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

}  // namespace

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

Result<std::string> guard_repo_path(git_repository* repo, std::string_view path, PathReach reach) {
  if (!well_formed(path)) return err(path_refusal(path));
  if (reach == PathReach::Name) return std::string(path);
  const char* wd = repo ? git_repository_workdir(repo) : nullptr;
  if (!wd) return err("No working directory");
  std::string full = std::string(wd) + std::string(path);

  auto git_ids = git_folders(repo);
  auto walked = walk(wd, path, git_ids);
  if (walked == Walk::Refused) return err(path_refusal(path));
  if (walked == Walk::Fine || reach == PathReach::Entry) return full;

  // A link whose bytes would be read or written: where it leads must pass the same checks, or
  // nothing is known about what would be touched.
  std::string root = real_path(wd);
  std::string target = real_path(full);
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
  return target;
}

Status guard_repo_paths(git_repository* repo, const std::vector<std::string>& paths,
                        PathReach reach) {
  for (const auto& p : paths) {
    auto judged = guard_repo_path(repo, p, reach);
    if (!judged) return judged.take_error();
  }
  return {};
}

Status guard_target_folder(std::string_view path) {
  if (path.empty() || path.front() != '/')
    return err("The folder must be a full path starting with /, not \"" + path_to_string(path) +
               "\"");
  if (path.find('\0') != npos) return err("The folder path must not contain a NUL byte");
  return {};
}

}  // namespace sarovel::services
