/*
 * Turns version text into a SemanticVersion and builds package information from an Identity.
 * parse_version cuts the text into a numeric core and a tail, reads the core with parse_number and
 * the tail with parse_identifiers, and stops at the first error. The helpers name the faulty
 * piece, parse_version appends the whole text, and make_package_info puts its own prefix in front.
 */
#include "identity.h"

#include <charconv>

namespace corvander {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // Empty text is not a number, so the missing minor in "1..3" is reported by parse_number's first
  // check.
  return !s.empty();
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
  if (!all_digits(s)) return std::unexpected(std::string(what) + " is not a number");
  if (s.size() > 1 && s.front() == '0')
    return std::unexpected(std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  // Only digits get this far, so the failure left is overflow: 18446744073709551615 is accepted
  // and 18446744073709551616 is out of range.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size())
    return std::unexpected(std::string(what) + " is out of range");
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; pre-release numeric identifiers
// must not have leading zeros, build metadata ones may.
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view s,
                                                                       bool is_pre_release) {
  std::vector<std::string> out;
  const char* what = is_pre_release ? "pre-release" : "build metadata";
  while (true) {
    auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // Catches a trailing dot too: for "rc." the first round leaves s empty, and the second round
    // finds an empty part.
    if (part.empty()) return std::unexpected(std::string("empty ") + what + " identifier");
    for (char c : part)
      if (!is_identifier_char(c))
        return std::unexpected(std::string("invalid character in ") + what + " identifier");
    // "0" and "01a" pass, "01" does not: the rule is for identifiers made of digits alone.
    if (is_pre_release && all_digits(part) && part.size() > 1 && part.front() == '0')
      return std::unexpected("numeric pre-release identifier has a leading zero");
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_version(std::string_view text) {
  SemanticVersion v;
  // The first of either sign ends the core. In "1.0.0+a-b" that is the plus, so the hyphen stays
  // inside the build metadata.
  std::string_view core = text.substr(0, text.find_first_of("-+"));
  std::string_view rest = text.substr(core.size());

  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  constexpr std::string_view names[] = {"major version", "minor version", "patch version"};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) != (dot != std::string_view::npos))
      return std::unexpected("expected MAJOR.MINOR.PATCH in \"" + std::string(text) + "\"");
    auto n = parse_number(core.substr(0, dot), names[i]);
    if (!n) return std::unexpected(n.error() + " in \"" + std::string(text) + "\"");
    *fields[i] = *n;
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }

  if (rest.starts_with('-')) {
    auto plus = rest.find('+');
    // For a rest of "-rc.1+7", plus is 5, so four characters, "rc.1", are parsed and rest becomes
    // "+7". Without a plus, npos as the count takes everything.
    auto pre = parse_identifiers(rest.substr(1, plus == std::string_view::npos ? plus : plus - 1), true);
    if (!pre) return std::unexpected(pre.error() + " in \"" + std::string(text) + "\"");
    v.pre_release = std::move(*pre);
    rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus);
  }
  if (rest.starts_with('+')) {
    auto build = parse_identifiers(rest.substr(1), false);
    if (!build) return std::unexpected(build.error() + " in \"" + std::string(text) + "\"");
    v.build_metadata = std::move(*build);
    rest = {};
  }
  if (!rest.empty()) return std::unexpected("unexpected text after the version in \"" + std::string(text) + "\"");
  return v;
}

std::expected<PackageInfo, std::string> make_package_info(const Identity& id) {
  auto version = parse_version(id.version);
  if (!version) return std::unexpected("invalid version: " + version.error());
  return PackageInfo{
      .name = std::string(id.product_name),
      .version = std::move(*version),
      .authors = {},
      .description = std::string(id.product_name),
      .package_name = "corvander",
  };
}

}  // namespace corvander
