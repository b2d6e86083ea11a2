#include "services/remotes/lfs.h"

#include "services/system_git/automatic_runs.h"
#include "services/system_git/git_executable.h"

namespace sarovel::services {

namespace {

namespace gx = git_executable;

bool is_blank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A line of `git lfs ls-files --long` begins with the object's 64-digit id and " * " or " - ".
bool starts_lfs_record(std::string_view text, std::size_t at) {
  constexpr std::size_t kIdDigits = 64;
  if (text.size() < at + kIdDigits + 3) return false;
  for (std::size_t k = 0; k < kIdDigits; ++k) {
    char c = text[at + k];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  std::string_view marker = text.substr(at + kIdDigits, 3);
  return marker == " * " || marker == " - ";
}

}  // namespace

std::vector<std::string_view> lfs_file_records(std::string_view text) {
  // git-lfs prints each name as it is and has no NUL-separated form: a name may hold a line
  // feed. A record ends only at a line feed that the next record's id follows.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    while (end != std::string_view::npos && end + 1 < text.size() &&
           !starts_lfs_record(text, end + 1))
      end = text.find('\n', end + 1);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<models::LfsFile> parse_lfs_file_line(std::string_view line) {
  // Only the line end goes: blanks at either end of a path belong to it.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::size_t space = line.find(' ');
  if (space == 0 || space == std::string_view::npos) return std::nullopt;
  if (line.size() < space + 4 || line[space + 2] != ' ') return std::nullopt;
  char marker = line[space + 1];
  if (marker != '*' && marker != '-') return std::nullopt;
  models::LfsFile f;
  f.oid = std::string(line.substr(0, space));
  f.path = std::string(line.substr(space + 3));
  f.cached = marker == '*';
  return f;
}

std::optional<std::string> parse_tracked_pattern_line(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.rfind("Listing tracked patterns", 0) == 0) return std::nullopt;
  // "Listing excluded patterns" follows the tracked ones; what comes after it is not tracked.
  std::size_t paren = line.rfind(" (");
  std::string_view pattern = trim(paren == std::string_view::npos ? line : line.substr(0, paren));
  if (pattern.empty()) return std::nullopt;
  return std::string(pattern);
}

std::optional<models::LfsLock> parse_lfs_lock_line(std::string_view line) {
  line = trim(line);
  if (line.empty()) return std::nullopt;
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() < 3) return std::nullopt;
  models::LfsLock lock;
  std::string_view id = trim(fields[2]);
  if (id.rfind("ID:", 0) == 0) id.remove_prefix(3);
  lock.id = std::string(id);
  lock.path = std::string(trim(fields[0]));
  lock.owner = std::string(trim(fields[1]));
  return lock;
}

std::vector<models::LfsFile> read_lfs_files(const std::string& git, git_repository* repo,
                                            const std::string& dir) {
  std::vector<models::LfsFile> out;
  auto ran = gx::run_automatic_git(git, repo, {"lfs", "ls-files", "--long"}, dir);
  if (!ran) return out;
  for (auto record : lfs_file_records(*ran))
    if (auto f = parse_lfs_file_line(record)) out.push_back(std::move(*f));
  return out;
}

std::vector<std::string> read_tracked_patterns(const std::string& git, git_repository* repo,
                                               const std::string& dir) {
  std::vector<std::string> out;
  auto ran = gx::run_automatic_git(git, repo, {"lfs", "track"}, dir);
  if (!ran) return out;
  for (auto line : lines_of(*ran)) {
    if (trim(line).rfind("Listing excluded patterns", 0) == 0) break;
    if (auto p = parse_tracked_pattern_line(line)) out.push_back(std::move(*p));
  }
  return out;
}

Result<std::vector<models::LfsLock>> parse_lfs_locks_json(std::string_view text) {
  auto parsed = json::from_text<std::vector<models::LfsLockJson>>(text);
  if (!parsed) return err(parsed.error());
  std::vector<models::LfsLock> out;
  out.reserve(parsed->size());
  for (auto& j : *parsed)
    out.push_back(
        {std::move(j.id), std::move(j.path), std::move(j.owner.name), std::move(j.locked_at)});
  return out;
}

Result<std::vector<models::LfsLock>> read_lfs_locks(const std::string& git, git_repository* repo,
                                                    const std::string& dir) {
  auto listed = gx::run_automatic_git(git, repo, {"lfs", "locks", "--json"}, dir);
  if (listed) {
    std::string_view text = trim(*listed);
    if (text.empty() || text == "null") return std::vector<models::LfsLock>{};
    if (auto locks = parse_lfs_locks_json(text)) return locks;
  }
  auto plain = gx::run_automatic_git(git, repo, {"lfs", "locks"}, dir);
  if (!plain) return err("Error listing LFS locks: " + plain.error());
  std::vector<models::LfsLock> out;
  for (auto line : lines_of(*plain))
    if (auto lock = parse_lfs_lock_line(line)) out.push_back(std::move(*lock));
  return out;
}

}  // namespace sarovel::services
