#pragma once
// Checks on values from the page that go to git as arguments of their own (URLs, paths, names,
// patterns, prefixes, refs). git reads an argument beginning with "-" as an option wherever it
// stands before "--", and some commands pass their operands on to inner commands that have no
// "--" at all (`git submodule add` hands its path to `git add`), so such values are refused
// before anything runs.
#include <string>
#include <string_view>

#include "ipc/result.h"

namespace sarovel::services {

// Refused when `value` begins with "-": "<what> must not begin with \"-\": <value>".
Status refuse_option_like(std::string_view what, const std::string& value);

// A path inside the work tree as the page names it for a submodule or a subtree: not empty,
// relative, naming something below the work tree's top, no ".." component, no component named
// ".git" (in any letter case), no line break, and not beginning with "-".
Status check_inner_path(std::string_view what, const std::string& path);

// The same path as it lies in the work tree at `work_tree`: no folder on the way is a symbolic
// link or a git folder (guard_repo_path's checks for an entry), so that nothing git makes
// there lands outside the repository. Refused with path_refusal's text. Empty and "."
// components, which check_inner_path allows, name nothing and are passed over. A folder that is
// no repository answers its opening error.
Status check_inner_folder(const std::string& work_tree, const std::string& path);

// A value that git would take as one line of a file it writes (a pattern): no line break.
Status refuse_line_break(std::string_view what, const std::string& value);

}  // namespace sarovel::services
