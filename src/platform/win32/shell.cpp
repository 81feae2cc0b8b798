// Entry and lifecycle on Win32: bridge key from ProcessPrng, DPI awareness,
// the one-time runtime check, the event loop, and the ways the process ends.

#include <windows.h>
#include <bcrypt.h>
#include <ole2.h>

#include <cstdio>
#include <cstring>

#include "fatal.h"
#include "handles.h"
#include "main_window.h"
#include "platform/shell.h"
#include "shell_win32.h"
#include "web_view.h"

namespace corvander::platform {
namespace {

// Static initialisation runs on the process's main thread, before main().
const DWORD main_thread_id = GetCurrentThreadId();
thread_local const char* thread_name = GetCurrentThreadId() == main_thread_id ? "main" : "<unnamed>";

// A stack overflow gets one line naming the thread; the system then ends
// the process with its own status.
LONG CALLBACK report_stack_overflow(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
    char line[96];
    int n = std::snprintf(line, sizeof line, "thread '%s' has overflowed its stack\n", thread_name);
    DWORD written = 0;
    if (n > 0) WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(n), &written, nullptr);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void name_main_thread() {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (auto set = win32::find_function<SetDescription>(L"kernel32.dll", "SetThreadDescription"))
    set(GetCurrentThread(), L"main");
}

// Per-monitor awareness, with each older fallback looked up at run time.
void declare_dpi_awareness() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  using SetAwareness = HRESULT(WINAPI*)(int);
  using SetAware = BOOL(WINAPI*)();
  if (auto set = win32::find_function<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (!set(reinterpret_cast<HANDLE>(-4)))  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
      set(reinterpret_cast<HANDLE>(-3));     // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE
  } else if (auto awareness = win32::find_function<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
    awareness(2);  // PROCESS_PER_MONITOR_DPI_AWARE
  } else if (auto aware = win32::find_function<SetAware>(L"user32.dll", "SetProcessDPIAware")) {
    aware();
  }
}

// The thread's own windows to the front: each visible, unowned top-level
// window restored if minimised, and its last active popup (the dialog, when
// one is up) given the foreground.
BOOL CALLBACK present_window(HWND hwnd, LPARAM) {
  if (!IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER)) return TRUE;
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(GetLastActivePopup(hwnd));
  return TRUE;
}

// One instance per user: the first start holds a named object in the
// user's session; a later one finds the first's message window, lets it
// take the foreground and asks it to come forward, and ends with status 0;
// when it answers that it is closing, this start goes on with a window of
// its own, once the closing one lets go of the profile.
void claim_instance(Shell& shell, std::wstring_view identifier) {
  const std::wstring name = L"Local\\" + std::wstring(identifier) + L".instance";
  shell.instance_mutex = win32::KernelHandle(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!shell.instance_mutex || GetLastError() != ERROR_ALREADY_EXISTS) return;
  // The first may still be starting: give its window a few seconds to appear.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (HWND running = FindWindowW(L"CorvanderShell", nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(running, &pid);
      AllowSetForegroundWindow(pid);
      // Only a window that says it is closing hands the start on, or one
      // that went meanwhile (its process ended): this start is the one. One
      // that is there and does not answer keeps it, as before.
      DWORD_PTR raised = win32::activation_raised;
      const bool answered =
          SendMessageTimeoutW(running, win32::activate_message, 0, 0, SMTO_ABORTIFHUNG, 5000, &raised) != 0;
      if (answered ? raised != win32::activation_raised : !IsWindow(running)) return;
      std::fflush(stdout);
      ExitProcess(0);
    }
    Sleep(50);
  }
  std::fflush(stdout);
  ExitProcess(0);
}

// A close posted a moment ago is still in the queue when a sent message
// overtakes it: the window is as good as closing.
bool closing_or_about_to(const win32::MainWindow& window) {
  MSG queued;
  return window.closing() || PeekMessageW(&queued, window.hwnd(), WM_CLOSE, WM_CLOSE, PM_NOREMOVE | PM_NOYIELD);
}

LRESULT CALLBACK message_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* shell = reinterpret_cast<Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case win32::loop_ready_message: {
      // Once: a copy of this message from anywhere else opens nothing.
      if (shell->window_opening) return 0;
      shell->window_opening = true;
      auto window = win32::MainWindow::create(*shell, shell->description.windows.front());
      // Closed while the runtime was still at work: the quit is on its way.
      if (!window && window.error() == win32::creation_abandoned) return 0;
      if (!window) fail(window_failure_message(window.error()));
      shell->main_window = std::move(*window);
      return 0;
    }
    case win32::activate_message:
      // Carries nothing: whoever sends it can only bring our windows
      // forward. A window that is closing is not brought back: the sender
      // is told, and starts a window of its own.
      if (shell && shell->main_window && closing_or_about_to(*shell->main_window)) return 0;
      EnumThreadWindows(GetCurrentThreadId(), present_window, 0);
      return win32::activation_raised;
    case WM_QUERYENDSESSION:
      // Log-off, shutdown or the Restart Manager asks: yes, at once, and
      // nothing changes yet; another program may still call the end off.
      return TRUE;
    case WM_ENDSESSION:
      // wParam says whether the session really ends. It does: the window
      // closes as the user closes it, the goodbye is seen through, then
      // status 0. It was called off: the game goes on.
      if (wparam) {
        if (shell && shell->main_window) shell->main_window->close_for_session_end();
        std::fflush(stdout);
        ExitProcess(0);
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

}  // namespace

Shell::Shell(const AppDescription& desc, const BridgeKey& k)
    : ShellCommon(desc, k, windows_app_origin, windows_bridge_origin) {}

Shell::~Shell() = default;

void ShellDeleter::operator()(Shell* shell) const { delete shell; }

void prepare_process() {
  // Libraries loaded by name come from System32 only, so no DLL placed
  // beside the executable (a Downloads folder, say) stands in for a system
  // one. The executable imports only KnownDLLs, which Windows maps from
  // System32 before this line runs; everything else is looked up here on.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

BridgeKeyBytes random_key_bytes() {
  BridgeKeyBytes bytes{};
  using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);
  if (auto prng = win32::find_function<ProcessPrngFn>(L"bcryptprimitives.dll", "ProcessPrng")) {
    prng(bytes.data(), bytes.size());  // documented never to fail
    return bytes;
  }
  // Older systems (and Wine) lack ProcessPrng. bcrypt.dll is no KnownDLL:
  // it is looked up here, from System32, never imported.
  using GenRandomFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);
  auto gen_random = win32::find_function<GenRandomFn>(L"bcrypt.dll", "BCryptGenRandom");
  if (!gen_random) fail("no system random source: " + win32::win32_error("LoadLibraryExW(bcrypt.dll)"));
  NTSTATUS status = gen_random(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                               BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) fail("BCryptGenRandom failed with status " + std::to_string(status));
  return bytes;
}

std::expected<ShellPtr, std::string> build_shell(const AppDescription& description, const BridgeKey& key) {
  if (GetCurrentThreadId() != main_thread_id) fail("the shell must be built on the main thread");
#ifdef CORVANDER_TEST_FAIL_STARTUP
  // Test builds only: a start-up that fails here, to prove the report.
  return std::unexpected("test build: start-up made to fail");
#endif
#ifdef CORVANDER_TEST_REPORT_ICON
  // Test builds only: the default window icon as loaded, on standard output.
  if (const auto& icon = description.default_window_icon) {
    std::printf("size %u %u\nrgba ", icon->width, icon->height);
    for (std::uint8_t byte : icon->rgba) std::printf("%02x", byte);
    std::printf("\n");
  }
  std::fflush(stdout);
  ExitProcess(0);
#endif
  name_main_thread();
  ULONG reserve = 16 * 1024;  // room for the overflow report on the main thread
  SetThreadStackGuarantee(&reserve);
  AddVectoredExceptionHandler(1, report_stack_overflow);
  declare_dpi_awareness();

  std::unique_ptr<Shell> shell(new Shell(description, key));
  claim_instance(*shell, win32::widen(description.identity.identifier));
  shell->runtime = win32::find_webview_runtime();

  HRESULT hr = OleInitialize(nullptr);  // a single-threaded apartment, with OLE drag and drop
  if (FAILED(hr)) return std::unexpected(win32::hresult_error("OleInitialize", hr));

  WNDCLASSEXW message_class{};
  message_class.cbSize = sizeof message_class;
  message_class.lpfnWndProc = message_window_proc;
  message_class.hInstance = GetModuleHandleW(nullptr);
  message_class.lpszClassName = L"CorvanderShell";
  if (!RegisterClassExW(&message_class)) return std::unexpected(win32::win32_error("RegisterClassExW"));
  // A hidden top-level window rather than a message-only one: only
  // top-level windows hear WM_ENDSESSION.
  shell->message_window = CreateWindowExW(0, L"CorvanderShell", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                          GetModuleHandleW(nullptr), shell.get());
  if (!shell->message_window) return std::unexpected(win32::win32_error("CreateWindowExW"));
  return ShellPtr(shell.release());
}

void run_shell(ShellPtr shell) {
  PostMessageW(shell->message_window, win32::loop_ready_message, 0, 0);
  MSG message;
  int status = 0;
  while (true) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      status = static_cast<int>(message.wParam);
      break;
    }
    if (got == -1) fail(win32::win32_error("GetMessageW"));
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The runtime's browser gets a last moment to say it exited, so its
  // environment is released after it; nothing else is torn down: the
  // remaining windows and threads go with the process.
  if (shell->main_window) shell->main_window->let_browsers_exit();
  std::fflush(stdout);
  ExitProcess(static_cast<UINT>(status));
}

void fail(std::string_view message, std::source_location where) {
  write_fatal_report(thread_name, where, message);
  // __fastfail(FAST_FAIL_FATAL_APP_EXIT): mingw-w64 has no intrinsic for it.
  asm volatile("int $0x29" : : "c"(7) : "memory");
  __builtin_unreachable();
}

}  // namespace corvander::platform
