#pragma once
// The web process sandbox. WebKitGTK runs each page's process through
// bubblewrap once the sandbox is on; where bubblewrap cannot make its
// namespaces (some containers), every web process would fail to start, so
// the shell asks bubblewrap itself first, the way WebKit will.
//
// Making namespaces takes tens of milliseconds (a network namespace most),
// so the question is put as the process starts and its answer taken only
// when the web context must decide: GTK, the window and the web view's
// set-up run meanwhile.

#include <expected>
#include <string>

namespace corvander::gtk {

// Starts bubblewrap with the namespaces the web process gets and nothing
// to do. Called once, first thing in the process.
void start_web_process_sandbox_probe();

// Its answer (waiting for it if need be): an error with what bubblewrap
// said when it could not. Starts the probe itself if nobody did.
std::expected<void, std::string> web_process_sandbox_probe_result();

}  // namespace corvander::gtk
