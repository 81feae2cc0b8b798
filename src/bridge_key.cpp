/*
 * Turns random bytes into Z85 text once, at construction, and later checks candidates against that
 * stored text without stopping at the first mismatch.
 */
#include "bridge_key.h"

#include <cassert>
#include <string_view>

namespace corvander {
namespace {
constexpr std::string_view z85_alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(z85_alphabet.size() == 85);
}  // namespace

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  assert(bytes.size() % 4 == 0);
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char digits[5];
    // Remainders come least significant first, so the digits fill from the back. Five are enough
    // because 85^5 exceeds 2^32. Bytes 0, 0, 0, 86 give value 86, digits 0, 0, 0, 1, 1 and the
    // text "00011".
    for (int d = 4; d >= 0; --d) {
      digits[d] = z85_alphabet[value % 85];
      value /= 85;
    }
    out.append(digits, 5);
  }
  return out;
}

BridgeKey::BridgeKey(const BridgeKeyBytes& random_bytes) : text_(z85_encode(random_bytes)) {}

bool BridgeKey::matches(std::string_view candidate) const {
  if (candidate.size() != text_.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < text_.size(); ++i)
    diff |= static_cast<unsigned char>(text_[i] ^ candidate[i]);
  return diff == 0;
}

}  // namespace corvander
