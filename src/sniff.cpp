/*
 * Guesses a content type from the leading bytes of some data, and separately looks one up from a
 * path's extension. Sniffing walks a constant table from top to bottom and returns the type of the
 * first signature that matches() accepts, so the order of the rows decides between overlapping
 * patterns. The extension lookup has its own table and never looks at content. Both return views
 * of string literals, which stay valid for the whole run of the program.
 */
#include "sniff.h"

#include <array>

namespace corvander {
namespace {

// WHATWG MIME Sniffing, "pattern matching algorithm": a pattern, a mask of
// the same length (empty: all 0xFF), whether leading whitespace is skipped,
// and whether a tag-terminating byte (space or ">") must follow.
struct Signature {
  std::string_view pattern;
  // A mask byte of 0x00 lets its position hold anything. The pattern must then have 0x00 there,
  // because the masked input byte is compared with the pattern byte as it stands.
  std::string_view mask;
  bool skip_whitespace;
  // Also makes the comparison ignore ASCII case, so such a pattern must be written in upper case.
  // "<?xml" leaves it off and is matched exactly.
  bool tag_terminated;
  std::string_view type;
};

using namespace std::string_view_literals;

// The sv suffix keeps the zero bytes inside a pattern, where a plain C string would end at the
// first. Some literals are split, as in "\x7F" "ELF", because a hex escape takes in all hex digits
// that follow and would swallow the E.
constexpr Signature signatures[] = {
    // Executables.
    {"MZ"sv, {}, false, false, "application/vnd.microsoft.portable-executable"},
    {"\x7F" "ELF"sv, {}, false, false, "application/x-executable"},
    // Images (WHATWG "image type pattern matching").
    {"\x00\x00\x01\x00"sv, {}, false, false, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, {}, false, false, "image/x-icon"},
    {"BM"sv, {}, false, false, "image/bmp"},
    {"GIF87a"sv, {}, false, false, "image/gif"},
    {"GIF89a"sv, {}, false, false, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, false,
     "image/webp"},
    {"\x89PNG"sv, {}, false, false, "image/png"},
    {"\xFF\xD8\xFF"sv, {}, false, false, "image/jpeg"},
    // Audio and video.
    {"\x1A\x45\xDF\xA3"sv, {}, false, false, "video/webm"},
    {"\x00\x00\x00\x00" "ftyp"sv, "\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, false, "video/mp4"},
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, false,
     "audio/aiff"},
    {"ID3"sv, {}, false, false, "audio/mpeg"},
    {"OggS\x00"sv, {}, false, false, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, {}, false, false, "audio/midi"},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, false,
     "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, false,
     "audio/wave"},
    // Fonts.
    {"\x00\x01\x00\x00"sv, {}, false, false, "font/ttf"},
    {"OTTO"sv, {}, false, false, "font/otf"},
    {"ttcf"sv, {}, false, false, "font/collection"},
    {"wOFF"sv, {}, false, false, "font/woff"},
    {"wOF2"sv, {}, false, false, "font/woff2"},
    // Documents and archives.
    {"%PDF-"sv, {}, false, false, "application/pdf"},
    {"%!PS-Adobe-"sv, {}, false, false, "application/postscript"},
    {"{\\rtf"sv, {}, false, false, "application/rtf"},
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, {}, false, false, "application/x-ole-storage"},
    {"\x1F\x8B\x08"sv, {}, false, false, "application/x-gzip"},
    {"PK\x03\x04"sv, {}, false, false, "application/zip"},
    {"Rar!\x1A\x07"sv, {}, false, false, "application/x-rar-compressed"},
    {"7z\xBC\xAF\x27\x1C"sv, {}, false, false, "application/x-7z-compressed"},
    // Text: byte order marks, XML, HTML, scripts.
    {"\xFE\xFF"sv, {}, false, false, "text/plain"},
    {"\xFF\xFE"sv, {}, false, false, "text/plain"},
    {"\xEF\xBB\xBF"sv, {}, false, false, "text/plain"},
    {"<?xml"sv, {}, true, false, "text/xml"},
    // WHATWG "scriptable MIME type" HTML patterns, compared without ASCII case.
    {"<!DOCTYPE HTML"sv, {}, true, true, "text/html"},
    {"<HTML"sv, {}, true, true, "text/html"},
    {"<HEAD"sv, {}, true, true, "text/html"},
    {"<SCRIPT"sv, {}, true, true, "text/html"},
    {"<IFRAME"sv, {}, true, true, "text/html"},
    {"<H1"sv, {}, true, true, "text/html"},
    {"<DIV"sv, {}, true, true, "text/html"},
    {"<FONT"sv, {}, true, true, "text/html"},
    {"<TABLE"sv, {}, true, true, "text/html"},
    {"<A"sv, {}, true, true, "text/html"},
    {"<STYLE"sv, {}, true, true, "text/html"},
    {"<TITLE"sv, {}, true, true, "text/html"},
    {"<B"sv, {}, true, true, "text/html"},
    {"<BODY"sv, {}, true, true, "text/html"},
    {"<BR"sv, {}, true, true, "text/html"},
    {"<P"sv, {}, true, true, "text/html"},
    {"<!--"sv, {}, true, true, "text/html"},
    {"#!"sv, {}, false, false, "text/x-shellscript"},
};

// WHATWG "whitespace bytes" skipped before HTML and XML patterns.
bool is_whitespace_byte(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

std::uint8_t ascii_upper(std::uint8_t b) { return (b >= 'a' && b <= 'z') ? static_cast<std::uint8_t>(b - 32) : b; }

bool matches(const Signature& sig, std::span<const std::uint8_t> bytes) {
  std::size_t s = 0;
  if (sig.skip_whitespace)
    while (s < bytes.size() && is_whitespace_byte(bytes[s])) ++s;
  // s never passes the end, so the subtraction can't wrap. This check also keeps bytes[s + p]
  // below in range: input shorter than the pattern is rejected here, as is whitespace alone once
  // it has been skipped.
  if (bytes.size() - s < sig.pattern.size()) return false;
  for (std::size_t p = 0; p < sig.pattern.size(); ++p) {
    std::uint8_t want = static_cast<std::uint8_t>(sig.pattern[p]);
    std::uint8_t have = bytes[s + p];
    if (!sig.mask.empty()) {
      std::uint8_t mask = static_cast<std::uint8_t>(sig.mask[p]);
      // In a WAVE file the four size bytes after "RIFF" are masked to 0 and equal the pattern's
      // zeros, whatever the file's length.
      if ((have & mask) != want) return false;
    } else if (sig.tag_terminated ? ascii_upper(have) != want : have != want) {
      return false;
    }
  }
  if (sig.tag_terminated) {
    // The byte after the tag name tells "<b>" from "<body>": for the "<B" row the latter has an
    // "o" here, fails, and goes on to the "<BODY" row. Input that ends right after the name
    // doesn't match either.
    std::size_t after = s + sig.pattern.size();
    if (after >= bytes.size() || (bytes[after] != 0x20 && bytes[after] != 0x3E)) return false;
  }
  return true;
}

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

constexpr ExtensionType extension_table[] = {
    {"bin", "application/octet-stream"}, {"css", "text/css"},
    {"less", "text/css"},                {"sass", "text/css"},
    {"styl", "text/css"},                {"csv", "text/csv"},
    {"html", "text/html"},               {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},           {"mjs", "text/javascript"},
    {"json", "application/json"},        {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},                {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},            {"txt", "text/plain"},
};

}  // namespace

// Empty input gives no type, since each pattern has at least two bytes.
std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> bytes) {
  for (const Signature& sig : signatures)
    if (matches(sig, bytes)) return sig.type;
  return std::nullopt;
}

std::string_view content_type_for_extension(std::string_view path) {
  auto dot = path.rfind('.');
  // "lib.min.js" gives "js". The comparison is exact, so "a.CSS" isn't found and gets the
  // fallback.
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (const auto& row : extension_table)
    if (row.extension == ext) return row.type;
  return "text/html";
}

}  // namespace corvander
