/*
 * Makes the random ids given to rows and the whole-second clock values stored beside them.
 */
#include "db/ids.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <random>

namespace sarovel::db {

std::string new_uuid() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // The system generator is still unpredictable; OpenSSL failing to seed is the rare case.
    std::random_device rd;
    for (auto& c : b) c = static_cast<unsigned char>(rd());
  }
  // The high half of byte 6 becomes 4, the version digit: 0xAB turns into 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become 10, so 0xFF turns into 0xBF and that digit is 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace sarovel::db
