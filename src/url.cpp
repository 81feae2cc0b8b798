/*
 * Takes addresses apart and repairs their text. split_url does the parsing, and is_web_address and
 * origin_of decide by its result, so a change to how it cuts scheme, host or port changes them
 * too. percent_decode and to_valid_utf8 work on bytes without it; decoding can produce bytes that
 * aren't UTF-8, which to_valid_utf8 replaces.
 */
#include "url.h"

#include <cctype>

namespace corvander {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Scheme, host and port are copies, but path is a view into url, so the caller must keep that text
// alive while it uses the path.
std::optional<UrlParts> split_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;

  UrlParts parts;
  parts.scheme = lowered(scheme);
  std::string_view rest = url.substr(colon + 1);
  // The query and fragment go first, so that a "/", "@" or ":" inside them isn't taken for part of
  // the authority.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    parts.has_authority = true;
    rest.remove_prefix(2);
    auto end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (authority.starts_with('[')) {  // IPv6 literal
      // The brackets stay in the host, and the colons between them aren't mistaken for the port's:
      // "[::1]:8080" gives host "[::1]" and port "8080".
      auto close = authority.find(']');
      host = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
    } else {
      host = authority.substr(0, authority.rfind(':'));
    }
    std::string_view after_host = authority.substr(host.size());
    if (after_host.starts_with(':') && after_host.size() > 1) parts.port = std::string(after_host.substr(1));
    parts.host = lowered(host);
  }
  parts.path = rest;
  return parts;
}

bool is_web_address(std::string_view url) {
  auto parts = split_url(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https");
}

std::string origin_of(std::string_view url) {
  auto parts = split_url(url);
  if (!parts || parts->scheme == "data" || parts->host.empty()) return "null";
  std::string origin = parts->scheme + "://" + parts->host;
  if (parts->port) origin += ":" + *parts->port;
  return origin;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. "%41" gives 4 * 16 + 1 = 65, "A". The output isn't
    // scanned again, so "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    unsigned char b = at(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t needed = 0;
    // The narrowed bounds apply to the second byte only. They rule out overlong forms (after E0
    // and F0), surrogates (after ED) and values above U+10FFFF (after F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += replacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t seen = 0;
    while (seen < needed && j < n) {
      unsigned char c = at(j);
      if (c < lo || c > hi) break;
      lo = 0x80;
      hi = 0xBF;
      ++j;
      ++seen;
    }
    if (seen == needed)
      out.append(bytes.substr(i, j - i));
    else
      out += replacement;
    // The byte that broke the sequence isn't consumed but read again as a possible start: E2 82 41
    // gives one U+FFFD and then "A".
    i = j;
  }
  return out;
}

}  // namespace corvander
