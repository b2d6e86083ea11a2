#include "services/repository/text_case.h"

#include <glib.h>

#include <vector>

#include "services/repository/git_service.h"

namespace sarovel::services {

namespace {
bool is_letter(gunichar c) { return g_unichar_isalpha(c); }

}  // namespace

// Unicode lower case that does not depend on the process locale (g_utf8_strdown follows
// LC_CTYPE and would, under a Turkish locale, turn an ASCII "I" into a dotless "ı"):
// the simple per-character mapping, with the two mappings that differ in full lower-casing,
// "İ" to "i̇" and a word-final "Σ" to "ς".
std::string unicode_lower(std::string_view in) {
  const std::string text = is_valid_utf8(in) ? std::string(in) : path_to_string(in);
  std::vector<gunichar> chars;
  for (const char* p = text.c_str(); p < text.c_str() + text.size(); p = g_utf8_next_char(p))
    chars.push_back(g_utf8_get_char(p));
  std::string out;
  out.reserve(text.size());
  auto put = [&out](gunichar c) {
    char buf[6];
    out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(c, buf)));
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    gunichar c = chars[i];
    if (c == 0x0130) {
      put('i');
      put(0x0307);
      continue;
    }
    if (c == 0x03A3) {
      bool after_letter = false;
      for (std::size_t j = i; j-- > 0;) {
        if (g_unichar_ismark(chars[j])) continue;
        after_letter = is_letter(chars[j]);
        break;
      }
      bool before_letter = false;
      for (std::size_t j = i + 1; j < chars.size(); ++j) {
        if (g_unichar_ismark(chars[j])) continue;
        before_letter = is_letter(chars[j]);
        break;
      }
      put(after_letter && !before_letter ? 0x03C2 : 0x03C3);
      continue;
    }
    put(g_unichar_tolower(c));
  }
  return out;
}

}  // namespace sarovel::services
