#pragma once
// An answer that the shell gives in place of a server, and the request
// facts it is decided from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvander {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  int status = 200;
  HeaderList headers;  // in the order they are sent
  std::vector<std::uint8_t> body;

  std::string_view header(std::string_view name) const;
  std::string_view body_text() const {
    return {reinterpret_cast<const char*>(body.data()), body.size()};
  }
};

// The reason phrase a backend sends with a status.
std::string_view reason_phrase(int status);

// Case-insensitive header lookup (RFC 9110 field names).
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);
bool header_name_is(std::string_view name, std::string_view wanted);

}  // namespace corvander
