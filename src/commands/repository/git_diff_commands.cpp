// The diff views: changed files of a commit or a range, one file's diff in history and in the
// working state, a commit's file list, file content and kinds; plus the two file-system
// commands of the diff view (editing one line, deleting work-tree files).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "platform/atomic_file.h"
#include "platform/bounded_file.h"
#include "services/repository/git_diff.h"
#include "services/repository/index_snapshot.h"
#include "services/repository/path_guard.h"
#include "services/system_git/git_config_file.h"
#include "services/system_git/git_executable.h"

namespace {

using sarovel::Result;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::GitService;
namespace ipc = sarovel::ipc;
namespace svc = sarovel::services;
namespace models = sarovel::models;
namespace fs = std::filesystem;

// A file edited a line at a time in the page is a text file a person reads.
constexpr std::size_t kEditableFileBound = std::size_t{64} << 20;

// Opens the row's repository and runs one read, with the command's own lead on its failure.
template <class T, class F>
Result<T> read_repo(const std::string& path, const std::string& lead, F&& op) {
  auto opened = GitService::open(path);
  if (!opened) return sarovel::err("Error opening repository: " + opened.error());
  auto r = op(*opened);
  if (!r) return sarovel::err(lead + r.error());
  return r;
}

std::string sys_text(int e) {
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

const char* const kReservedNames[] = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

bool reserved_name(const std::string& path) {
  auto name = fs::path(path).filename().string();
  if (name.empty()) name = path;
  for (auto& ch : name)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  name = name.substr(0, name.find('.'));
  for (const char* r : kReservedNames)
    if (name == r) return true;
  return false;
}

// The paths at `indices` in runs of git that each stay well inside the system's limit on the
// size of a command line: one run for any list a page sends in practice.
std::vector<std::vector<size_t>> argument_batches(const std::vector<size_t>& indices,
                                                  const std::vector<std::string>& names) {
  long arg_max = sysconf(_SC_ARG_MAX);
  // A quarter: the environment and the fixed arguments share the limit.
  const size_t budget = std::max<size_t>(64 * 1024, arg_max > 0 ? size_t(arg_max) / 4 : 0);
  std::vector<std::vector<size_t>> out;
  size_t used = budget;
  for (size_t i : indices) {
    size_t cost = names[i].size() + 1 + sizeof(char*);
    if (out.empty() || used + cost > budget) {
      out.emplace_back();
      used = 0;
    }
    out.back().push_back(i);
    used += cost;
  }
  return out;
}

// The row's repository opened, for a command that works on its work tree.
Result<GitService> open_row(Call& c, const std::string& repo_id) {
  return sarovel::commands::open_repository(c.state<Database>("db"), repo_id);
}

void register_diff_commands(ipc::Registry& r) {
  r.async("get_commit_diff", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto oid = c.arg<std::string>("commitOid");
    auto row = sarovel::commands::lookup_repository(c.state<Database>("db"), repo_id);
    if (!row) return ipc::fail(row.error());
    auto path = row->path;
    auto diff = c.blocking([path, oid]() -> Result<models::CommitDiff> {
      return read_repo<models::CommitDiff>(path, "Error getting diff: ", [&](GitService& s) {
        bool detect = sarovel::git_config::get_git_config().detect_permission_changes;
        return svc::get_commit_diff(s, oid, detect);
      });
    });
    return ipc::reply(diff);
  });

  r.sync("diff_between_commits", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto a = c.arg<std::string>("oidA");
    auto b = c.arg<std::string>("oidB");
    auto row = sarovel::commands::lookup_repository(c.state<Database>("db"), repo_id);
    if (!row) return ipc::fail(row.error());
    return ipc::reply(read_repo<models::CommitDiff>(
        row->path, "Error getting diff between commits: ", [&](GitService& s) {
          return svc::diff_between_commits(s, a, b);
        }));
  });

  r.sync("get_commit_file_tree", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto oid = c.arg<std::string>("commitOid");
    auto row = sarovel::commands::lookup_repository(c.state<Database>("db"), repo_id);
    if (!row) return ipc::fail(row.error());
    return ipc::reply(read_repo<std::vector<models::FileTreeEntry>>(
        row->path, "Error getting file tree: ", [&](GitService& s) {
          return svc::get_commit_file_tree(s, oid);
        }));
  });

  r.async("get_file_diff", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto oid = c.arg<std::string>("commitOid");
    auto file = c.arg<std::string>("filePath");
    bool ws = c.opt<bool>("ignoreWhitespace").value_or(false);
    auto row = sarovel::commands::lookup_repository(c.state<Database>("db"), repo_id);
    if (!row) return ipc::fail(row.error());
    if (auto judged = svc::guard_repo_path(nullptr, file, svc::PathReach::Name); !judged)
      return ipc::fail(judged.error());
    auto path = row->path;
    auto diff = c.blocking([path, oid, file, ws]() -> Result<models::FileDiff> {
      return read_repo<models::FileDiff>(path, "Error getting file diff: ", [&](GitService& s) {
        return svc::get_file_diff(s, oid, file, ws);
      });
    });
    return ipc::reply(diff);
  });

  r.sync("get_file_diff_between_commits", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto a = c.arg<std::string>("oidA");
    auto b = c.arg<std::string>("oidB");
    auto file = c.arg<std::string>("filePath");
    bool ws = c.opt<bool>("ignoreWhitespace").value_or(false);
    auto row = sarovel::commands::lookup_repository(c.state<Database>("db"), repo_id);
    if (!row) return ipc::fail(row.error());
    if (auto judged = svc::guard_repo_path(nullptr, file, svc::PathReach::Name); !judged)
      return ipc::fail(judged.error());
    return ipc::reply(read_repo<models::FileDiff>(
        row->path, "Error getting file diff between commits: ", [&](GitService& s) {
          return svc::get_file_diff_between_commits(s, a, b, file, ws);
        }));
  });

  r.async("get_working_file_diff", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto file = c.arg<std::string>("filePath");
    auto staged = c.arg<bool>("staged");
    bool ws = c.opt<bool>("ignoreWhitespace").value_or(false);
    auto row = sarovel::commands::lookup_repository(c.state<Database>("db"), repo_id);
    if (!row) return ipc::fail(row.error());
    auto path = row->path;
    auto diff = c.blocking([path, file, staged, ws]() -> Result<models::FileDiff> {
      auto opened = GitService::open(path);
      if (!opened) return sarovel::err("Error opening repository: " + opened.error());
      auto judged = svc::guard_repo_path(opened->raw(), file, svc::PathReach::Entry);
      if (!judged) return judged.take_error();
      svc::NarrowedIndex narrowed(opened->raw(), judged->name);
      auto d = svc::get_line_staging_diff(*opened, judged->name, staged, ws);
      if (!d) return sarovel::err("Error getting file diff: " + d.error());
      return d;
    });
    return ipc::reply(diff);
  });

  // On the blocking pool: a blob can be large, and the command thread serves every other
  // synchronous command meanwhile.
  r.async("get_file_at_commit", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto oid = c.arg<std::string>("commitOid");
    auto file = c.arg<std::string>("filePath");
    auto row = sarovel::commands::lookup_repository(c.state<Database>("db"), repo_id);
    if (!row) return ipc::fail(row.error());
    if (auto judged = svc::guard_repo_path(nullptr, file, svc::PathReach::Name); !judged)
      return ipc::fail(judged.error());
    auto path = row->path;
    auto content = c.blocking([path, oid, file]() -> Result<models::FileContent> {
      return read_repo<models::FileContent>(
          path, "", [&](GitService& s) { return svc::get_file_at_commit(s, oid, file); });
    });
    return ipc::reply(content);
  });

  r.sync("get_file_type_info", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto file = c.arg<std::string>("filePath");
    // The answer comes from the name alone, but the page asks it of work-tree files: a name that
    // only reaches its file beyond a linked folder is refused as every other command refuses it.
    auto opened = open_row(c, repo_id);
    if (!opened) return ipc::fail(opened.error());
    auto judged = svc::guard_repo_path(opened->raw(), file, svc::PathReach::Entry);
    if (!judged) return ipc::fail(judged.error());
    return ipc::ok(svc::file_type_info(file));
  });

  r.sync("get_file_full_path", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto rel = c.arg<std::string>("relativePath");
    auto row = sarovel::commands::lookup_repository(c.state<Database>("db"), repo_id);
    if (!row) return ipc::fail(row.error());
    auto opened = GitService::open(row->path);
    if (!opened) return ipc::fail("Error opening repository: " + opened.error());
    auto judged = svc::guard_repo_path(opened->raw(), rel, svc::PathReach::Entry);
    if (!judged) return ipc::fail(judged.error());
    return ipc::ok((fs::path(row->path) / judged->name).string());
  });

  r.sync("edit_working_file_line", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto file = c.arg<std::string>("filePath");
    auto line_number = c.arg<uint64_t>("lineNumber");
    auto new_content = c.arg<std::string>("newContent");
    auto expected = c.opt<std::string>("expectedContent");
    auto opened = open_row(c, repo_id);
    if (!opened) return ipc::fail(opened.error());
    auto real = svc::guard_repo_path(opened->raw(), file, svc::PathReach::Contents);
    if (!real) return ipc::fail(real.error());
    struct stat st {};
    if (stat(real->file.c_str(), &st) != 0) return ipc::fail("File not found: " + file);

    // Read and written through the path the guard answered, so that the file judged is the one
    // changed.
    auto read = sarovel::platform::read_bounded_file(
        real->file, {kEditableFileBound, fs::path(*opened->workdir())});
    if (!read) return ipc::fail("Error reading file: " + read.error());
    std::string text = std::move(read).value();
    if (!svc::is_valid_utf8(text))
      return ipc::fail("Error reading file: stream did not contain valid UTF-8");
    std::vector<std::string> lines;
    size_t pos = 0;
    for (;;) {
      auto nl = text.find('\n', pos);
      if (nl == std::string::npos) {
        lines.push_back(text.substr(pos));
        break;
      }
      lines.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
    if (line_number == 0 || line_number > lines.size())
      return ipc::fail("Line number " + std::to_string(line_number) + " out of range (file has " +
                       std::to_string(lines.size()) + " lines)");
    auto& target = lines[line_number - 1];
    if (expected) {
      // The diff view shows a line with its carriage return; either form names it.
      std::string_view bare = target;
      if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
      if (*expected != target && *expected != bare)
        return ipc::fail(
            "Line " + std::to_string(line_number) +
            " no longer holds the text shown: the file has changed on disk; reload the diff");
    }
    target = new_content;
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += lines[i];
    }
    if (int e = sarovel::platform::write_file_whole(real->file, out); e != 0)
      return ipc::fail("Error writing file: " + sys_text(e));
    return ipc::ok();
  });

  r.sync("delete_files", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto paths = c.arg<std::vector<std::string>>("paths");
    auto opened = open_row(c, repo_id);
    if (!opened) return ipc::fail(opened.error());
    auto git = sarovel::git_config::effective_git_path(sarovel::git_config::get_git_config());
    if (!git) return ipc::fail("Git is not configured");
    // Every path is judged before the first is deleted, so that a refused one leaves all in place.
    auto names = svc::guard_repo_paths(opened->raw(), paths, svc::PathReach::Entry);
    if (!names) return ipc::fail(names.error());
    fs::path root(*opened->workdir());
    auto missing = [](const fs::path& p) {
      struct stat st {};
      return lstat(p.c_str(), &st) != 0;
    };

    // The paths the file system cannot handle by name go to git's clean all together: a run per
    // path made a long list take minutes. They go first: clean removes only what it finds
    // untracked there, and the direct deletions after it take the rest whatever it did.
    std::vector<std::size_t> through_git;
    for (size_t i = 0; i < paths.size(); ++i)
      if (reserved_name((*names)[i]) || missing(root / (*names)[i])) through_git.push_back(i);
    for (const auto& batch : argument_batches(through_git, *names)) {
      // Literal, so that a name such as "*.log" removes that one file and nothing it matches.
      sarovel::git_executable::Args args{"--literal-pathspecs", "clean", "-f", "--"};
      for (size_t i : batch) args.push_back((*names)[i]);
      auto run = sarovel::git_executable::run_git(*git, args, root);
      if (!run) {
        std::string which = "'" + paths[batch.front()] + "'";
        if (batch.size() > 1) which += " and " + std::to_string(batch.size() - 1) + " more paths";
        return ipc::fail("Error cleaning " + which + ": " + run.error());
      }
    }

    // Each file is deleted by its real name and named in the answer as the page named it.
    std::vector<bool> by_git(paths.size(), false);
    for (size_t i : through_git) by_git[i] = true;
    std::error_code ec;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (by_git[i]) continue;
      const auto& p = paths[i];
      auto joined = root / (*names)[i];
      struct stat st {};
      if (lstat(joined.c_str(), &st) != 0) continue;  // inside a folder the clean removed
      if (S_ISDIR(st.st_mode)) {
        fs::remove_all(joined, ec);
        if (ec) return ipc::fail("Error deleting folder " + p + ": " + sys_text(ec.value()));
      } else {
        fs::remove(joined, ec);
        if (ec) return ipc::fail("Error deleting file " + p + ": " + sys_text(ec.value()));
      }
    }

    std::vector<std::string> gone;
    std::vector<std::string> still_there;
    for (size_t i = 0; i < paths.size(); ++i)
      (missing(root / (*names)[i]) ? gone : still_there).push_back(paths[i]);
    if (!still_there.empty()) {
      std::string text = "Not deleted: ";
      for (size_t i = 0; i < still_there.size(); ++i) text += (i ? ", " : "") + still_there[i];
      if (!gone.empty()) {
        text += " (deleted: ";
        for (size_t i = 0; i < gone.size(); ++i) text += (i ? ", " : "") + gone[i];
        text += ")";
      }
      return ipc::fail(text);
    }
    return ipc::ok(gone);
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_diff_commands)
