#pragma once
// The web process sandbox. WebKitGTK runs each page's process through
// bubblewrap once the sandbox is on; where bubblewrap cannot make its
// namespaces (some containers), every web process would fail to start, so
// the shell asks bubblewrap itself first, the way WebKit will.

#include <expected>
#include <string>

namespace corvander::gtk {

// Runs bubblewrap with the namespaces the web process gets and nothing to
// do; an error with what bubblewrap said when it could not.
std::expected<void, std::string> probe_web_process_sandbox();

}  // namespace corvander::gtk
