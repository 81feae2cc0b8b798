#include "hang_prompt.h"

#include <commctrl.h>

#include <string>

#include "handles.h"

namespace corvander::win32 {
namespace {

constexpr int wait_button = 100;
constexpr int reload_button = 101;

HWND showing = nullptr;  // the prompt's window while it is up (main thread only)

HRESULT CALLBACK on_notification(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR) {
  if (notification == TDN_CREATED) showing = dialog;
  if (notification == TDN_DESTROYED) showing = nullptr;
  return S_OK;
}

}  // namespace

HangChoice show_hang_prompt(HWND owner, const UnresponsivePrompt& texts) {
  using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  auto task_dialog = find_function<TaskDialogIndirectFn>(L"comctl32.dll", "TaskDialogIndirect");
  if (!task_dialog) return HangChoice::wait;  // no prompt to show: the page keeps its chance
  const std::wstring title = widen(texts.title), message = widen(texts.message);
  // The first letter of each is its access key (Alt+W, Alt+R).
  const std::wstring wait = L"&" + widen(texts.wait), reload = L"&" + widen(texts.reload);
  const TASKDIALOG_BUTTON buttons[] = {{wait_button, wait.c_str()}, {reload_button, reload.c_str()}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  // Esc and the close box mean "not now", as Wait does.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszContent = message.c_str();
  config.cButtons = 2;
  config.pButtons = buttons;
  config.nDefaultButton = wait_button;
  config.pfCallback = on_notification;
  int pressed = 0;
  if (FAILED(task_dialog(&config, &pressed, nullptr, nullptr))) return HangChoice::wait;
  if (pressed == reload_button) return HangChoice::reload;
  return pressed == wait_button ? HangChoice::wait : HangChoice::dismissed;
}

void dismiss_hang_prompt() {
  if (showing) PostMessageW(showing, WM_CLOSE, 0, 0);
}

}  // namespace corvander::win32
