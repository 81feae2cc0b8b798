/*
 * Checks the Z85 text form of the bridge key and that matching accepts nothing but the complete
 * text.
 */
#include <gtest/gtest.h>

#include <set>

#include "bridge_key.h"

namespace corvander {
namespace {

TEST(Z85, encodes_the_rfc32_test_vector) {
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  const std::uint8_t edges[] = {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85_encode(edges), "00000%nSc0");
}

// Every 4 bytes become 5 characters, so 16 bytes give 20. A key that is one character longer or
// shorter must fail, which rules out prefix comparison.
TEST(BridgeKey, is_twenty_z85_characters_and_differs_by_bytes) {
  BridgeKeyBytes a{}, b{};
  b[15] = 1;
  BridgeKey ka(a), kb(b);
  EXPECT_EQ(ka.text(), "00000000000000000000");
  EXPECT_EQ(kb.text().size(), 20u);
  EXPECT_NE(ka.text(), kb.text());
  EXPECT_TRUE(ka.matches(ka.text()));
  EXPECT_FALSE(ka.matches(kb.text()));
  EXPECT_FALSE(ka.matches(""));
  EXPECT_FALSE(ka.matches(ka.text() + "0"));
  EXPECT_FALSE(ka.matches(ka.text().substr(0, 19)));
}

}  // namespace
}  // namespace corvander
