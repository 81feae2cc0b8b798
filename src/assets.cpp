#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "sniff.h"
#include "url.h"

namespace corvander {

std::optional<std::vector<std::uint8_t>> AssetTable::lookup(std::string_view key) const {
  for (const AssetBlob& blob : blobs_) {
    if (blob.key != key) continue;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    // The output buffer starts at the compressed size and grows as needed.
    std::vector<std::uint8_t> out(std::max<std::size_t>(blob.compressed.size(), 64));
    std::size_t avail_in = blob.compressed.size();
    const std::uint8_t* next_in = blob.compressed.data();
    std::size_t written = 0;
    BrotliDecoderResult result;
    do {
      if (written == out.size()) out.resize(out.size() * 2);
      std::size_t avail_out = out.size() - written;
      std::uint8_t* next_out = out.data() + written;
      result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      written = out.size() - avail_out;
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // Trailing bytes after the stream's end make the blob invalid too.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    out.resize(written);
    return out;
  }
  return std::nullopt;
}

std::string start_address(std::string_view app_origin, std::string_view application_url) {
  std::string address(app_origin);
  address += '/';
  if (application_url != "index.html") {
    while (application_url.starts_with('/')) application_url.remove_prefix(1);
    address += application_url;
  }
  return address;
}

std::string asset_key(std::string_view candidate) {
  auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  std::string key;
  // A network-share prefix (\\server\share) or a drive letter ("C:") is kept
  // as text, so the key can never name an asset.
  if (candidate.size() >= 2 && is_sep(candidate[0]) && is_sep(candidate[1])) {
    std::size_t end = 2;
    for (int component = 0; component < 2; ++component) {  // server, then share
      while (end < candidate.size() && !is_sep(candidate[end])) ++end;
      if (component == 0 && end < candidate.size()) ++end;
    }
    key += "/";
    key += candidate.substr(0, end);
    candidate.remove_prefix(end);
  } else if (candidate.size() >= 2 && candidate[1] == ':' &&
             ((candidate[0] >= 'A' && candidate[0] <= 'Z') || (candidate[0] >= 'a' && candidate[0] <= 'z'))) {
    key += "/";
    key += candidate.substr(0, 2);
    candidate.remove_prefix(2);
  }
  std::size_t pos = 0;
  while (pos <= candidate.size()) {
    std::size_t end = pos;
    while (end < candidate.size() && !is_sep(candidate[end])) ++end;
    std::string_view segment = candidate.substr(pos, end - pos);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    pos = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::string_view content_type(std::span<const std::uint8_t> bytes, std::string_view path) {
  if (!path.ends_with(".svg")) {
    if (auto sniffed = sniff_content_type(bytes); sniffed && *sniffed != "text/plain") return *sniffed;
  }
  return content_type_for_extension(path);
}

HttpResponse AssetResolver::resolve(std::string_view request_url) const {
  // 1-2. Query and fragment play no part; the raw path follows the origin.
  std::string_view address = request_url.substr(0, request_url.find_first_of("?#"));
  std::string_view raw = address.starts_with(app_origin) ? address.substr(app_origin.size()) : std::string_view{};
  // 3. One trailing "/" goes.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  // 4-5. Percent-decode into valid UTF-8; empty means the start page.
  std::string path = to_valid_utf8(percent_decode(raw));
  if (path.empty())
    path = "index.html";
  else if (path.starts_with('/'))
    path.erase(0, 1);

  // 6. Candidates in order; the last always exists.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    std::string key = asset_key(candidate);
    auto bytes = table.lookup(key);
    if (!bytes) continue;
    // 7. HTML goes out as valid UTF-8 text.
    if (key.ends_with(".html")) {
      std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      std::string text = to_valid_utf8(view);
      if (text.size() != view.size() || text != view) bytes->assign(text.begin(), text.end());
    }
    // 8. The 200 answer with exactly these two headers.
    HttpResponse response{.status = 200,
                          .headers = {{"Access-Control-Allow-Origin", std::string(allow_origin)},
                                      {"Content-Type", std::string(content_type(*bytes, path))}},
                          .body = std::move(*bytes)};
    return response;
  }
  std::string text = "asset not found: " + path;
  return HttpResponse{.status = 500,
                      .headers = {{"Content-Type", "text/plain"},
                                  {"Access-Control-Allow-Origin", std::string(allow_origin)}},
                      .body = {text.begin(), text.end()}};
}

}  // namespace corvander
