/*
 * Finds headers by name, ignoring ASCII case, and gives the reason phrase for a few statuses,
 * empty for others.
 */
#include "http.h"

namespace corvander {

bool header_name_is(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folds A to Z only, whatever the locale; other bytes must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  // The first match wins when a header is repeated.
  for (const auto& [key, value] : headers)
    if (header_name_is(key, name)) return value;
  return std::nullopt;
}

std::string_view HttpResponse::header(std::string_view name) const {
  // A missing header and an empty one look the same here; find_header() tells them apart.
  return find_header(headers, name).value_or(std::string_view{});
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "";
  }
}

}  // namespace corvander
