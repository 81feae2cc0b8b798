#pragma once
// The native side of the script bridge: what a page's request gets, decided
// from its command name, its headers and its page address alone.

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "bridge_key.h"
#include "http.h"
#include "permissions.h"

namespace corvander {

// Header names of the bridge's HTTP transport.
inline constexpr std::string_view key_header = "Corvander-Invoke-Key";
inline constexpr std::string_view callback_header = "Corvander-Callback";
inline constexpr std::string_view error_header = "Corvander-Error";
inline constexpr std::string_view channel_id_header = "Corvander-Channel-Id";
inline constexpr std::string_view response_status_header = "Corvander-Response";

inline constexpr std::string_view windows_bridge_origin = "http://ipc.localhost";
inline constexpr std::string_view linux_bridge_origin = "ipc://localhost";

// A page is local on the shell's own reserved hosts (http or https, or the
// Linux custom-scheme forms of them); every other page is remote.
PageKind classify_page(std::string_view page_url);

struct CommandReply {
  bool ok = false;
  std::string value;  // a text in every reply this program sends
  bool operator==(const CommandReply&) const = default;
};

struct Invocation {
  std::string_view command{};
  std::string_view page_url{};
  std::string_view channel_id{};  // empty: the request carried none
  bool has_channel_id = false;
  std::string_view label = "main";
};

// Everything after the key check: classification, permission lookup and the
// module's answer.
CommandReply decide(const PermissionTable& table, const Invocation& invocation);

struct BridgeHttpRequest {
  std::string_view method;
  std::string_view url;
  const HeaderList& headers;
};

// What to do with a request: answer it (or not), and a line for standard
// error (or not).
struct BridgeOutcome {
  std::optional<HttpResponse> response;
  std::optional<std::string> diagnostic;
};

// A reply to a request that came through the message channel: the callback
// it goes to, the reply's text, and the reply token the page sent with it.
struct ChannelReply {
  std::uint32_t callback = 0;
  std::string value;
  std::string token;
};

// What to do with a text that a page posted through the message channel: a
// reply, or a console entry (a script) for the page, and a line for
// standard error.
struct MessageOutcome {
  std::optional<ChannelReply> reply;
  std::optional<std::string> console_script;
  std::optional<std::string> diagnostic;
};

// A reply delivered as a script that the native side runs in the page, for
// engines whose channel cannot answer the message itself.
std::string reply_script(const ChannelReply& reply);
// A JavaScript string literal for `text` that is safe inside a script
// element of a page: JSON text with "<", U+2028 and U+2029 escaped.
std::string script_string(std::string_view text);
// A reply as the value that answers the posted message, in the frame that
// posted it: JSON text {"id":callback,"value":text}.
std::string reply_value(const ChannelReply& reply);

class Bridge {
 public:
  Bridge(const BridgeKey& key, const PermissionTable& table, std::string_view bridge_origin)
      : key_(key), table_(table), bridge_origin_(bridge_origin) {}

  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  BridgeOutcome handle_http(const BridgeHttpRequest& request) const;
  MessageOutcome handle_message(std::string_view text, std::string_view page_url) const;

 private:
  CommandReply decide_locked(const Invocation& invocation) const;

  const BridgeKey& key_;
  const PermissionTable& table_;
  // Requests may be decided on several threads: the table is read under it.
  mutable std::shared_mutex table_lock_;
  std::string_view bridge_origin_;
};

// The line written when a request's key is wrong or missing: it describes
// what was received by length and fingerprint, never the expected key.
std::string key_mismatch_line(std::string_view received, bool present);

}  // namespace corvander
