/*
 * Builds an error task dialog whose text carries a clickable download link, and shows it through a
 * function pointer fetched from comctl32. The call blocks until the dialog is closed; meanwhile
 * link clicks arrive in on_notification, which hands the address to the shell. Nothing is
 * returned, so a caller cannot tell whether the dialog appeared.
 */
#include "runtime_dialog.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

namespace corvander::win32 {
namespace {

#define CORVANDER_DOWNLOAD_PAGE L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/"

constexpr wchar_t content[] =
    L"Could not find the WebView2 Runtime.\n"
    L"\n"
    L"Make sure it is installed or download it from <A href=\"" CORVANDER_DOWNLOAD_PAGE L"\">" CORVANDER_DOWNLOAD_PAGE
    L"</A>\n"
    L"\n"
    L"You may have it installed on another user account, but it is not available for this one.\n";

// For a link click, lparam points to the href text of the link, here the download page.
HRESULT CALLBACK on_notification(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED)
    ShellExecuteW(nullptr, nullptr, reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
  return S_OK;  // the dialog stays open after a link click
}

}  // namespace

void show_missing_runtime_dialog() {
  // Looked up at run time: only Common Controls 6 (the manifest's
  // dependency) has it, and its absence is not fatal.
  using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  auto task_dialog = comctl ? reinterpret_cast<TaskDialogIndirectFn>(
                                  reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")))
                            : nullptr;
  if (!task_dialog) return;
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = nullptr;
  // Without the hyperlink flag the anchor markup would appear as literal text; the cancellation
  // flag lets Escape and Alt+F4 close the dialog.
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content;
  config.pfCallback = on_notification;
  task_dialog(&config, nullptr, nullptr, nullptr);
}

}  // namespace corvander::win32
