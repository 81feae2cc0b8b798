/*
 * Builds the scripts put into the page from a known key and the Linux settings, then checks their
 * order, that their placeholders are filled, and which one holds the key. The tests address
 * scripts by index, so a change of order must be made here too.
 */
#include <gtest/gtest.h>

#include "bridge.h"
#include "page_scripts.h"

namespace corvander {
namespace {

TEST(PageScripts, carry_the_key_only_in_the_sending_script) {
  BridgeKey key{BridgeKeyBytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6}};
  auto scripts = page_scripts(key, {.message_channel = webkit_message_channel,
                                    .bridge_origin = linux_bridge_origin,
                                    .file_origin_format = "{}://localhost/",
                                    .path_separator = "/",
                                    .path_delimiter = ":"});
  // Asserted first, because the fixed indices below would otherwise read past the end.
  ASSERT_EQ(scripts.size(), 5u);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(scripts[i].find('@'), std::string::npos) << "unfilled placeholder in script " << i;
    // Equality works both ways here: script 2 must contain the key, and finding it in another
    // script fails as well.
    EXPECT_EQ(scripts[i].find(key.text()) != std::string::npos, i == 2) << "script " << i;
  }
  EXPECT_NE(scripts[0].find("window.webkit.messageHandlers.corvander"), std::string::npos);
  EXPECT_NE(scripts[1].find("__CORVANDER__"), std::string::npos);
  EXPECT_NE(scripts[1].find("label: \"main\""), std::string::npos);
  EXPECT_NE(scripts[2].find("\"ipc://localhost\""), std::string::npos);
  EXPECT_NE(scripts[3].find("later(send, 50)"), std::string::npos);
  EXPECT_NE(scripts[4].find("data-corvander-drag-region"), std::string::npos);
  EXPECT_NE(scripts[4].find("sep: \"/\""), std::string::npos);
}

}  // namespace
}  // namespace corvander
