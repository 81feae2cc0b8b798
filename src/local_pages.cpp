/*
 * Builds the HTML of the shell's own pages and picks the texts of the unresponsive-page prompt.
 * speaks_russian settles the language first; stopped_page and load_failed_page then fill a
 * PageText, and own_page joins it with the style into one document. own_page inserts the message,
 * detail and button as they are, so escaping is the caller's task; only the target is encoded
 * there, by script_string. Nothing is kept between calls.
 */
#include "local_pages.h"

#include "bridge.h"
#include "url.h"

namespace corvander {
namespace {

// The start page's look, for pages that carry its logo and name.
constexpr std::string_view page_style =
    "html{height:100%}"
    "html,body{margin:0;background:#080a11;color:#f4f5fa;"
    "font:16px/1.4 system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif}"
    "body{min-height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:18px;"
    "padding:env(safe-area-inset-top) 16px env(safe-area-inset-bottom);box-sizing:border-box;text-align:center}"
    "img{width:152px;height:152px;filter:drop-shadow(0 0 28px rgba(255,180,70,.35))}"
    "h1{margin:4px 0 0;font-size:28px;font-weight:800;letter-spacing:.14em}"
    ".motto{margin:-10px 0 8px;color:#ffc759;font-size:12px;font-weight:600;letter-spacing:.22em}"
    "h1.say{margin:0;font-size:18px;font-weight:600;letter-spacing:normal;max-width:28em}"
    "p{margin:0;color:#969eb4;max-width:28em}"
    ".detail{font-size:12px;color:#8a91a6;overflow-wrap:anywhere}"
    // A transparent border shows as the button's outline in forced colours.
    "button{padding:11px 27px;border:1px solid transparent;border-radius:999px;font:inherit;font-weight:600;"
    "background:linear-gradient(to bottom,#ffd27a,#ffc759 55%,#e9a93a) border-box;color:#1c1204;cursor:pointer}";

// A page of one message and one button. With the brand (the start page's
// logo, name and motto) the name is the heading and the message is a
// status, as on the start page; without it the message is the heading.
struct PageText {
  // Sets only the lang attribute; the caller has already chosen the texts in that language.
  bool russian;
  bool with_brand;
  // Written into the page as markup, without escaping. The callers here pass literals, which also
  // outlive the view.
  std::string_view message;
  std::string detail;  // small print, already escaped; may be empty
  std::string_view button;
  // Raw address: it lands inside a script, not in HTML text, so it must not go through
  // escape_html.
  std::string target;  // where the button goes
};

// Works byte by byte in one pass, so an ampersand it has just written is not escaped again: a<b&c
// becomes a&lt;b&amp;c. UTF-8 text survives because the bytes of a multi-byte character never
// equal one of these five.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string own_page(const PageText& t) {
  std::string html = std::string("<!doctype html><html lang=\"") + (t.russian ? "ru" : "en") +
                     "\"><head><meta charset=\"utf-8\">"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, viewport-fit=cover\">"
                     "<meta name=\"color-scheme\" content=\"dark\"><title>Corvander</title><style>";
  html += page_style;
  html += "</style></head><body>";
  if (t.with_brand) {
    // The logo's address is relative and resolves against the address the page is shown under. Its
    // alt text is empty because the heading beside it already says the name.
    html += "<img src=\"logo.png\" alt=\"\"><h1>CORVANDER</h1><div class=\"motto\">WE VORN THE WAY</div>"
            "<p id=\"say\" role=\"status\">";
    html += t.message;
    html += "</p>";
  } else {
    html += "<h1 class=\"say\" id=\"say\">";
    html += t.message;
    html += "</h1>";
  }
  if (!t.detail.empty()) html += "<p class=\"detail\" id=\"detail\">" + t.detail + "</p>";
  // The button is what has the focus: its description is the reason.
  html += "<button id=\"again\" type=\"button\" aria-describedby=\"say";
  // The id list must match what was written above: with a detail it reads "say detail", without
  // one it names only the paragraph or heading that exists.
  if (!t.detail.empty()) html += " detail";
  html += "\" autofocus>";
  html += t.button;
  // No quotes are added around script_string's result, so it has to be a complete script
  // expression. location.replace puts the target in this page's place in the history, so going
  // back does not return to the message.
  html += "</button><script>const again=document.getElementById(\"again\");"
          "again.addEventListener(\"click\",function(){location.replace(" +
          script_string(t.target) + ");});again.focus();</script></body></html>";
  return html;
}

}  // namespace

bool speaks_russian(std::string_view tag) {
  auto starts = [&](std::string_view prefix) {
    if (tag.size() < prefix.size()) return false;
    // Setting bit 0x20 turns R (0x52) into r (0x72) and leaves r alone, so "RU-ru" matches "ru".
    // The prefixes must be lower case for this. An empty or shorter tag fails the size check and
    // gives English.
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if ((tag[i] | 0x20) != prefix[i]) return false;
    return true;
  };
  return starts("ru") || starts("uk") || starts("be") || starts("kk");
}

std::string stopped_page(std::string_view language_tag, std::string_view start_address) {
  const bool russian = speaks_russian(language_tag);
  return own_page({.russian = russian,
                   .with_brand = false,
                   .message = russian ? "Страница перестала работать." : "The page stopped working.",
                   .detail = {},
                   .button = russian ? "Повторить" : "Try again",
                   .target = std::string(start_address)});
}

std::string load_failed_page(LoadFailurePage kind, std::string_view language_tag, std::string_view failed_address,
                             std::string_view engine_error, std::string_view start_address) {
  const bool russian = speaks_russian(language_tag);
  std::string_view text;
  // Each kind other than not_secure gets the connection text, so a new kind needs its own branch
  // here.
  if (kind == LoadFailurePage::not_secure)
    text = russian ? "Не удалось проверить подлинность сервера." : "The server's identity could not be verified.";
  else
    text = russian ? "Нет связи с сервером. Проверьте интернет." : "Cannot reach the server. Check your connection.";
  // The engine's error is escaped here because own_page inserts the detail as markup; an empty one
  // leaves the small print out. The button retries the failed address only if is_web_address
  // accepts it, and otherwise goes to the start page.
  return own_page({.russian = russian,
                   .with_brand = true,
                   .message = text,
                   .detail = escape_html(engine_error),
                   .button = russian ? "Повторить" : "Try again",
                   .target = std::string(is_web_address(failed_address) ? failed_address : start_address)});
}

// The views point at string literals, so the caller may keep the result for as long as it likes.
UnresponsivePrompt unresponsive_prompt(std::string_view language_tag) {
  if (speaks_russian(language_tag))
    return {.title = "Corvander",
            .message = "Страница не отвечает. Подождать или перезагрузить её?",
            .wait = "Подождать",
            .reload = "Перезагрузить"};
  return {.title = "Corvander",
          .message = "The page is not responding. Wait for it, or reload it?",
          .wait = "Wait",
          .reload = "Reload"};
}

}  // namespace corvander
