/*
 * Compares served responses with the files on disk and pins the helpers that shape them. A request
 * address is reduced to a table key, the compressed blob behind that key is unpacked, and the
 * start page stands in when nothing matches. The content type is then chosen from the bytes and
 * the requested path, and HTML is repaired to valid UTF-8. The later tests take these steps one at
 * a time, so a failure in the resolver table can be traced to the helper that caused it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "assets.h"
#include "sniff.h"
#include "url.h"

namespace corvander {
namespace {

// A file that cannot be opened gives an empty vector, not an error, so callers have to check for
// emptiness themselves.
std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The static members are filled once, before any test runs, and shared by all tests of the
// fixture. A failed read at that point shows up only as an empty vector.
class Resolver : public ::testing::TestWithParam<std::string_view> {
 protected:
  static inline const AssetTable table = embedded_assets();
  static inline const std::vector<std::uint8_t> page = read_file(CORVANDER_EMBEDDED_PAGE);
  static inline const std::vector<std::uint8_t> logo = read_file(CORVANDER_LOGO);
};

// The two ASSERTs stop the test when a reference file was not read. The key list is compared in
// order, and the last two lookups show that keys are case-sensitive and need their leading slash.
TEST_F(Resolver, serves_files_byte_for_byte) {
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(logo.empty());
  // Exactly the two files: nothing else that lies in shell/ is served.
  EXPECT_EQ(table.keys(), (std::vector<std::string_view>{"/index.html", "/logo.png"}));
  EXPECT_EQ(table.lookup("/index.html"), page);
  EXPECT_EQ(table.lookup("/logo.png"), logo);
  EXPECT_FALSE(table.lookup("/LOGO.PNG").has_value());
  EXPECT_FALSE(table.lookup("logo.png").has_value());
}

TEST_F(Resolver, resolves_request_paths) {
  struct Case {
    std::string_view path;
    bool logo;
    std::string_view type;
  };
  // A path that matches nothing still gets status 200 and the start page. "/missing.svg" shows
  // that the type follows the requested path even then: the body is the page, but the type is
  // image/svg+xml. "/missing.png" becomes text/html because the page's own bytes are sniffed
  // first.
  const Case cases[] = {
      {"", false, "text/html"},
      {"/", false, "text/html"},
      {"/index.html", false, "text/html"},
      {"/index", false, "text/html"},
      {"/index.html/", false, "text/html"},
      {"/logo.png", true, "image/png"},
      {"/logo.png/", true, "image/png"},
      {"/logo.png?x=1#top", true, "image/png"},
      {"/logo.png#top", true, "image/png"},
      {"/%6Cogo.png", true, "image/png"},
      {"//logo.png", true, "image/png"},
      {"\\logo.png", true, "image/png"},
      {"/./logo.png", true, "image/png"},
      {"/LOGO.PNG", false, "text/html"},
      {"/missing.png", false, "text/html"},
      {"/missing.svg", false, "image/svg+xml"},
      {"/../logo.png", false, "text/html"},
      {"/C:/logo.png", false, "text/html"},
      {"///server/share/logo.png", false, "text/html"},
      {"/%FF%FE", false, "text/html"},
      {"/logo.png%00", false, "text/html"},
  };
  for (auto origin : {windows_app_origin, linux_app_origin}) {
    AssetResolver resolver{table, origin, origin};
    for (const auto& c : cases) {
      HttpResponse r = resolver.resolve(std::string(origin) + std::string(c.path));
      SCOPED_TRACE(std::string(origin) + std::string(c.path));
      EXPECT_EQ(r.status, 200);
      // An ASSERT, because the lines below index both headers. The order is fixed too: a new or
      // moved header fails every case.
      ASSERT_EQ(r.headers.size(), 2u);
      EXPECT_EQ(r.headers[0].first, "Access-Control-Allow-Origin");
      EXPECT_EQ(r.headers[0].second, origin);
      EXPECT_EQ(r.headers[1].first, "Content-Type");
      EXPECT_EQ(r.headers[1].second, c.type);
      EXPECT_EQ(r.body, c.logo ? logo : page);
    }
  }
}

// The path counts only under the app's own origin: "/logo.png" on another host yields the page,
// not the logo.
TEST_F(Resolver, other_hosts_get_the_start_page) {
  AssetResolver resolver{table, windows_app_origin, windows_app_origin};
  HttpResponse r = resolver.resolve("http://appshell.example/logo.png");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, page);
}

// A blob that does not unpack is reported as absent. With the start page itself broken there is no
// fallback left, so the resolver answers 500 and names the path decoded and without its leading
// slash: "/a%20b" becomes "a b".
TEST(AssetTable, missing_or_corrupt_assets) {
  static constexpr std::uint8_t corrupt[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  static constexpr AssetBlob blobs[] = {{"/index.html", corrupt}};
  AssetTable table{blobs};
  EXPECT_FALSE(table.lookup("/index.html").has_value());

  AssetResolver resolver{table, windows_app_origin, windows_app_origin};
  HttpResponse r = resolver.resolve("http://appshell.localhost/a%20b");
  EXPECT_EQ(r.status, 500);
  // Content-Type comes first here, while successful answers put Access-Control-Allow-Origin first.
  // The comparison is sensitive to that order.
  const HeaderList expected{{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(windows_app_origin)}};
  EXPECT_EQ(r.headers, expected);
  EXPECT_EQ(r.body_text(), "asset not found: a b");
}

TEST(AssetTable, invalid_utf8_in_html_is_replaced) {
  // Brotli stream of "<p>\xFF</p>" (an uncompressed meta-block, RFC 7932).
  static constexpr std::uint8_t stored[] = {0x8f, 0x03, 0x80, 0x3c, 0x70, 0x3e, 0xff, 0x3c, 0x2f, 0x70, 0x3e, 0x03};
  static constexpr AssetBlob blobs[] = {{"/index.html", stored}};
  AssetTable table{blobs};
  auto raw = table.lookup("/index.html");
  ASSERT_TRUE(raw.has_value());
  // The table hands out the bytes untouched; the repair happens in the resolver, where the single
  // 0xFF becomes the three bytes EF BF BD.
  ASSERT_EQ(*raw, bytes("<p>\xFF</p>"));
  AssetResolver resolver{table, windows_app_origin, windows_app_origin};
  EXPECT_EQ(resolver.resolve("http://appshell.localhost/").body_text(), "<p>\xEF\xBF\xBD</p>");
}

// Separators are unified and "." and empty parts dropped, but ".." is kept as a plain part and
// never climbs: "a\..\b" becomes "/a/../b". Drive and share prefixes are kept as written, so such
// keys match no embedded file.
TEST(AssetKey, follows_windows_path_rules) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"logo.png", "/logo.png"},         {"/logo.png", "/logo.png"},
      {"\\logo.png", "/logo.png"},       {"./logo.png", "/logo.png"},
      {"a//b/./c", "/a/b/c"},            {"../logo.png", "/../logo.png"},
      {"a\\..\\b", "/a/../b"},           {"C:\\logo.png", "/C:/logo.png"},
      {"c:logo.png", "/c:/logo.png"},
      {"\\\\srv\\share\\logo.png", "/\\\\srv\\share/logo.png"},
      {"//srv/share/a/logo.png", "///srv/share/a/logo.png"},
      {"//logo.png", "///logo.png"},      {"", "/"},
  };
  for (auto [candidate, key] : cases) EXPECT_EQ(asset_key(candidate), key) << candidate;
}

// Sniffed HTML, image and PDF signatures win over the extension, except for .svg. Unknown or
// missing extensions end as text/html.
TEST(ContentType, sniffs_before_the_extension_table) {
  struct Case {
    std::string_view content;
    std::string_view path;
    std::string_view type;
  };
  const Case cases[] = {
      {"<!DOCTYPE html><p>", "x.png", "text/html"},
      {" \t\r\n\x0c<html>", "x", "text/html"},
      {"<HtMl>", "x.json", "text/html"},
      {"<a href=x>", "x.css", "text/html"},
      {"<!-- c -->", "x.txt", "text/html"},
      {"<html", "x.css", "text/css"},  // no tag-terminating byte
      {"<htmlx>", "x.js", "text/javascript"},
      {"\x89PNG\r\n\x1a\n", "x.html", "image/png"},
      {"\x89PNG", "x.svg", "image/svg+xml"},  // .svg skips sniffing
      {"<html>", "logo.svg", "image/svg+xml"},
      {"GIF89a", "x", "image/gif"},
      {"%PDF-1.7", "x", "application/pdf"},
      {"\xEF\xBB\xBFhello", "x.json", "application/json"},  // text/plain sniff defers to the table
      {"plain words", "notes.txt", "text/plain"},
      {"plain words", "a.jsonld", "application/ld+json"},
      {"plain words", "a.mjs", "text/javascript"},
      {"plain words", "a.ico", "image/vnd.microsoft.icon"},
      {"plain words", "a.styl", "text/css"},
      {"plain words", "a.weird", "text/html"},
      {"plain words", "noextension", "text/html"},
      {"", "a.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    auto b = bytes(c.content);
    EXPECT_EQ(content_type(b, c.path), c.type) << c.content << " as " << c.path;
  }
}

// Scheme and host are lowered, a port is kept and the path dropped. Addresses without a usable
// origin give the literal text "null". In start_address, "index.html" collapses to the bare root.
TEST(Origin, from_the_start_address) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://appshell.localhost/", "http://appshell.localhost"},
      {"HTTP://AppShell.Localhost/index.html", "http://appshell.localhost"},
      {"https://appshell.localhost:8443/x", "https://appshell.localhost:8443"},
      {"appshell://localhost/", "appshell://localhost"},
      {"data:text/html,hi", "null"},
      {"about:blank", "null"},
      {"file:///tmp/x", "null"},
      {"not a url", "null"},
  };
  for (auto [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
  EXPECT_EQ(start_address(windows_app_origin, "index.html"), "http://appshell.localhost/");
  EXPECT_EQ(start_address(linux_app_origin, "index.html"), "appshell://localhost/");
  EXPECT_EQ(start_address(windows_app_origin, "other/page.html"), "http://appshell.localhost/other/page.html");
}

// A cut-off but so far valid sequence costs one replacement: F0 9F 98 gives one. In ED A0 80 the
// second byte is already illegal after ED, so each of the three bytes is replaced separately.
TEST(Utf8, replaces_each_maximal_invalid_subpart) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"abc", "abc"},
      {"\xD0\x96", "\xD0\x96"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x98x", "\xEF\xBF\xBDx"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(to_valid_utf8(in), out);
  // Escapes that are incomplete or not hexadecimal pass through unchanged.
  EXPECT_EQ(percent_decode("%6C%2f%zz%4"), "l/%zz%4");
}

}  // namespace
}  // namespace corvander
