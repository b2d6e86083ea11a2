#pragma once
// Case folding of names and e-mails that several reports compare, shared so that every report
// that joins authors folds them the same way.
#include <string>
#include <string_view>

namespace sarovel::services {

// Unicode lower case of `in` (invalid UTF-8 first repaired to U+FFFD), independent of the
// process locale.
std::string unicode_lower(std::string_view in);

}  // namespace sarovel::services
