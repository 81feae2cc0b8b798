/*
 * Checks two rules for picking a WebView2 runtime on Windows: the order in which release channels
 * are searched, built from optional text settings, and the refusal of folders that belong to the
 * Edge browser itself. Neither keeps state.
 */
#include <gtest/gtest.h>

#include "runtime_choice.h"

namespace corvander {
namespace {

using enum ReleaseChannel;

TEST(RuntimeChoice, channel_lists_and_search_order) {
  struct Case {
    const char* channels;  // nullptr: not set
    const char* kind;
    std::vector<ReleaseChannel> order;
  };
  // A list chooses which channels are searched, not their order: "2,0" and "0,2" hold the same
  // two. Only a kind of "1" turns the order round, spaces around it are ignored, and other values
  // keep stable first.
  const Case cases[] = {
      {nullptr, nullptr, {stable, beta, dev, canary}},
      {nullptr, "1", {canary, dev, beta, stable}},
      {nullptr, "0", {stable, beta, dev, canary}},
      {nullptr, "yes", {stable, beta, dev, canary}},
      {"0,2", nullptr, {stable, dev}},
      {"2,0", "1", {dev, stable}},
      {"3", nullptr, {canary}},
      {" 1 , 3 ", " 1 ", {canary, beta}},
      {"1,3,0", nullptr, {stable, beta, canary}},
      // Entries that are not a channel count as the WebView2 Runtime.
      {"7", nullptr, {stable}},
      {"beta,3", "1", {canary, stable}},
      {"2,,", nullptr, {stable, dev}},
      {"-1", nullptr, {stable}},
  };
  for (const Case& c : cases) {
    ChannelSearch search;
    // Settings that are not set are left at the defaults of ChannelSearch, so the null rows test
    // those too.
    if (c.channels) search.channels = parse_release_channels(c.channels);
    if (c.kind) search.kind = parse_channel_search_kind(c.kind);
    EXPECT_EQ(channel_search_order(search), c.order) << (c.channels ? c.channels : "-") << " / "
                                                     << (c.kind ? c.kind : "-");
  }
}

// Folder names are compared whole, ignoring case and the kind of slash, so "EdgeWebView" and
// "MyEdge" do not count as "Edge".
TEST(RuntimeChoice, browser_application_folders_are_refused) {
  EXPECT_TRUE(is_browser_application_folder("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\120.0.2210.61"));
  EXPECT_TRUE(is_browser_application_folder("c:/program files/microsoft/EDGE/application"));
  EXPECT_FALSE(is_browser_application_folder("C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0"));
  EXPECT_FALSE(is_browser_application_folder("C:\\WebView2\\Microsoft.WebView2.FixedVersionRuntime.120.0.x64"));
  EXPECT_FALSE(is_browser_application_folder("D:\\MyEdge\\Applications\\x"));
}

}  // namespace
}  // namespace corvander
