#pragma once
// The persistent cookie store in the data folder. A store that SQLite can
// no longer read (a crash mid-write without its journal, a full disk, a
// damaged file) would keep every later cookie from being saved, so it is
// set aside beside itself, never deleted, and a fresh one starts.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvander::gtk {

// Renames a damaged file of the profile to `path` + ".damaged-" + a
// timestamp, beside itself, and returns the new name.
std::expected<std::string, std::string> set_aside_damaged_file(const std::string& path, std::string_view what);

// Checks the store at `path` (absent or empty counts as sound). When it is
// damaged, renames it (and its journal files) to `path` + ".damaged-" + a
// timestamp and returns the new name; an error when it could not be moved.
std::expected<std::optional<std::string>, std::string> set_aside_damaged_cookie_store(const std::string& path);

}  // namespace corvander::gtk
