/*
 * Turns the text of a git log into subtree records in one pass. The outer loop cuts out one commit
 * body at a time, the inner loop gathers that body's marker lines, and the prefixes found are
 * tested and added after the whole body is read. A URL or split line therefore counts wherever it
 * stands in the body.
 */
#include "services/remotes/subtrees.h"

#include <set>
#include <string>

#include "services/remotes/page_values.h"

namespace sarovel::services {

namespace {

std::string_view trim(std::string_view s) {
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view after(std::string_view line, std::string_view key) {
  return line.rfind(key, 0) == 0 ? trim(line.substr(key.size())) : std::string_view{};
}

}  // namespace

std::vector<models::SubtreeInfo> parse_subtree_log(std::string_view log,
                                                   const std::filesystem::path& work_tree) {
  std::vector<models::SubtreeInfo> out;
  std::set<std::string, std::less<>> seen;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\x1e', start);
    if (end == std::string_view::npos) end = log.size();
    std::string_view body = log.substr(start, end - start);
    start = end + 1;
    std::vector<std::string> dirs;
    std::string url, split;
    std::size_t pos = 0;
    // With `<=`, a body that ends in a newline gives one last empty line, which matches no key.
    while (pos <= body.size()) {
      std::size_t nl = body.find('\n', pos);
      if (nl == std::string_view::npos) nl = body.size();
      std::string_view line = trim(body.substr(pos, nl - pos));
      pos = nl + 1;
      if (line.rfind("git-subtree-dir:", 0) == 0) {
        auto d = after(line, "git-subtree-dir:");
        if (!d.empty()) dirs.emplace_back(d);
      } else if (line.rfind("git-subtree-repo:", 0) == 0) {
        url = std::string(after(line, "git-subtree-repo:"));
      } else if (line.rfind("git-subtree-split:", 0) == 0) {
        split = std::string(after(line, "git-subtree-split:"));
      }
    }
    for (auto& d : dirs) {
      // A prefix is marked as seen before the checks, so one that fails them is not tried again
      // with an older commit's details.
      if (!seen.insert(d).second) continue;
      if (!check_inner_path("Subtree prefix", d)) continue;
      std::error_code ec;
      // With an error code, a path that can't be examined counts as missing and does not throw.
      if (!std::filesystem::exists(work_tree / d, ec)) continue;
      out.push_back({d, url, split});
    }
  }
  return out;
}

}  // namespace sarovel::services
