#pragma once
// Which installed WebView2 runtime a start uses: the release channels that
// may serve, the order they are searched in, and the folders that cannot
// serve as a runtime. The texts are those of Microsoft's documented overrides
// (environment variables and the WebView2 loader policies); reading them is
// the Windows backend's job.

#include <string_view>
#include <vector>

namespace corvander {

// In the order of the documented integer values: WebView2 Runtime (0),
// Beta (1), Dev (2), Canary (3).
enum class ReleaseChannel { stable, beta, dev, canary };

enum class ChannelSearchKind { most_stable_first, least_stable_first };

struct ChannelSearch {
  unsigned channels = 0b1111;  // bit n: the channel with value n
  ChannelSearchKind kind = ChannelSearchKind::most_stable_first;
};

// A comma-separated list of channel values ("0,2"); an entry that is not one
// of them counts as the WebView2 Runtime, as the loader documents.
unsigned parse_release_channels(std::string_view list);

// "1" searches from the least stable channel; anything else keeps the default.
ChannelSearchKind parse_channel_search_kind(std::string_view value);

// The channels to look for, in order.
std::vector<ReleaseChannel> channel_search_order(ChannelSearch search);

// A browser's own application folder (one holding "\Edge\Application\")
// is not a WebView2 runtime; the loader refuses it.
bool is_browser_application_folder(std::string_view folder);

}  // namespace corvander
