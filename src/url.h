#pragma once
// Just enough of URL syntax (RFC 3986 generic syntax) for what the shell
// decides by: a request's origin and path, a page's scheme and host.

#include <optional>
#include <string>
#include <string_view>

namespace corvander {

struct UrlParts {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased; empty when the URL has no authority
  std::optional<std::string> port;
  std::string_view path;  // up to "?" or "#"
  bool has_authority = false;
};

// Absent when the text has no valid scheme ("abc:" with a letter first).
std::optional<UrlParts> split_url(std::string_view url);

// Whether the address is on the web (http or https, in any case).
bool is_web_address(std::string_view url);

// "scheme://host[:port]", or "null" for an address without a host and for
// data addresses (an opaque origin).
std::string origin_of(std::string_view url);

// Percent-decodes; "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// Replaces every ill-formed UTF-8 sequence by U+FFFD, one per maximal
// subpart (the WHATWG Encoding Standard's decoder behaviour).
std::string to_valid_utf8(std::string_view bytes);

}  // namespace corvander
