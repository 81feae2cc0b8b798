// Any text through the message channel, from any page address.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const corvander::BridgeKey key{corvander::BridgeKeyBytes{9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 1}};
  static const corvander::Bridge bridge{key, corvander::permission_table, corvander::linux_bridge_origin};
  FuzzedDataProvider input(data, size);
  const std::string page = input.ConsumeRandomLengthString(128);
  std::string text = input.ConsumeRemainingBytesAsString();
  // A page may write the key into its own command name (it had it to send);
  // only a key the input did not carry may never come back.
  const bool input_names_key = text.find(key.text()) != std::string::npos;
  // Half the inputs carry the real key where a message would.
  if (!text.empty() && (text[0] & 1)) {
    auto at = text.find("@KEY@");
    if (at != std::string::npos) text.replace(at, 5, key.text());
  }
  corvander::MessageOutcome outcome = bridge.handle_message(text, page);
  if (outcome.diagnostic && outcome.diagnostic->find(key.text()) != std::string::npos) __builtin_trap();
  for (const std::string& script :
       {outcome.console_script.value_or(""), outcome.reply ? corvander::reply_script(*outcome.reply) : std::string(),
        outcome.reply ? corvander::reply_value(*outcome.reply) : std::string()}) {
    if (!input_names_key && script.find(key.text()) != std::string::npos) __builtin_trap();
  }
  if (outcome.console_script && outcome.console_script->find("</") != std::string::npos) __builtin_trap();
  if (outcome.reply && corvander::reply_script(*outcome.reply).find("</") != std::string::npos) __builtin_trap();
  return 0;
}
