// Z85 encoding checked against a decoder written here from ZeroMQ RFC 32.
#include <cstdint>
#include <string>
#include <vector>

#include "bridge_key.h"

namespace {

// Reads each five characters as a base-85 number, most significant digit first, and writes it as
// four big-endian bytes: "00001" gives 0, 0, 0, 1. A shorter tail is ignored, so the caller checks
// the length first.
std::vector<std::uint8_t> z85_decode(const std::string& text) {
  static const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 5 <= text.size(); i += 5) {
    std::uint64_t value = 0;
    for (std::size_t j = 0; j < 5; ++j) {
      auto digit = alphabet.find(text[i + j]);
      if (digit == std::string::npos) __builtin_trap();
      value = value * 85 + digit;
    }
    // Five digits reach 85^5 - 1 = 4437053124, which is more than 32 bits hold.
    if (value > 0xFFFFFFFFu) __builtin_trap();
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Z85 takes whole groups of four bytes: 10 input bytes are cut to 8, which encode to 10
  // characters.
  const std::size_t whole = size - size % 4;
  const std::string text = corvander::z85_encode({data, whole});
  if (text.size() != whole / 4 * 5) __builtin_trap();
  if (z85_decode(text) != std::vector<std::uint8_t>(data, data + whole)) __builtin_trap();
  // Groups encode independently, so a key made from the first 16 bytes must match the first 20
  // characters of the longer text.
  if (whole >= 16) {
    corvander::BridgeKeyBytes bytes{};
    std::copy(data, data + 16, bytes.begin());
    corvander::BridgeKey key(bytes);
    if (key.text().size() != 20 || !key.matches(text.substr(0, 20))) __builtin_trap();
  }
  return 0;
}
