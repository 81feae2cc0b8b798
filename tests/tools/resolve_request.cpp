// Answers one request address the way the client's app origin does:
// "status\nName: value\n...\n\n" then the body, on standard output.
// Used by the browser tests to serve exactly what the executable serves.

#include <cstdio>
#include <string>

#include "assets.h"
#include "url.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s APP_ORIGIN REQUEST_URL\n", argv[0]);
    return 2;
  }
  const std::string origin = argv[1];
  const corvander::AssetTable table = corvander::embedded_assets();
  const std::string allow_origin = corvander::origin_of(corvander::start_address(origin, "index.html"));
  corvander::AssetResolver resolver{table, origin, allow_origin};
  corvander::HttpResponse response = resolver.resolve(argv[2]);
  std::string head = std::to_string(response.status) + "\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\n";
  head += "\n";
  std::fwrite(head.data(), 1, head.size(), stdout);
  std::fwrite(response.body.data(), 1, response.body.size(), stdout);
  return 0;
}
