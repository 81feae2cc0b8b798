#include "recovery.h"

#include <nlohmann/json.hpp>

namespace corvander {

RecoveryAction CrashRecovery::on_content_process_ended(Clock::time_point now) {
  if (last_recovery_ && now - *last_recovery_ < quiet_period) return RecoveryAction::show_stopped_page;
  last_recovery_ = now;
  return RecoveryAction::reload_start_page;
}

std::string stopped_page(std::string_view language_tag, std::string_view start_address) {
  auto starts = [&](std::string_view prefix) {
    if (language_tag.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if ((language_tag[i] | 0x20) != prefix[i]) return false;
    return true;
  };
  const bool russian = starts("ru") || starts("uk") || starts("be") || starts("kk");
  const char* text = russian ? "Страница перестала работать." : "The page stopped working.";
  const char* button = russian ? "Повторить" : "Try again";
  // The address goes in as a JSON string literal, "<" escaped, inside the script.
  std::string target = nlohmann::json(std::string(start_address)).dump();
  for (std::size_t at = target.find('<'); at != std::string::npos; at = target.find('<', at))
    target.replace(at, 1, "\\u003c");
  return std::string("<!doctype html><html lang=\"") + (russian ? "ru" : "en") +
         "\"><head><meta charset=\"utf-8\"><title>Corvander</title><style>"
         "html,body{height:100%;margin:0;background:#080a11;color:#e8e4da;font:16px system-ui,sans-serif}"
         "body{display:flex;flex-direction:column;align-items:center;justify-content:center;gap:16px}p{margin:0}"
         "button{font:inherit;padding:10px 24px;border-radius:8px;border:1px solid #d9a441;background:#d9a441;"
         "color:#080a11;cursor:pointer}</style></head><body><p>" +
         text + "</p><button id=\"again\" type=\"button\" autofocus>" + button +
         "</button><script>document.getElementById(\"again\").addEventListener(\"click\",function(){"
         "location.replace(" + target + ");});</script></body></html>";
}

}  // namespace corvander
