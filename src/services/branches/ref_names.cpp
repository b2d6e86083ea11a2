#include "services/branches/ref_names.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <set>

#include "services/repository/git_service.h"

namespace sarovel::services {

namespace {

constexpr std::string_view kMark = "\xEF\xBF\xBD";  // U+FFFD

// A name for a message, its bytes that are not UTF-8 written as \xNN.
std::string escaped(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size();) {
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

}  // namespace

Result<std::string> shown_ref_name(git_repository* repo, std::string_view prefix,
                                   const std::string& shown) {
  if (shown.find(kMark) == std::string::npos || !is_valid_utf8(shown)) return shown;
  std::set<std::string> names;
  git_reference_iterator* it = nullptr;
  const std::string glob = std::string(prefix) + "*";
  if (git_reference_iterator_glob_new(&it, repo, glob.c_str()) == 0) {
    git_reference* ref = nullptr;
    while (git_reference_next(&ref, it) == 0) {
      std::string_view full = git_reference_name(ref);
      if (full.size() > prefix.size()) {
        std::string_view name = full.substr(prefix.size());
        if (name == shown || (!is_valid_utf8(name) && path_to_string(name) == shown))
          names.emplace(name);
      }
      git_reference_free(ref);
    }
    git_reference_iterator_free(it);
  }
  git_error_clear();
  if (names.size() <= 1) return names.empty() ? shown : *names.begin();
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "" : ", ") + escaped(n);
  return Err{"More than one reference is shown as \"" + shown + "\" (" + list +
             "): their names differ in bytes that are not UTF-8; rename them with git so that "
             "they can be told apart"};
}

}  // namespace sarovel::services
