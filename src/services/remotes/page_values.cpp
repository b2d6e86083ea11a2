#include "services/remotes/page_values.h"

#include <algorithm>
#include <cctype>

#include "services/repository/git_service.h"
#include "services/repository/path_guard.h"

namespace sarovel::services {

Status refuse_option_like(std::string_view what, const std::string& value) {
  if (!value.empty() && value.front() == '-')
    return err(std::string(what) + " must not begin with \"-\": " + value);
  return {};
}

Status refuse_line_break(std::string_view what, const std::string& value) {
  if (value.find_first_of("\r\n") != std::string::npos)
    return err(std::string(what) + " must not hold a line break");
  return {};
}

Status check_inner_path(std::string_view what, const std::string& path) {
  const std::string lead(what);
  if (path.empty()) return err(lead + " must not be empty");
  if (auto r = refuse_option_like(what, path); !r) return r;
  if (auto r = refuse_line_break(what, path); !r) return r;
  if (path.find('\0') != std::string::npos) return err(lead + " must not hold a NUL character");
  if (path.front() == '/') return err(lead + " must be relative to the work tree: " + path);
  bool named = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    std::string lower = part;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (part == "..") return err(lead + " must stay inside the work tree: " + path);
    if (!part.empty() && part != ".") named = true;
    if (lower == ".git") return err(lead + " must not hold a .git component: " + path);
    start = end + 1;
  }
  if (!named) return err(lead + " must name a folder inside the work tree: " + path);
  return {};
}

Status check_inner_folder(const std::string& work_tree, const std::string& path) {
  std::string named;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + start, end - start);
    if (!part.empty() && part != ".") {
      if (!named.empty()) named += '/';
      named.append(part);
    }
    start = end + 1;
  }
  auto repo = GitService::open(work_tree);
  if (!repo) return err("Error opening repository: " + repo.error());
  if (!guard_repo_path(repo->raw(), named, PathReach::Entry)) return err(path_refusal(path));
  return {};
}

}  // namespace sarovel::services
