#pragma once
// Comparisons of protocol names (header fields, schemes, hosts), which are ASCII and compare
// without case whatever the process locale.
#include <cstddef>
#include <string_view>

namespace sarovel::ipc {

inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace sarovel::ipc
