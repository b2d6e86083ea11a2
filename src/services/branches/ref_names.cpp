/*
 * Turns a reference name as displayed back into the bytes git stores, by repairing each stored
 * name below the prefix and comparing it with the displayed text.
 */
#include "services/branches/ref_names.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <set>

#include "services/repository/git_service.h"
#include "services/repository/path_guard.h"

namespace sarovel::services {

namespace {

constexpr std::string_view kMark = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

Result<std::string> shown_ref_name(git_repository* repo, std::string_view prefix,
                                   const std::string& shown) {
  if (shown.find(kMark) == std::string::npos || !is_valid_utf8(shown)) return shown;
  std::set<std::string> names;
  git_reference_iterator* it = nullptr;
  const std::string glob = std::string(prefix) + "*";
  // If the iterator cannot be made, the set stays empty and `shown` comes back unchanged.
  if (git_reference_iterator_glob_new(&it, repo, glob.c_str()) == 0) {
    git_reference* ref = nullptr;
    while (git_reference_next(&ref, it) == 0) {
      std::string_view full = git_reference_name(ref);
      if (full.size() > prefix.size()) {
        std::string_view name = full.substr(prefix.size());
        // Stored "v\xFF" and a stored "v" followed by a real U+FFFD both match the same shown
        // text, giving two names and the error below.
        if (name == shown || (!is_valid_utf8(name) && path_to_string(name) == shown))
          names.emplace(name);
      }
      // `name` points into `ref`, so it is copied into the set before this.
      git_reference_free(ref);
    }
    git_reference_iterator_free(it);
  }
  git_error_clear();
  if (names.size() <= 1) return names.empty() ? shown : *names.begin();
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "" : ", ") + escaped_name(n);
  return Err{"More than one reference is shown as \"" + shown + "\" (" + list +
             "): their names differ in bytes that are not UTF-8; rename them with git so that "
             "they can be told apart"};
}

}  // namespace sarovel::services
