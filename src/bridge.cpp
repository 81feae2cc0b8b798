/*
 * Decides what a page's request to the native side gets, whether it arrives as an HTTP request or
 * as a JSON text through the message channel. Both ways check the run's key before they read the
 * command, gather the request into an Invocation, and take the table lock for one shared decision.
 * That decision classifies the page, looks up the permission and picks a reply text. The reply
 * then goes back as an HTTP response, or as a ChannelReply that can be turned into a script or a
 * JSON value. Only a few answers come before the key check: those to methods other than POST, and
 * the console entry for a text that is not a JSON object.
 */
#include "bridge.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "url.h"

namespace corvander {
namespace {

using json = nlohmann::json;

constexpr std::string_view reserved_hosts[] = {"appshell.localhost", "ipc.localhost"};
constexpr std::string_view reserved_schemes[] = {"appshell", "ipc"};

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a decimal number in range: "12x" stops before the end, "4294967296"
  // overflows, and "-1" is refused because the type is unsigned.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Every HTTP answer of the bridge is built here, so each carries the allow-origin header, without
// which a page on another origin could not read it.
HttpResponse with_cors(int status, HeaderList extra, std::string_view body) {
  HeaderList headers{{"Access-Control-Allow-Origin", "*"}};
  for (auto& h : extra) headers.push_back(std::move(h));
  return HttpResponse{.status = status, .headers = std::move(headers), .body = {body.begin(), body.end()}};
}

HttpResponse reply_response(const CommandReply& reply) {
  // A command name is page input and may be invalid UTF-8: replace, never throw.
  std::string body = json(reply.value).dump(-1, ' ', false, json::error_handler_t::replace);
  // A refused command is still status 200; the page tells success from failure by the response
  // status header, which a cross-origin script can read only because it is exposed.
  return with_cors(200,
                   {{"Content-Type", "application/json"},
                    {std::string(response_status_header), reply.ok ? "ok" : "error"},
                    {"Access-Control-Expose-Headers", std::string(response_status_header)}},
                   body);
}

HttpResponse malformed(std::string_view text) { return with_cors(500, {{"Content-Type", "text/plain"}}, text); }

// A JavaScript expression for a JSON value: JSON text with U+2028 and U+2029
// escaped, as older engines do not accept them in string literals.
std::string script_literal(const json& value) {
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  // In JSON text "<" occurs only inside strings, so escaping it keeps the value the same while
  // "</script>" can no longer appear. The two separators are three bytes each in UTF-8: i += 2 and
  // the loop's own step skip all three.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\xE2\x80\xA8") == 0) { out += "\\u2028"; i += 2; }
    else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) { out += "\\u2029"; i += 2; }
    else if (text[i] == '<') out += "\\u003c";
    else out += text[i];
  }
  return out;
}

std::string console_script(std::string_view text) {
  return "console.error(" + script_literal(json(std::string(text))) + ");";
}

// The page's reply token is random hex; anything else is not one.
bool is_reply_token(std::string_view text) {
  // The token is page input that ends up in a script, so its length and characters are bounded;
  // uppercase hex is refused too.
  if (text.empty() || text.size() > 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string script_string(std::string_view text) { return script_literal(json(std::string(text))); }

// The && guard makes the script do nothing in a page that lacks the internals object. Both texts
// go in as escaped literals, so they cannot break out of the call.
std::string reply_script(const ChannelReply& reply) {
  return "window.__CORVANDER_INTERNALS__&&window.__CORVANDER_INTERNALS__.reply(" + std::to_string(reply.callback) +
         "," + script_literal(json(reply.value)) + "," + script_literal(json(reply.token)) + ");";
}

// The JSON library reads a braced list of pairs that all start with a string as an object. The "<"
// escape is left out because the result is handed over as a value, not run as a script.
std::string reply_value(const ChannelReply& reply) {
  return json{{"id", reply.callback}, {"value", reply.value}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

PageKind classify_page(std::string_view page_url) {
  auto parts = split_url(page_url);
  if (!parts) return PageKind::remote;
  if (parts->scheme == "http" || parts->scheme == "https") {
    for (auto host : reserved_hosts)
      if (parts->host == host) return PageKind::local;
  } else if (parts->host == "localhost") {
    for (auto scheme : reserved_schemes)
      if (parts->scheme == scheme) return PageKind::local;
  }
  return PageKind::remote;
}

// The order of the checks fixes which text a page sees, and each path ends in an error reply.
CommandReply decide(const PermissionTable& table, const Invocation& inv) {
  const PageKind page = classify_page(inv.page_url);
  const RuleMatch match = look_up_permission(table, inv.command, page, inv.page_url, inv.label);
  const bool is_plugin = inv.command.starts_with("plugin:");

  if (!is_plugin && page == PageKind::local && !table.has_app_command_manifest)
    return {false, "Command " + std::string(inv.command) + " not found"};  // no application commands exist
  // The channel fetch command goes on without a grant and gets its answer from the checks below.
  if (match != RuleMatch::granted && inv.command != channel_fetch_command)
    return {false, "Command " + std::string(inv.command) + " not allowed by ACL"};
  if (!is_plugin) return {false, "Command " + std::string(inv.command) + " not found"};

  // "plugin:app|version" splits into module "app" and command "version". Without a bar the whole
  // rest is the module and the command is empty.
  std::string_view rest = inv.command.substr(std::string_view("plugin:").size());
  auto bar = rest.find('|');
  std::string_view module = rest.substr(0, bar);
  std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);

  if (module == channel_module) {
    if (command != "fetch") return {false, "Command " + std::string(command) + " not found"};
    if (!inv.has_channel_id) return {false, "missing channel id header"};
    return {false, "data not found"};  // only a granted command could queue data
  }
  const CommandFamily* family = find_family(module);
  if (!family) return {false, "plugin " + std::string(module) + " not found"};
  // A command the family lists is told apart from an unknown one only by the reply text.
  for (auto known : family->commands)
    if (known == command) return {false, "Command " + std::string(command) + " is not available"};
  return {false, "Command " + std::string(command) + " not found"};
}

std::string key_mismatch_line(std::string_view received, bool present) {
  if (!present) return "bridge: dropped a request without a key";
  // A fingerprint, not the text: a received value may contain the real key
  // (a page appending to it, say), and the key must never reach a log.
  std::uint32_t hash = 2166136261u;  // FNV-1a
  // The cast keeps bytes from 0x80 up from being sign-extended, which would change the hash where
  // char is signed.
  for (char c : received) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  static constexpr char hex[] = "0123456789abcdef";
  std::string print;
  // Takes four bits at a time from the top, so the print always has eight digits: 42 becomes
  // "0000002a".
  for (int shift = 28; shift >= 0; shift -= 4) print += hex[(hash >> shift) & 15];
  return "bridge: dropped a request with a wrong key (received " + std::to_string(received.size()) +
         " characters, fingerprint " + print + ")";
}

BridgeOutcome Bridge::handle_http(const BridgeHttpRequest& request) const {
  // A browser's CORS preflight does not carry the values of custom headers, so it has no key to
  // check and must be answered before that step.
  if (request.method == "OPTIONS")
    return {with_cors(200, {{"Access-Control-Allow-Headers", "*"}}, ""), std::nullopt};
  if (request.method != "POST")
    return {with_cors(405, {{"Content-Type", "text/plain"}}, "only POST and OPTIONS are allowed"), std::nullopt};

  // No answer of any kind without the run's key.
  auto key = find_header(request.headers, key_header);
  if (!key || !key_.matches(*key)) return {std::nullopt, key_mismatch_line(key.value_or(""), key.has_value())};

  // The command is the whole path after the bridge's origin ("/" first: a
  // port or a longer host is no part of a command).
  std::string_view address = request.url.substr(0, request.url.find_first_of("?#"));
  // The length test comes before the index it protects, and it also refuses the bare origin with
  // only "/" after it.
  if (!address.starts_with(bridge_origin_) || address.size() <= bridge_origin_.size() + 1 ||
      address[bridge_origin_.size()] != '/')
    return {malformed("bridge request without a command"), std::nullopt};
  std::string command = percent_decode(address.substr(bridge_origin_.size() + 1));
  // Both ids must be valid, but they do not appear in the response: the HTTP answer itself reaches
  // the caller.
  if (!parse_u32(find_header(request.headers, callback_header).value_or("")) ||
      !parse_u32(find_header(request.headers, error_header).value_or("")))
    return {malformed("bridge request without valid callback ids"), std::nullopt};

  auto channel = find_header(request.headers, channel_id_header);
  Invocation inv{.command = command,
                 .page_url = find_header(request.headers, "Origin").value_or(""),
                 .channel_id = channel.value_or(""),
                 .has_channel_id = channel.has_value()};
  return {reply_response(decide_locked(inv)), std::nullopt};
}

MessageOutcome Bridge::handle_message(std::string_view text, std::string_view page_url) const {
  // With exceptions turned off, broken JSON comes back as a discarded value instead of a throw.
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object())
    return {.reply = std::nullopt,
            .console_script = console_script("Corvander bridge: a message that is not a JSON object was ignored"),
            .diagnostic = std::nullopt};

  auto key = message.find("invokeKey");
  // The type is checked before the value is read, as reading a number as a string would throw. A
  // key that is not a string is reported as missing.
  bool has_key = key != message.end() && key->is_string();
  std::string received = has_key ? key->get<std::string>() : std::string{};
  if (!has_key || !key_.matches(received))
    return {.reply = std::nullopt, .console_script = std::nullopt, .diagnostic = key_mismatch_line(received, has_key)};

  // Takes only non-negative integers: -1, 1.5 and "1" are refused, and 4294967296 is refused
  // instead of being cut down to 0.
  auto number = [&](const char* name) -> std::optional<std::uint32_t> {
    auto it = message.find(name);
    if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
    auto v = it->get<std::uint64_t>();
    if (v > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  };
  auto cmd = message.find("cmd");
  auto callback = number("callback");
  auto error = number("error");
  if (cmd == message.end() || !cmd->is_string() || !callback || !error)
    return {.reply = std::nullopt,
            .console_script =
                console_script("Corvander bridge: a message without a command or callback ids was ignored"),
            .diagnostic = std::nullopt};

  bool has_channel = false;
  std::string channel;
  if (auto options = message.find("options"); options != message.end() && options->is_object()) {
    if (auto headers = options->find("headers"); headers != options->end() && headers->is_object()) {
      // Values that are not strings are skipped, and if several names match, the last one visited
      // wins.
      for (auto& [name, value] : headers->items()) {
        if (header_name_is(name, channel_id_header) && value.is_string()) {
          has_channel = true;
          channel = value.get<std::string>();
        }
      }
    }
  }
  // Invocation holds views, so the command and channel strings must stay alive until the decision
  // returns.
  std::string command = cmd->get<std::string>();
  Invocation inv{.command = command, .page_url = page_url, .channel_id = channel, .has_channel_id = has_channel};
  CommandReply reply = decide_locked(inv);
  std::string token;
  // A missing or malformed token does not stop the reply; it goes out with an empty one.
  if (auto t = message.find("replyToken"); t != message.end() && t->is_string() && is_reply_token(t->get<std::string>()))
    token = t->get<std::string>();
  // The page registers two callbacks and the outcome picks one: with callback 7 and error 8, a
  // refusal goes to 8.
  return {.reply = ChannelReply{.callback = reply.ok ? *callback : *error, .value = std::move(reply.value),
                                .token = std::move(token)},
          .console_script = std::nullopt,
          .diagnostic = std::nullopt};
}

CommandReply Bridge::decide_locked(const Invocation& invocation) const {
  // A shared lock lets several threads decide at once. The reply owns its text, so it stays valid
  // after the lock is released.
  std::shared_lock lock(table_lock_);
  return decide(table_, invocation);
}

}  // namespace corvander
