// Any method, address and headers to the bridge host. Whatever arrives, a
// request without the run's key gets no answer.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const corvander::BridgeKey key{corvander::BridgeKeyBytes{7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
  static const corvander::Bridge bridge{key, corvander::permission_table, corvander::windows_bridge_origin};
  FuzzedDataProvider input(data, size);
  // Random bytes would practically never spell the key, so this flag is what lets runs reach the
  // code behind the key check.
  const bool use_real_key = input.ConsumeBool();
  const std::string method = input.ConsumeRandomLengthString(16);
  const std::string url = input.ConsumeRandomLengthString(512);
  corvander::HeaderList headers;
  while (input.remaining_bytes() > 0 && headers.size() < 16) {
    std::string name = input.ConsumeRandomLengthString(64);
    std::string value = input.ConsumeRandomLengthString(256);
    headers.emplace_back(std::move(name), std::move(value));
  }
  if (use_real_key) headers.emplace_back("Corvander-Invoke-Key", key.text());
  // Only the first header with the key's name counts: a wrong value there, with the real key
  // appended after it, leaves this false.
  bool carries_key = false;
  for (const auto& [name, value] : headers)
    if (corvander::header_name_is(name, corvander::key_header)) {
      carries_key = value == key.text();
      break;
    }
  corvander::BridgeOutcome outcome = bridge.handle_http({.method = method, .url = url, .headers = headers});
  if (method == "POST" && !carries_key) {
    if (outcome.response) __builtin_trap();  // answered without the key
    // A refusal must leave a line for standard error, and that line may not contain the key.
    if (!outcome.diagnostic || outcome.diagnostic->find(key.text()) != std::string::npos) __builtin_trap();
  }
  // Other methods are answered before the key is looked at: OPTIONS with 200, the rest with 405.
  if (method != "POST" && !outcome.response) __builtin_trap();
  return 0;
}
