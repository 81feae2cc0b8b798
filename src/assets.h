#pragma once
// The asset table compiled into the executable, and how a request to the app
// origin is resolved against it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http.h"

namespace corvander {

// One file of shell/, compressed with Brotli (RFC 7932).
struct AssetBlob {
  std::string_view key;  // "/" + the file's path
  std::span<const std::uint8_t> compressed;
};

class AssetTable {
 public:
  constexpr explicit AssetTable(std::span<const AssetBlob> blobs) : blobs_(blobs) {}

  // Decompresses on every call and caches nothing; a blob that does not
  // decompress counts as absent. Keys compare byte for byte.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;

  std::vector<std::string_view> keys() const {
    std::vector<std::string_view> out;
    for (const auto& blob : blobs_) out.push_back(blob.key);
    return out;
  }

 private:
  std::span<const AssetBlob> blobs_;
};

// The table built from shell/ (generated at build time).
AssetTable embedded_assets();

// The private origin under which the assets are served. WebView2 serves it as
// an http host; WebKitGTK serves custom schemes, so Linux has its own form.
inline constexpr std::string_view windows_app_origin = "http://appshell.localhost";
inline constexpr std::string_view linux_app_origin = "appshell://localhost";

// The web view's first address for a window entry's application address:
// exactly "index.html" is the bare origin, anything else is joined to it.
std::string start_address(std::string_view app_origin, std::string_view application_url);

// A Windows-style path as an asset key: "/" and "\\" separate, empty and "."
// segments drop, ".." stays literally, drive and share prefixes stay as text.
std::string asset_key(std::string_view candidate);

// The content type of served bytes requested as `path`.
std::string_view content_type(std::span<const std::uint8_t> bytes, std::string_view path);

struct AssetResolver {
  const AssetTable& table;
  std::string_view app_origin;     // the prefix that request addresses carry
  std::string_view allow_origin;   // the Access-Control-Allow-Origin value

  // Every request is answered; method and body play no part.
  HttpResponse resolve(std::string_view request_url) const;
};

}  // namespace corvander
