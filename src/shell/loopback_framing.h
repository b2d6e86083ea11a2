#pragma once
// Whether a request head says unambiguously where its body ends. The HTTP library behind the
// connections reads a body by the first Content-Length it finds, or as chunks when
// Transfer-Encoding is exactly "chunked"; a head that another reader could take otherwise (both
// fields, two lengths, a coding it does not end with chunks, a space before a field's colon)
// would let the bytes after it be read as a request of their own. Such a head is refused, and
// its connection ends.
#include <string_view>

namespace sarovel::shell {

// `head` is a whole request head: the request line and the header lines, each ended by a line
// break, the blank line optional.
bool framing_is_sound(std::string_view head);

}  // namespace sarovel::shell
