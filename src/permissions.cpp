/*
 * Decides whether a page may run a command by testing it against a table of rules, and lists
 * permission names built from fixed command tables. The lookup walks the denials first and then
 * the grants, handing address patterns to remote_address_matches and label patterns to
 * wildcard_matches. The command tables play no part in that decision: they feed only the family
 * search and the catalogue. The functions keep no state between calls, so each answer depends on
 * the arguments and on constant data alone.
 */
#include "permissions.h"

#include <algorithm>
#include <array>

#include "url.h"

namespace corvander {
namespace {

using namespace std::string_view_literals;

// Commands are spelt with underscores here, and permission_name turns these into dashes. The
// families table holds spans over these arrays, so they need static storage. Each defaults array
// repeats names from its commands array, and nothing checks that the two agree.
constexpr std::array app_commands{"version"sv, "name"sv, "identifier"sv, "default_window_icon"sv,
                                  "show"sv, "hide"sv, "set_theme"sv};
constexpr std::array app_defaults{"version"sv, "name"sv, "identifier"sv};
constexpr std::array event_commands{"listen"sv, "unlisten"sv, "emit"sv, "emit_to"sv};
constexpr std::array event_defaults{"listen"sv, "unlisten"sv, "emit"sv, "emit_to"sv};
constexpr std::array image_commands{"new"sv, "from_bytes"sv, "from_path"sv, "rgba"sv, "size"sv};
constexpr std::array image_defaults{"new"sv, "from_bytes"sv, "from_path"sv, "rgba"sv, "size"sv};
constexpr std::array menu_commands{"new"sv, "append"sv, "prepend"sv, "insert"sv, "remove"sv,
                                   "items"sv, "popup"sv, "set_as_app_menu"sv, "set_as_window_menu"sv};
// Narrower than the full list: the two set_as_ commands have to be allowed by name.
constexpr std::array menu_defaults{"new"sv, "append"sv, "prepend"sv, "insert"sv, "remove"sv,
                                   "items"sv, "popup"sv};
constexpr std::array path_commands{"resolve_directory"sv, "resolve"sv, "normalize"sv, "join"sv,
                                   "dirname"sv, "extname"sv, "basename"sv, "is_absolute"sv};
constexpr std::array path_defaults{"resolve_directory"sv, "resolve"sv, "normalize"sv, "join"sv,
                                   "dirname"sv, "extname"sv, "basename"sv, "is_absolute"sv};
constexpr std::array resources_commands{"close"sv};
constexpr std::array resources_defaults{"close"sv};
constexpr std::array tray_commands{"new"sv, "set_icon"sv, "set_menu"sv, "set_tooltip"sv,
                                   "set_title"sv, "set_visible"sv};
constexpr std::array tray_defaults{"new"sv};
constexpr std::array webview_commands{"create_webview"sv, "create_webview_window"sv, "get_all_webviews"sv,
                                      "webview_position"sv, "webview_size"sv, "set_webview_size"sv,
                                      "set_webview_position"sv, "set_webview_focus"sv, "set_webview_zoom"sv,
                                      "webview_close"sv, "reparent"sv, "print"sv};
constexpr std::array webview_defaults{"get_all_webviews"sv, "webview_position"sv, "webview_size"sv};
constexpr std::array window_commands{
    "create"sv,          "get_all_windows"sv,  "scale_factor"sv,    "inner_position"sv,
    "outer_position"sv,  "inner_size"sv,       "outer_size"sv,      "is_fullscreen"sv,
    "is_maximized"sv,    "is_minimized"sv,     "is_visible"sv,      "title"sv,
    "theme"sv,           "set_title"sv,        "set_size"sv,        "set_position"sv,
    "set_fullscreen"sv,  "set_focus"sv,        "set_icon"sv,        "maximize"sv,
    "unmaximize"sv,      "minimize"sv,         "unminimize"sv,      "show"sv,
    "hide"sv,            "close"sv,            "destroy"sv,         "start_dragging"sv,
    "toggle_maximize"sv, "internal_toggle_maximize"sv};
constexpr std::array window_defaults{"get_all_windows"sv, "scale_factor"sv, "inner_position"sv,
                                     "outer_position"sv, "inner_size"sv,    "outer_size"sv,
                                     "is_fullscreen"sv,  "is_maximized"sv,  "title"sv,
                                     "theme"sv};

// The umbrella's default set lists the families in this order.
constexpr std::array<CommandFamily, 9> families{{
    {"path", path_commands, path_defaults},
    {"event", event_commands, event_defaults},
    {"window", window_commands, window_defaults},
    {"webview", webview_commands, webview_defaults},
    {"app", app_commands, app_defaults},
    {"image", image_commands, image_defaults},
    {"resources", resources_commands, resources_defaults},
    {"menu", menu_commands, menu_defaults},
    {"tray", tray_commands, tray_defaults},
}};

// Both tests are exact: a command has no wildcard, and a rule for local pages says nothing about
// remote ones.
bool rule_applies(const CommandRule& rule, std::string_view command, PageKind page) {
  return rule.command == command && rule.origin == page;
}

// An unknown scheme gives an empty text, so two addresses of such a scheme that both leave out the
// port still compare as equal, while one that spells a port out differs from one that does not.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

// Joins verb and command with dashes throughout: "allow" and "set_theme" give "allow-set-theme".
std::string permission_name(std::string_view verb, std::string_view command) {
  std::string name(verb);
  name += '-';
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

}  // namespace

// The whole text has to fit, not a part of it, and an empty pattern fits only an empty text. With
// "a*c" and "abcbc", the star first gives way to the "c" at index 2; the pattern is then used up
// with text left over, so the star takes in more until the last "c" ends both.
bool wildcard_matches(std::string_view pattern, std::string_view text) {
  // Glob with "*" only: greedy with backtracking to the last star.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star stands for nothing at first, and resume remembers where its run would have to
      // grow. Testing for a star before comparing characters keeps a "*" in the text from using up
      // the pattern's star as a plain character.
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Growing only the latest star is enough: whatever an earlier star took in, the later one
      // can absorb the difference.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the end may stand for nothing, so "main*" fits "main".
  return p == pattern.size();
}

// An address that cannot be split or has no authority fits no pattern except the lone "*", which
// is answered before any parsing.
bool remote_address_matches(std::string_view pattern, std::string_view page_url) {
  if (pattern == "*") return true;
  auto want = split_url(pattern);
  auto page = split_url(page_url);
  if (!want || !page || !want->has_authority || !page->has_authority) return false;
  // Whole origins: scheme, host and port (a default port spelt out or not).
  if (want->scheme != page->scheme || want->host != page->host) return false;
  // Ports are compared as text after the default is filled in: an https pattern without a port
  // equals a page with port "443", but not one with "8443".
  if (want->port.value_or(std::string(default_port(want->scheme))) !=
      page->port.value_or(std::string(default_port(page->scheme))))
    return false;
  // A view into want, which has to outlive it. An empty path or "/" in the pattern covers the
  // whole origin.
  std::string_view path = want->path;
  if (path.empty() || path == "/") return true;
  // The star is cut off and the rest is a plain prefix: "/docs*" also fits "/docs-old", while
  // "/docs/" fits neither that nor "/docs". A star elsewhere in the path is an ordinary character.
  if (path.ends_with('*')) return page->path.starts_with(path.substr(0, path.size() - 1));
  if (path.ends_with('/')) return page->path.starts_with(path);
  return page->path == path;
}

// The result tells a denial from the mere lack of a grant. Denials are read first, so no grant can
// outweigh one, whatever its place in the table.
RuleMatch look_up_permission(const PermissionTable& table, std::string_view command, PageKind page,
                             std::string_view page_url, std::string_view label) {
  // Only the command and the page kind count here. The address and label patterns of a denial are
  // not read, so it holds for every page of its kind.
  for (const auto& rule : table.denied)
    if (rule_applies(rule, command, page)) return RuleMatch::denied;
  for (const auto& rule : table.allowed) {
    if (!rule_applies(rule, command, page)) continue;
    if (page == PageKind::remote && !remote_address_matches(rule.remote_url_pattern, page_url)) continue;
    // One fitting pattern is enough, and both default to "*", so a grant has to set both to be
    // confined to certain labels.
    if (wildcard_matches(rule.window_pattern, label) || wildcard_matches(rule.webview_pattern, label))
      return RuleMatch::granted;
  }
  return RuleMatch::none;
}

std::span<const CommandFamily> command_families() { return families; }

// The pointer leads into the static table and stays valid; an unknown name gives null.
const CommandFamily* find_family(std::string_view name) {
  for (const auto& family : families)
    if (family.name == name) return &family;
  return nullptr;
}

std::vector<CatalogueEntry> permission_catalogue() {
  std::vector<CatalogueEntry> catalogue;
  // The first entry names sets rather than commands: its default set holds "core:path:default",
  // "core:event:default" and so on, in the order of the table.
  CatalogueEntry core{.name = "core", .sets = {{.name = "default", .permissions = {}}}, .permissions = {}};
  for (const auto& family : families)
    core.sets[0].permissions.push_back("core:" + std::string(family.name) + ":default");
  catalogue.push_back(std::move(core));

  // Pointers are sorted instead of the families themselves, since the table is constant and its
  // own order is the one used for the first entry. The size has to follow that of the table.
  std::array<const CommandFamily*, 9> alphabetical{};
  for (std::size_t i = 0; i < families.size(); ++i) alphabetical[i] = &families[i];
  std::sort(alphabetical.begin(), alphabetical.end(),
            [](const CommandFamily* a, const CommandFamily* b) { return a->name < b->name; });
  for (const CommandFamily* family : alphabetical) {
    CatalogueEntry entry{.name = "core:" + std::string(family->name), .sets = {}, .permissions = {}};
    PermissionSet defaults{.name = "default", .permissions = {}};
    for (auto command : family->default_commands) defaults.permissions.push_back(permission_name("allow", command));
    entry.sets.push_back(std::move(defaults));
    // Every command yields an allow and a deny name, whether or not the default set includes it.
    for (auto command : family->commands) {
      entry.permissions.push_back(permission_name("allow", command));
      entry.permissions.push_back(permission_name("deny", command));
    }
    catalogue.push_back(std::move(entry));
  }
  return catalogue;
}

}  // namespace corvander
