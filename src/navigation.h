#pragma once
// The web view's navigation policy: what the shell answers when a page
// navigates or asks for a new window.

#include <optional>
#include <string>
#include <string_view>

#include "local_pages.h"

namespace corvander {

enum class NavigationDecision { allow, cancel };

// Every navigation goes ahead: an address that does not parse is allowed,
// and no rule refuses by host, scheme or origin.
NavigationDecision check_navigation(std::string_view url);

struct NewWindowAnswer {
  bool handled = true;      // the runtime must not open anything itself
  bool open_window = false; // and the shell supplies no window
};

NewWindowAnswer answer_new_window(std::string_view url);

// Why a main-frame load failed, as the backend reads its engine's error.
enum class LoadFailureCause {
  network,                // no connection, a name that does not resolve, a dropped connection, ...
  tls,                    // the server's certificate was not accepted
  cancelled,              // another navigation took its place, or the user stopped it
  interrupted_by_policy,  // the response became a download, or a policy decision ignored it
  handled_elsewhere,      // a plug-in or the engine took the load over
  stopped_by_shell,       // the shell stopped it itself (a recovery, say)
};

// Which page of ours stands in for the failed load, if any: a load that
// simply gave way to something else leaves the window as it is.
std::optional<LoadFailurePage> page_for_failed_load(LoadFailureCause cause);

// Whether a request is the start page's probe of the stand: a request to
// a web address that is not ours, made while a page of ours is the
// window's page. The page tells the user only that the stand cannot be
// reached; why is for standard error.
bool is_stand_probe(std::string_view page_address, std::string_view request_address);
// The line for standard error when the probe failed: the engine's reason
// and the address, with nothing in them that could start a line of its own.
std::string probe_failure_line(std::string_view request_address, std::string_view reason);

// The reload keys every browser has: F5 and Ctrl+R reload, Ctrl+F5 and
// Ctrl+Shift+R reload past the cache. Alt with any of them is something else.
enum class ReloadKind { none, reload, bypass_cache };
struct KeyChord {
  enum class Key { f5, r, other } key = Key::other;
  bool control = false;
  bool shift = false;
  bool alt = false;
};
ReloadKind reload_for_key(KeyChord press);

}  // namespace corvander
