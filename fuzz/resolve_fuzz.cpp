// Any address bytes to the app origin: resolution and content typing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const corvander::AssetTable table = corvander::embedded_assets();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::string_view origin : {corvander::windows_app_origin, corvander::linux_app_origin}) {
    corvander::AssetResolver resolver{table, origin, origin};
    corvander::HttpResponse answer = resolver.resolve(input);
    // index.html is the last candidate for every address, so even bytes that do not start with the
    // origin must end in a 200 with a body.
    if (answer.status != 200 || answer.headers.size() != 2 || answer.body.empty()) __builtin_trap();
    // Bare input rarely starts with the origin and then counts as an empty path; putting the
    // origin in front sends the bytes through decoding and key building.
    std::string with_origin(origin);
    with_origin.append(input);
    if (resolver.resolve(with_origin).status != 200) __builtin_trap();
  }
  (void)corvander::content_type({data, size}, input);
  (void)corvander::asset_key(input);
  return 0;
}
