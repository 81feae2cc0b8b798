#pragma once
// The per-run bridge key: 16 random bytes written as 20 Z85 characters.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace corvander {

using BridgeKeyBytes = std::array<std::uint8_t, 16>;

// ZeroMQ RFC 32 (Z85). The input length must be a multiple of 4; each group
// of 4 bytes, read big-endian, becomes 5 base-85 digits, most significant first.
std::string z85_encode(std::span<const std::uint8_t> bytes);

class BridgeKey {
 public:
  explicit BridgeKey(const BridgeKeyBytes& random_bytes);
  const std::string& text() const { return text_; }

  // Compares in time that depends only on the lengths, so a page cannot
  // learn the key one character at a time from how long a refusal takes.
  bool matches(std::string_view candidate) const;

 private:
  std::string text_;
};

}  // namespace corvander
