#pragma once
// Row ids and stored times.
#include <cstdint>
#include <string>

namespace sarovel::db {

// A random version-4 UUID as 36 lower-case hexadecimal characters in groups 8-4-4-4-12.
std::string new_uuid();

// Whole seconds since the Unix epoch, UTC; the fraction is dropped.
int64_t now_seconds();

}  // namespace sarovel::db
