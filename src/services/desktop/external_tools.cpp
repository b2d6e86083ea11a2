/*
 * Finds installed diff and merge tools and starts one on versions of a repository file. Both open
 * functions follow one path: check the tool's name, check the file path, open the repository,
 * settle on a tool, prepare the files in a new launch folder, fill the tool's argument template
 * and start it detached. Two tables drive this: the detection table gives the tools to offer and
 * the fallback order, and the command table gives programs and arguments for each mode. The
 * allow-list stands before both, and names from a request or from git's settings have to pass it.
 */
#include "services/desktop/external_tools.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "ipc/errors.h"
#include "platform/process.h"
#include "services/desktop/tool_files.h"
#include "services/repository/git_service.h"

namespace sarovel::external_tools {

namespace {

// `name` is the label shown, `tool_id` the key into the allow-list and the command table, and
// `program` the one executable that detection looks for. The command table may know more
// executables: "bc" is detected only through `bcomp`, while its command also accepts `bcompare`.
struct DetectionRow {
  const char* name;
  const char* tool_id;
  const char* program;
};

// The order matters twice: detected tools are listed in it, and default_tool takes the first
// usable row. With both Meld and KDiff3 installed and nothing configured, Meld is used. Aliases
// such as "code" or "bc3" have no row, so they are not offered as separate tools.
constexpr DetectionRow kDetection[] = {
    {"VS Code", "vscode", "code"},
    {"Meld", "meld", "meld"},
    {"KDiff3", "kdiff3", "kdiff3"},
    {"Beyond Compare", "bc", "bcomp"},
    {"P4Merge", "p4merge", "p4merge"},
    {"Sublime Merge", "smerge", "smerge"},
    {"IntelliJ IDEA", "intellij", "idea"},
    {"Neovim", "nvimdiff", "nvim"},
    {"Vim", "vimdiff", "vim"},
    {"DiffMerge", "diffmerge", "diffmerge"},
    {"Araxis Merge", "araxis", "araxisgitdiff"},
    {"tkdiff", "tkdiff", "tkdiff"},
    {"WinMerge", "winmerge", "WinMergeU"},
    {"TortoiseGitMerge", "tortoisemerge", "TortoiseGitMerge"},
};

}  // namespace

// A name added here also needs a row in tool_rows; without one, command_of returns the empty
// command and the open functions answer that the tool can't show a diff or a merge. The views
// refer to string literals, so they stay valid for the whole run.
const std::vector<std::string_view>& allowed_tools() {
  static const std::vector<std::string_view> list = {
      "vscode",   "code",          "meld",          "kdiff3",        "bc",       "bc3",      "bc4",
      "bcompare", "p4merge",       "winmerge",      "opendiff",      "vimdiff",  "vimdiff2", "vimdiff3",
      "nvimdiff", "gvimdiff",      "tkdiff",        "xxdiff",        "emerge",   "araxis",   "deltawalker",
      "diffmerge", "diffuse",      "ecmerge",       "smerge",        "sublime_merge", "tortoisemerge",
      "semanticmerge"};
  return list;
}

Status validate_external_tool(std::string_view tool) {
  const auto& list = allowed_tools();
  // The comparison is exact and case-sensitive: "meld" passes, "Meld" is refused.
  if (std::find(list.begin(), list.end(), tool) != list.end()) return {};
  std::string joined;
  for (auto name : list) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return err("Unknown external tool: '" + std::string(tool) + "'. Allowed: " + joined);
}

std::vector<ExternalTool> detect_external_tools() {
  std::vector<ExternalTool> found;
  for (const auto& row : kDetection) {
    // A tool the open commands would refuse is not offered.
    if (!validate_external_tool(row.tool_id).ok()) continue;
    if (platform::find_program(row.program)) found.push_back({row.name, row.tool_id});
  }
  return found;
}

namespace {

enum class Mode { Diff, Merge };

// How one tool starts: the programs it may be installed as (looked up on the program search
// path, in order) and its arguments. In them "{L}" and "{R}" stand for the older and newer
// side of a diff, or ours and theirs of a merge, "{B}" for the base, "{M}" for the file the
// merge goes to and "{N}" for the file's path as the repository names it. No programs: the
// tool can't do that.
struct ToolCommand {
  std::vector<std::string_view> programs;
  std::vector<std::string_view> args;
};

struct ToolRow {
  std::string_view tool;
  ToolCommand diff;
  ToolCommand merge;
};

// The command lines these tools document for use beside git.
const std::vector<ToolRow>& tool_rows() {
  // No programs are given because only the argument list is used; the `vim` helper below adds the
  // program. -R opens the files read-only, -f keeps a graphical vim in the foreground, and "wincmd
  // l" puts the cursor in the right-hand window, the one with {R}.
  static const ToolCommand kVimDiff{{}, {"-R", "-f", "-d", "-c", "wincmd l", "{L}", "{R}"}};
  // The result file is the fourth argument and so the fourth window: the command goes to that
  // window and moves it to the bottom at full width, with ours, base and theirs above it.
  static const ToolCommand kVimMerge{
      {}, {"-f", "-d", "-c", "4wincmd w | wincmd J", "{L}", "{B}", "{R}", "{M}"}};
  // The vim variants share one diff command and differ in the program and in how the merge windows
  // are laid out, so only those two are passed in.
  auto vim = [](std::string_view program, std::vector<std::string_view> merge_args) {
    return std::pair<ToolCommand, ToolCommand>{ToolCommand{{program}, kVimDiff.args},
                                               ToolCommand{{program}, std::move(merge_args)}};
  };
  auto row = [](std::string_view tool, std::pair<ToolCommand, ToolCommand> both) {
    return ToolRow{tool, std::move(both.first), std::move(both.second)};
  };
  // Commands that several names share are defined once, so that aliases such as "vscode" and
  // "code" can't drift apart.
  static const ToolCommand kCodeDiff{{"code"}, {"--wait", "--diff", "{L}", "{R}"}};
  static const ToolCommand kCodeMerge{{"code"}, {"--wait", "--merge", "{L}", "{R}", "{B}", "{M}"}};
  static const ToolCommand kBcDiff{{"bcomp", "bcompare"}, {"{L}", "{R}"}};
  static const ToolCommand kBcMerge{{"bcomp", "bcompare"},
                                    {"{L}", "{R}", "{B}", "-mergeoutput={M}"}};
  static const ToolCommand kSmergeDiff{{"smerge"}, {"mergetool", "{L}", "{R}"}};
  static const ToolCommand kSmergeMerge{{"smerge"},
                                        {"mergetool", "{B}", "{L}", "{R}", "-o", "{M}"}};
  // Rows are found by name, so their order has no meaning, but the order of placeholders within a
  // row does. Tools expect their files in different positions: meld gets {L} {B} {R}, p4merge gets
  // {B} {R} {L} {M}. Swapping two of them would show the sides wrongly or send the result to the
  // wrong file. A placeholder may also be part of a longer argument, as in "--result={M}".
  static const std::vector<ToolRow> rows = {
      {"vscode", kCodeDiff, kCodeMerge},
      {"code", kCodeDiff, kCodeMerge},
      {"meld", {{"meld"}, {"{L}", "{R}"}}, {{"meld"}, {"--output={M}", "{L}", "{B}", "{R}"}}},
      {"kdiff3",
       {{"kdiff3"}, {"--L1", "{N} (A)", "--L2", "{N} (B)", "{L}", "{R}"}},
       {{"kdiff3"},
        {"--auto", "--L1", "{N} (Base)", "--L2", "{N} (Local)", "--L3", "{N} (Remote)", "-o", "{M}",
         "{B}", "{L}", "{R}"}}},
      {"bc", kBcDiff, kBcMerge},
      {"bc3", kBcDiff, kBcMerge},
      {"bc4", kBcDiff, kBcMerge},
      {"bcompare", kBcDiff, kBcMerge},
      {"p4merge", {{"p4merge"}, {"{L}", "{R}"}}, {{"p4merge"}, {"{B}", "{R}", "{L}", "{M}"}}},
      {"winmerge",
       {{"WinMergeU"}, {"-u", "-e", "{L}", "{R}"}},
       {{"WinMergeU"}, {"-u", "-e", "-dl", "Local", "-dr", "Remote", "{L}", "{R}", "{M}"}}},
      {"opendiff",
       {{"opendiff"}, {"{L}", "{R}"}},
       {{"opendiff"}, {"{L}", "{R}", "-ancestor", "{B}", "-merge", "{M}"}}},
      row("vimdiff", vim("vim", kVimMerge.args)),
      row("vimdiff2", vim("vim", {"-f", "-d", "-c", "wincmd l", "{L}", "{M}", "{R}"})),
      row("vimdiff3",
          vim("vim", {"-f", "-d", "-c", "hid | hid | hid", "{L}", "{R}", "{B}", "{M}"})),
      row("nvimdiff", vim("nvim", kVimMerge.args)),
      row("gvimdiff", vim("gvim", kVimMerge.args)),
      {"tkdiff",
       {{"tkdiff"}, {"{L}", "{R}"}},
       {{"tkdiff"}, {"-a", "{B}", "-o", "{M}", "{L}", "{R}"}}},
      {"xxdiff",
       {{"xxdiff"},
        {"-R", "Accel.Search: \"Ctrl+F\"", "-R", "Accel.SearchForward: \"Ctrl+G\"", "{L}", "{R}"}},
       {{"xxdiff"},
        {"-X", "--show-merged-pane", "-R", "Accel.SaveAsMerged: \"Ctrl+S\"", "-R",
         "Accel.Search: \"Ctrl+F\"", "-R", "Accel.SearchForward: \"Ctrl+G\"", "--merged-file",
         "{M}", "{L}", "{B}", "{R}"}}},
      {"emerge",
       {{"emacs"}, {"-f", "emerge-files-command", "{L}", "{R}"}},
       {{"emacs"}, {"-f", "emerge-files-with-ancestor-command", "{L}", "{R}", "{B}", "{M}"}}},
      {"araxis",
       {{"araxisgitdiff"}, {"{L}", "{R}"}},
       {{"araxisgitmerge"}, {"{R}", "{B}", "{L}", "{M}"}}},
      {"deltawalker",
       {{"DeltaWalker"}, {"{L}", "{R}"}},
       {{"DeltaWalker"}, {"{L}", "{R}", "{B}", "-merged={M}"}}},
      {"diffmerge",
       {{"diffmerge"}, {"{L}", "{R}"}},
       {{"diffmerge"}, {"--merge", "--result={M}", "{L}", "{B}", "{R}"}}},
      {"diffuse", {{"diffuse"}, {"{L}", "{R}"}}, {{"diffuse"}, {"{L}", "{M}", "{R}", "{B}"}}},
      {"ecmerge",
       {{"ecmerge"}, {"--default", "--mode=diff2", "{L}", "{R}"}},
       {{"ecmerge"}, {"{B}", "{L}", "{R}", "--default", "--mode=merge3", "--to={M}"}}},
      {"smerge", kSmergeDiff, kSmergeMerge},
      {"sublime_merge", kSmergeDiff, kSmergeMerge},
      // It shows no two-way diff of its own.
      {"tortoisemerge",
       {},
       {{"TortoiseGitMerge", "tortoisegitmerge"},
        {"-base", "{B}", "-mine", "{L}", "-theirs", "{R}", "-merged", "{M}"}}},
      {"semanticmerge",
       {{"semanticmergetool"}, {"-s={L}", "-d={R}"}},
       {{"semanticmergetool"}, {"-s={R}", "-d={L}", "-b={B}", "-r={M}"}}},
  };
  return rows;
}

const ToolCommand& command_of(std::string_view tool, Mode mode) {
  // Static, because a reference to it is returned. Its empty program list is how callers recognise
  // a tool without a command for the mode, the same as an empty column in the table.
  static const ToolCommand kNone;
  for (const auto& r : tool_rows())
    if (r.tool == tool) return mode == Mode::Diff ? r.diff : r.merge;
  return kNone;
}

// The open functions fill this by position, so the order of the fields must match their
// initialisers; as all are strings, a mix-up would still compile.
struct Placeholders {
  std::string left, right, base, merged, name;
};

// Each placeholder replaced once, left to right: a path holding "{M}" stays what it is.
std::string fill(std::string_view arg, const Placeholders& p) {
  std::string out;
  for (std::size_t i = 0; i < arg.size();) {
    // A placeholder is exactly three characters, and the bounds test keeps the look at the closing
    // brace inside the text. With merged set to "/w/a.txt", "--output={M}" becomes
    // "--output=/w/a.txt". An unknown letter, as in "{X}", falls through and is copied as it
    // stands.
    if (arg[i] == '{' && i + 2 < arg.size() && arg[i + 2] == '}') {
      const std::string* v = nullptr;
      switch (arg[i + 1]) {
        case 'L':
          v = &p.left;
          break;
        case 'R':
          v = &p.right;
          break;
        case 'B':
          v = &p.base;
          break;
        case 'M':
          v = &p.merged;
          break;
        case 'N':
          v = &p.name;
          break;
        default:
          break;
      }
      if (v) {
        out += *v;
        i += 3;
        continue;
      }
    }
    out.push_back(arg[i++]);
  }
  return out;
}

// The first program name that is found wins, so the order in the command table is a preference. An
// empty list gives none.
std::optional<std::string> installed_program(const ToolCommand& cmd) {
  for (auto p : cmd.programs)
    if (auto found = platform::find_program(p)) return found;
  return std::nullopt;
}

// The tool a request without one uses: the one git's settings name, else the first installed.
Result<std::string> default_tool(git_repository* repo, Mode mode) {
  git_config* raw = nullptr;
  // libgit2 hands out string pointers only from a snapshot, and they last no longer than it does.
  // The value is therefore copied into a string before the snapshot is freed.
  if (git_repository_config_snapshot(&raw, repo) == 0) {
    std::unique_ptr<git_config, void (*)(git_config*)> cfg(raw, git_config_free);
    std::vector<const char*> keys;
    if (mode == Mode::Diff) keys.push_back("diff.tool");
    keys.push_back("merge.tool");
    for (const char* key : keys) {
      const char* value = nullptr;
      if (git_config_get_string(&value, cfg.get(), key) == 0 && value && *value) {
        std::string name(value);
        // A configured name that is not on the allow-list ends the request with an error; neither
        // the next key nor an installed tool is tried in its place. Whether the accepted tool is
        // installed shows only at launch.
        SAROVEL_TRY(validate_external_tool(name));
        return name;
      }
    }
  }
  // Reading a key that isn't set leaves an error message in libgit2's thread state, which later
  // code could mistake for its own.
  git_error_clear();
  for (const auto& row : kDetection) {
    // The command for the wanted mode decides, not the detection row's program. TortoiseGitMerge
    // is passed over for a diff because its diff command is empty, and Araxis counts for a merge
    // only if `araxisgitmerge` is found.
    const ToolCommand& cmd = command_of(row.tool_id, mode);
    if (validate_external_tool(row.tool_id).ok() && !cmd.programs.empty() && installed_program(cmd))
      return std::string(row.tool_id);
  }
  return err(mode == Mode::Diff ? "No external diff tool is installed"
                                : "No external merge tool is installed");
}

// The command must name at least one program, since the error text uses the first one;
// open_for_tool has ruled out empty commands. `lead` starts each error text. Success means that
// the tool was started and says nothing about what it did afterwards.
Status launch(const ToolCommand& cmd, const Placeholders& values, const std::string& workdir,
              const char* lead) {
  auto program = installed_program(cmd);
  if (!program)
    return err(std::string(lead) + std::string(cmd.programs.front()) +
               " was not found on the program search path");
  std::vector<std::string> argv{*program};
  // Each template argument becomes exactly one argument, so paths with blanks need no quoting.
  for (auto a : cmd.args) argv.push_back(fill(a, values));
  platform::ProcessOptions options;
  options.cwd = workdir;
  int e = 0;
  auto started = platform::spawn_detached(argv, options, &e);
  // The system's error is preferred; when there is none, the process layer's own text is used.
  if (!started) return err(std::string(lead) + (e != 0 ? io_error_text(e) : started.error()));
  return {};
}

// The service travels with the result because the caller still needs its repository handle to
// prepare the files.
struct Opened {
  services::GitService svc;
  std::string rel;
  std::string tool;
  std::string workdir;
};

// A tool passed in must already have been validated, as both callers do; a name taken from the
// settings is validated in default_tool. The path is checked before the repository is opened.
Result<Opened> open_for_tool(const std::string& repo_path, const std::string& file_path,
                             const std::optional<std::string>& tool, Mode mode) {
  auto rel = checked_tool_path(file_path);
  if (!rel) return rel.take_error();
  services::ensure_libgit2();
  auto svc = services::GitService::open(repo_path);
  if (!svc) return err("Error opening repository: " + svc.error());
  auto wd = svc->workdir();
  // The tool is started in the work tree, so a bare repository is refused.
  if (!wd) return err("The repository has no work tree");
  std::string chosen;
  if (tool) {
    chosen = *tool;
  } else {
    auto d = default_tool(svc->raw(), mode);
    if (!d) return d.take_error();
    chosen = std::move(d).value();
  }
  // Asking for a diff with "tortoisemerge" ends here, because its row has only a merge command.
  if (command_of(chosen, mode).programs.empty())
    return err("The external tool '" + chosen + "' can't show " +
               (mode == Mode::Diff ? "a diff" : "a merge"));
  return Opened{std::move(svc).value(), std::move(rel).value(), std::move(chosen), *wd};
}

}  // namespace

Status open_diff_tool(const std::string& repo_path, const std::string& file_path,
                      const std::optional<std::string>& commit_oid, bool staged,
                      const std::optional<std::string>& tool) {
  if (tool) SAROVEL_TRY(validate_external_tool(*tool));
  if (commit_oid && !commit_oid->empty() && commit_oid->front() == '-')
    return err("Invalid commit id: '" + *commit_oid + "'");
  auto o = open_for_tool(repo_path, file_path, tool, Mode::Diff);
  if (!o) return o.take_error();
  // Made only after the name, path, repository and tool were accepted, so a refused request leaves
  // no folder behind.
  auto folder = new_launch_folder();
  if (!folder) return folder.take_error();
  // A commit id takes precedence: when one is given, `staged` is passed as false whatever the
  // caller asked for.
  auto files = prepare_diff_files(o->svc.raw(), o->rel, commit_oid, staged && !commit_oid, *folder);
  if (!files) return files.take_error();
  // Base and merged stay empty, as no diff command in the table uses {B} or {M}.
  Placeholders values{files->left, files->right, "", "", o->rel};
  return launch(command_of(o->tool, Mode::Diff), values, o->workdir,
                "Failed to launch external diff tool: ");
}

Status open_merge_tool(const std::string& repo_path, const std::string& file_path,
                       const std::optional<std::string>& tool) {
  if (tool) SAROVEL_TRY(validate_external_tool(*tool));
  auto o = open_for_tool(repo_path, file_path, tool, Mode::Merge);
  if (!o) return o.take_error();
  auto folder = new_launch_folder();
  if (!folder) return folder.take_error();
  auto files = prepare_merge_files(o->svc.raw(), o->rel, *folder);
  if (!files) return files.take_error();
  // Local fills {L} and remote fills {R}; each tool's row then puts them in the order it expects.
  Placeholders values{files->local, files->remote, files->base, files->merged, o->rel};
  return launch(command_of(o->tool, Mode::Merge), values, o->workdir,
                "Failed to launch external merge tool: ");
}

}  // namespace sarovel::external_tools
