#pragma once
// The prompt for a page that does not respond: a task dialog modal to the
// main window, in the start page's language, with Wait (the default) and
// Reload. It can be taken down from outside when the page answers again.

#include <windows.h>

#include "local_pages.h"

namespace corvander::win32 {

enum class HangChoice { wait, reload, dismissed };

// Runs the prompt's own loop until the user chooses or dismiss_hang_prompt()
// is called (from a message handled meanwhile).
HangChoice show_hang_prompt(HWND owner, const UnresponsivePrompt& texts);

// Takes a prompt that is showing down; nothing when none is.
void dismiss_hang_prompt();

}  // namespace corvander::win32
