/*
 * Turns override texts into the list of channels to search: one parser yields a bit mask, the
 * other a direction, and channel_search_order combines them. The folder test stands apart and
 * works on the path's text alone.
 */
#include "runtime_choice.h"

#include <algorithm>
#include <array>
#include <string>

namespace corvander {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

unsigned parse_release_channels(std::string_view list) {
  unsigned channels = 0;
  while (true) {
    const auto comma = list.find(',');
    const auto entry = trim(list.substr(0, comma));
    const bool known = entry.size() == 1 && entry[0] >= '0' && entry[0] <= '3';
    // "0,2" gives 0b101 and "3,x" gives 0b1001. An empty list is one empty entry, so the result is
    // 0b0001 and never zero.
    channels |= 1u << (known ? entry[0] - '0' : 0);
    if (comma == std::string_view::npos) return channels;
    list.remove_prefix(comma + 1);
  }
}

ChannelSearchKind parse_channel_search_kind(std::string_view value) {
  return trim(value) == "1" ? ChannelSearchKind::least_stable_first : ChannelSearchKind::most_stable_first;
}

std::vector<ReleaseChannel> channel_search_order(ChannelSearch search) {
  constexpr std::array all = {ReleaseChannel::stable, ReleaseChannel::beta, ReleaseChannel::dev,
                              ReleaseChannel::canary};
  std::vector<ReleaseChannel> order;
  for (ReleaseChannel channel : all)
    if (search.channels & (1u << static_cast<unsigned>(channel))) order.push_back(channel);
  // The list was built from stable to canary, so 0b101 reversed is dev, stable.
  if (search.kind == ChannelSearchKind::least_stable_first) std::ranges::reverse(order);
  return order;
}

bool is_browser_application_folder(std::string_view folder) {
  std::string path(folder);
  // The added separator lets a path that ends in "\Edge\Application" match, while
  // "\Edge\ApplicationX" still does not.
  path += '\\';
  std::ranges::transform(path, path.begin(), [](char c) { return c == '/' ? '\\' : ascii_lower(c); });
  return path.find("\\edge\\application\\") != std::string::npos;
}

}  // namespace corvander
