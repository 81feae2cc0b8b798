#pragma once
// The permission table that every bridge request is tested against, and the
// catalogue of permission sets that the built-in command families offer.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvander {

enum class PageKind { local, remote };

// One grant or denial of a command.
struct CommandRule {
  std::string_view command{};
  PageKind origin = PageKind::local;
  // Remote grants: which remote pages, as "scheme://host[:port]" (a whole
  // origin, any path), followed by a path that must equal the page's path,
  // or end in "/" or "*" to be a prefix of it; "*" alone is every page.
  std::string_view remote_url_pattern{};
  // Label patterns, where "*" stands for any run of characters.
  std::string_view window_pattern = "*";
  std::string_view webview_pattern = "*";
};

struct PermissionTable {
  std::span<const CommandRule> allowed;
  std::span<const CommandRule> denied;
  bool has_app_command_manifest = false;
};

// This program grants nothing to any page.
inline constexpr PermissionTable permission_table{};

enum class RuleMatch { none, granted, denied };

// A denial refuses when its origin kind is the page's. Otherwise a grant
// counts when its origin kind is the page's (a remote grant's address pattern
// fitting the page's address) and its window or web view pattern fits the label.
RuleMatch look_up_permission(const PermissionTable& table, std::string_view command, PageKind page,
                             std::string_view page_url, std::string_view label);

// A pattern where "*" stands for any run of characters (label patterns;
// request filters are written the same way).
bool wildcard_matches(std::string_view pattern, std::string_view text);
bool remote_address_matches(std::string_view pattern, std::string_view page_url);

// The built-in command families. Only the names matter: every command is
// refused before it could run.
struct CommandFamily {
  std::string_view name;
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_commands;  // what its "default" set allows
};

std::span<const CommandFamily> command_families();
const CommandFamily* find_family(std::string_view name);

// The channel module: only the fetch command, exempt from the permission check.
inline constexpr std::string_view channel_module = "channel";
inline constexpr std::string_view channel_fetch_command = "plugin:channel|fetch";

struct PermissionSet {
  std::string name;  // "default"
  std::vector<std::string> permissions;
};

struct CatalogueEntry {
  std::string name;  // "core" or "core:<family>"
  std::vector<PermissionSet> sets;
  std::vector<std::string> permissions;  // "allow-<command>", "deny-<command>"
};

// "core" first, whose default set lists every family's default set, then one
// entry per family. Nothing in the running program reads it.
std::vector<CatalogueEntry> permission_catalogue();

}  // namespace corvander
