// The one encoder behind every provider's addresses: a value put into a path or a query must stay
// that one segment or value, whatever bytes it holds.
#include <gtest/gtest.h>

#include "services/hosting/request.h"

namespace sarovel::test {
namespace {

using services::hosting::percent_encode;
using services::hosting::PercentOptions;

TEST(PercentEncode, KeepsOnlyUnreservedBytesAndWhatTheOptionsAllow) {
  struct Case {
    const char* in;
    PercentOptions options;
    const char* out;
  };
  const Case cases[] = {
      {"AZaz09-._~", {}, "AZaz09-._~"},
      {"a b/c?d#e&f=g%h+", {}, "a%20b%2Fc%3Fd%23e%26f%3Dg%25h%2B"},
      {"\xC3\xA9\n", {}, "%C3%A9%0A"},
      {"", {}, ""},
      {"feature/fix#12 x", {.keep_slash = true}, "feature/fix%2312%20x"},
      {"a b+c", {.blank_as_plus = true}, "a+b%2Bc"},
      {"..", {}, ".."},
      {"..", {.dot_segment = true}, "%2E%2E"},
      {".", {.dot_segment = true}, "%2E"},
      {"v1..2", {.dot_segment = true}, "v1..2"},
      {"../x", {.dot_segment = true}, "..%2Fx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(percent_encode(c.in, c.options), c.out);
  }
}

}  // namespace
}  // namespace sarovel::test
