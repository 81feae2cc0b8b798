#pragma once
// Content sniffing by leading bytes, after the WHATWG MIME Sniffing Standard.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvander {

// The type of the first signature that matches, in table order: formats
// with fixed leading bytes first, then the text formats (HTML among the last).
std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> bytes);

// The extension table: the part after the last "." (all of the name when
// there is none); "text/html" for anything not listed.
std::string_view content_type_for_extension(std::string_view path);

}  // namespace corvander
