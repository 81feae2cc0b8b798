// Any version text: parsed or refused, and a parsed one prints back the same.
#include <string>

#include "identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto version = corvander::parse_version(text);
  if (!version) return 0;
  std::string printed = std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                        std::to_string(version->patch);
  // The first identifier follows "-" and later ones ".", so {"rc", "1"} prints as "-rc.1"; build
  // metadata does the same with "+".
  for (std::size_t i = 0; i < version->pre_release.size(); ++i)
    printed += (i ? "." : "-") + version->pre_release[i];
  for (std::size_t i = 0; i < version->build_metadata.size(); ++i)
    printed += (i ? "." : "+") + version->build_metadata[i];
  // Exact equality also rules out accepting leading zeros: "01.2.3" would print as "1.2.3" and
  // trap.
  if (printed != text) __builtin_trap();
  return 0;
}
