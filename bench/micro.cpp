// Micro-benchmarks of the core's hot paths.
#include <benchmark/benchmark.h>

#include "assets.h"
#include "bridge.h"
#include "page_scripts.h"

namespace {

using namespace corvander;

// The resolver keeps a reference to this table, so the table has to be declared first and outlive
// it.
const AssetTable table = embedded_assets();
const AssetResolver resolver{table, windows_app_origin, windows_app_origin};
const BridgeKey key{BridgeKeyBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

// The bare "/" loses its slash, leaving an empty path that resolves to index.html. The table
// caches nothing, so each iteration pays for the Brotli decompression again.
void serve_start_page(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(resolver.resolve("http://appshell.localhost/"));
}
BENCHMARK(serve_start_page);

void serve_logo(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(resolver.resolve("http://appshell.localhost/logo.png"));
}
BENCHMARK(serve_logo)->Unit(benchmark::kMicrosecond);

// The bridge and its headers are built outside the loop, so only handle_http is timed. The key is
// the right one and both callback ids parse, so the request gets past the early exits to the
// permission decision; the path decodes to the command plugin:app|version.
void decide_bridge_request(benchmark::State& state) {
  const Bridge bridge{key, permission_table, windows_bridge_origin};
  const HeaderList headers{{"Origin", "https://play.pelloran.dev"},
                           {"Corvander-Callback", "1"},
                           {"Corvander-Error", "2"},
                           {"Corvander-Invoke-Key", key.text()}};
  for (auto _ : state)
    benchmark::DoNotOptimize(bridge.handle_http(
        {.method = "POST", .url = "http://ipc.localhost/plugin%3Aapp%7Cversion", .headers = headers}));
}
BENCHMARK(decide_bridge_request);

void build_page_scripts(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(page_scripts(key, {.message_channel = webkit_message_channel,
                                                .bridge_origin = linux_bridge_origin,
                                                .file_origin_format = "{}://localhost/",
                                                .path_separator = "/",
                                                .path_delimiter = ":"}));
}
BENCHMARK(build_page_scripts);

}  // namespace

BENCHMARK_MAIN();
