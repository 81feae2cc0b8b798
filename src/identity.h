#pragma once
// Who the program says it is: identity fields, package information, the
// packaging icon list and the default window icon's shape.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvander {

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
};

inline constexpr Identity identity{
    .product_name = "Corvander",
    .version = "0.1.0",
    .identifier = "dev.pelloran.corvander",
};

// A version by Semantic Versioning 2.0.0.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build_metadata;

  bool operator==(const SemanticVersion&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" strictly: no leading zeros in
// numbers, no empty identifiers, nothing left over.
std::expected<SemanticVersion, std::string> parse_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

std::expected<PackageInfo, std::string> make_package_info(const Identity& id);

// Relative to the packaging directory; installers and other platforms'
// bundles are made from them. The running program does not read them.
inline constexpr std::array<std::string_view, 5> packaging_icons{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
    "icons/icon.icns", "icons/icon.ico",
};

// RGBA, 8 bits per channel, rows top to bottom, no padding.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

}  // namespace corvander
