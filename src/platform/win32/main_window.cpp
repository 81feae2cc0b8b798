#include "main_window.h"

#include <dwmapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fatal.h"
#include "platform/shell.h"
#include "shell_win32.h"
#include "hang_prompt.h"
#include "local_pages.h"
#include "runtime_dialog.h"
#include "web_view.h"
#include "webview.h"

namespace corvander::win32 {
namespace {

constexpr wchar_t window_class[] = L"CorvanderWindow";
constexpr DWORD window_style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

std::optional<double> monitor_dpi(HMONITOR monitor) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  auto get = find_function<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0, y = 0;
  if (!get || FAILED(get(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) || x == 0) return std::nullopt;
  return static_cast<double>(x);
}

UINT window_dpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  auto get = find_function<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  UINT dpi = get ? get(hwnd) : 0;
  return dpi ? dpi : 96;
}

// The window rectangle around a client rectangle at a DPI.
RECT frame_around(RECT client, UINT dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  if (auto adjust = find_function<AdjustForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi")) {
    if (adjust(&client, window_style, FALSE, 0, dpi)) return client;
  }
  AdjustWindowRect(&client, window_style, FALSE);
  return client;
}

// What Windows tells of the primary monitor; a fact it cannot tell stays absent.
MonitorFacts primary_monitor_facts() {
  MonitorFacts facts;
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor && GetMonitorInfoW(monitor, &info)) {
    auto rect = [](const RECT& r) { return PixelRect{r.left, r.top, r.right - r.left, r.bottom - r.top}; };
    facts.work_area = rect(info.rcWork);
    facts.monitor_rect = rect(info.rcMonitor);
  }
  if (monitor) facts.dpi = monitor_dpi(monitor);
  RECT frame{0, 0, 0, 0};
  if (AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE))
    facts.frame = FrameSize{.horizontal = frame.right - frame.left, .top = -frame.top};
  return facts;
}

// An icon from RGBA pixels: a 32-bit top-down DIB in BGRA order, and a mask.
HICON icon_from_rgba(const WindowIcon& icon) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(icon.width);
  header.bV5Height = -static_cast<LONG>(icon.height);
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  BitmapHandle colour(CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                       nullptr, 0));
  ReleaseDC(nullptr, screen);
  if (!colour || !bits) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 2];
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i];
    out[i + 3] = icon.rgba[i + 3];
  }
  BitmapHandle mask(CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, nullptr));
  ICONINFO info{TRUE, 0, 0, mask.get(), colour.get()};
  return CreateIconIndirect(&info);
}

std::expected<std::wstring, std::string> ensure_data_folder(const WindowEntry& entry, std::string_view identifier) {
  std::optional<std::string> base;
  PWSTR local = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) base = narrow(local);
  CoTaskMemFree(local);
  auto folder = data_folder(entry.data_directory, base, identifier, '\\');
  if (!folder) return std::wstring();  // the runtime picks its own place
  std::wstring wide = widen(*folder);
  int result = SHCreateDirectoryExW(nullptr, wide.c_str(), nullptr);
  if (result != ERROR_SUCCESS && result != ERROR_ALREADY_EXISTS && result != ERROR_FILE_EXISTS)
    return std::unexpected("cannot create the data folder " + *folder + ": " +
                           win32_error("SHCreateDirectoryExW", static_cast<DWORD>(result)));
  // Something of that name may already be there: it must be a folder.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected("cannot use the data folder " + *folder + ": " +
                           win32_error("GetFileAttributesW", attributes == INVALID_FILE_ATTRIBUTES
                                                                 ? GetLastError()
                                                                 : static_cast<DWORD>(ERROR_DIRECTORY)));
  return wide;
}

// Owns the data folder's named object for the process's life. While a
// window of an earlier start is still closing, it owns it: this start waits
// for it to let go (its goodbye's bound, then its browser's exit), so that
// the profile is never used by two processes at once. The wait answers the
// thread's messages meanwhile (a broadcast SendMessage, a settings change,
// the session's end never hang on it); past the bound it says so and goes on.
void hold_data_folder(platform::Shell& shell) {
  const std::wstring name = L"Local\\" + widen(shell.description.identity.identifier) + L".profile";
  shell.profile_mutex = KernelHandle(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!shell.profile_mutex) return;
  HANDLE profile = shell.profile_mutex.get();
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(profile_wait.count());
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    const DWORD woke = MsgWaitForMultipleObjects(1, &profile, FALSE, left, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0 || woke == WAIT_ABANDONED_0) return;
    if (woke != WAIT_OBJECT_0 + 1) break;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));  // the loop ends as it would have
        return;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  std::fprintf(stderr, "%s\n", profile_wait_ran_out().c_str());
  std::fflush(stderr);
}

}  // namespace

MainWindow::MainWindow(platform::Shell& shell, const WindowEntry& entry) : shell_(shell), entry_(entry) {}

MainWindow::~MainWindow() = default;

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(platform::Shell& shell,
                                                                           const WindowEntry& entry) {
  // 1. The web view's data folder.
  auto folder = ensure_data_folder(entry, shell.description.identity.identifier);
  if (!folder) return std::unexpected(folder.error());
  hold_data_folder(shell);

  std::unique_ptr<MainWindow> self(new MainWindow(shell, entry));

  // 2. The native window's class: background colour and icon.
  const Colour colour = entry.background_color.value_or(Colour{255, 255, 255, 255});
  self->background_ = BrushHandle(CreateSolidBrush(RGB(colour.red, colour.green, colour.blue)));
  if (const auto& icon = shell.description.default_window_icon) self->icon_ = IconHandle(icon_from_rgba(*icon));
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.style = CS_HREDRAW | CS_VREDRAW;
  cls.lpfnWndProc = window_proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.hbrBackground = self->background_.get();
  cls.hIcon = self->icon_.get();
  cls.hIconSm = self->icon_.get();
  cls.lpszClassName = window_class;
  if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return std::unexpected(win32_error("RegisterClassExW"));

  // 3. Centred on the primary monitor's work area.
  const MonitorFacts facts = primary_monitor_facts();
  const Placement placement = place_window(entry, facts);
  const UINT dpi = static_cast<UINT>(std::lround(placement.scale * 96));
  RECT outer = frame_around(RECT{0, 0, static_cast<LONG>(placement.client_width),
                                 static_cast<LONG>(placement.client_height)},
                            dpi);
  const int x = static_cast<int>(std::lround(placement.x * placement.scale));
  const int y = static_cast<int>(std::lround(placement.y * placement.scale));

  // 4. Create and show it, then theme its caption.
  const std::wstring title = widen(entry.title.value_or("Corvander"));
  self->hwnd_ = CreateWindowExW(0, window_class, title.c_str(), window_style, x, y, outer.right - outer.left,
                                outer.bottom - outer.top, nullptr, nullptr, GetModuleHandleW(nullptr), self.get());
  if (!self->hwnd_) return std::unexpected(win32_error("CreateWindowExW"));
  if (self->icon_) {
    SendMessageW(self->hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(self->icon_.get()));
    SendMessageW(self->hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(self->icon_.get()));
  }
  // The caption's theme before the first paint, so Windows 10 draws it once.
  self->caption_.follow_settings(self->hwnd_, entry.theme);
  ShowWindow(self->hwnd_, SW_SHOW);
  UpdateWindow(self->hwnd_);
  SetForegroundWindow(self->hwnd_);

  // 5. The web view, and its first navigation. No runtime: the dialog,
  // once per run, and no web view.
  if (!shell.runtime) {
    if (!shell.runtime_dialog_shown) {
      shell.runtime_dialog_shown = true;
      show_missing_runtime_dialog();
    }
    return std::unexpected("Could not find the webview runtime, make sure it is installed");
  }
  self->data_folder_ = *folder;
  auto plan = plan_web_view(entry, shell.app_origin);
  if (!plan) return std::unexpected(plan.error());
  self->plan_ = std::move(*plan);
  auto web_view = self->make_web_view();
  if (!web_view) {
    // Closed while the runtime was at work: its browser still gets to say it let go.
    if (web_view.error() == creation_abandoned) self->let_browsers_exit();
    return std::unexpected(web_view.error());
  }
  self->web_view_ = std::move(*web_view);
  // The window was activated before its web view existed.
  if (GetForegroundWindow() == self->hwnd_) self->web_view_->focus();
  return self;
}

std::expected<std::unique_ptr<WebView>, std::string> MainWindow::make_web_view() {
  for (int failures = 0;; ++failures) {
    if (!browser_) {
      auto browser = Browser::create(*shell_.runtime, data_folder_, plan_);
      if (!browser) return std::unexpected(browser.error());
      browser_ = std::move(*browser);
    }
    auto web_view = WebView::create(shell_, plan_, *browser_, hwnd_, !IsIconic(hwnd_), close_);
    if (web_view) return std::move(*web_view);
    const CreationFailure& failure = web_view.error();
    const auto retry = failure.controller == S_OK
                           ? std::nullopt
                           : creation_retry(CreationStep::controller, static_cast<std::uint32_t>(failure.controller),
                                            failures);
    if (!retry) return std::unexpected(failure.message);
    // As Microsoft advises: a runtime update can leave an environment
    // unusable, so the controller is asked of a new one. Quietly; the old
    // web view, if any, goes with its environment.
    web_view_.reset();
    retire_browser();
    if (retry->delay.count() && !pump_for(static_cast<DWORD>(retry->delay.count())))
      return std::unexpected(std::string(creation_abandoned));
  }
}

void MainWindow::retire_browser() {
  if (browser_) retired_.push_back(std::move(browser_));
  std::erase_if(retired_, [](const auto& browser) { return browser->exited(); });
}

void MainWindow::let_browsers_exit() {
  web_view_.reset();
  retire_browser();
  pump_ignoring_quit(
      [this] {
        return std::all_of(retired_.begin(), retired_.end(), [](const auto& browser) { return browser->exited(); });
      },
      final_exit_wait_ms);
  retired_.clear();
}

void MainWindow::close() {
  // A page whose process failed is being recovered from, or a stuck one is
  // being replaced from the hang prompt: nothing to save.
  apply(close_.request(web_view_ ? PageAtClose{.address = web_view_->page_address(),
                                               .view_alive = web_view_->has_page(),
                                               .process_alive = !recovering_ && !hang_.recovering()}
                                 : PageAtClose{}));
}

void MainWindow::apply(CloseSteps steps) {
  if (steps.hide_window) {
    // The user sees the close at once; a start from now on is a start of
    // its own (it waits for this process to let go of the data folder).
    // A dialog of the runtime's over the page goes with it.
    hide_owned_windows(hwnd_);
    ShowWindow(hwnd_, SW_HIDE);
    KillTimer(hwnd_, hang_timer);
    dismiss_hang_prompt();
    shell_.instance_mutex = KernelHandle();
  }
  // Hidden first (visibilitychange), then navigated away (pagehide, unload).
  if (steps.hide_page && web_view_) web_view_->set_visible(false);
  if (steps.unload_page && web_view_) web_view_->say_goodbye();
  if (steps.arm_bound) SetTimer(hwnd_, goodbye_timer, static_cast<UINT>(goodbye_bound.count()), nullptr);
  if (steps.end) {
    KillTimer(hwnd_, goodbye_timer);
    DestroyWindow(hwnd_);
  }
}

void MainWindow::close_for_session_end() {
  close();
  // Windows ends the process soon after this message returns: the goodbye
  // is seen through here, within its bound.
  pump_ignoring_quit([this] { return !IsWindow(hwnd_); }, static_cast<DWORD>(goodbye_bound.count()) + 500);
  std::fflush(stdout);
  ExitProcess(0);
}

void MainWindow::enter_full_screen() {
  if (full_screen_) return;
  saved_placement_.length = sizeof saved_placement_;
  GetWindowPlacement(hwnd_, &saved_placement_);
  saved_style_ = GetWindowLongPtrW(hwnd_, GWL_STYLE);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info)) return;
  SetWindowLongPtrW(hwnd_, GWL_STYLE, saved_style_ & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
  const RECT& r = info.rcMonitor;
  SetWindowPos(hwnd_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  full_screen_ = true;
}

void MainWindow::leave_full_screen() {
  if (!full_screen_) return;
  SetWindowLongPtrW(hwnd_, GWL_STYLE, saved_style_);
  SetWindowPlacement(hwnd_, &saved_placement_);
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  full_screen_ = false;
}

LRESULT CALLBACK MainWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<MainWindow*>(create->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      // The entry's limits are logical client sizes; Windows wants physical window sizes.
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = window_dpi(hwnd_);
      const double scale = dpi / 96.0;
      if (entry_.min_width || entry_.min_height) {
        RECT r = frame_around(RECT{0, 0, static_cast<LONG>(to_physical(entry_.min_width.value_or(0), scale)),
                                   static_cast<LONG>(to_physical(entry_.min_height.value_or(0), scale))},
                              dpi);
        limits->ptMinTrackSize = POINT{r.right - r.left, r.bottom - r.top};
      }
      if (entry_.max_width || entry_.max_height) {
        RECT r = frame_around(RECT{0, 0, static_cast<LONG>(to_physical(entry_.max_width.value_or(1e6), scale)),
                                   static_cast<LONG>(to_physical(entry_.max_height.value_or(1e6), scale))},
                              dpi);
        limits->ptMaxTrackSize = POINT{r.right - r.left, r.bottom - r.top};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (!web_view_) return 0;
      if (wparam == SIZE_MINIMIZED) {
        // The runtime gets no window messages of its own: it is told the
        // page is hidden, and the bounds stay as they were.
        minimised_ = true;
        web_view_->set_visible(false);
        return 0;
      }
      if (minimised_) {
        minimised_ = false;
        web_view_->set_visible(true);
        web_view_->fit_to_parent();
        if (GetForegroundWindow() == hwnd_) web_view_->focus();
        return 0;
      }
      web_view_->fit_to_parent();
      return 0;
    case hang_message:
      if (!close_.closing()) on_hang_message();  // a page saying goodbye may take its time
      return 0;
    case goodbye_message:
      if (auto address = web_view_ ? web_view_->take_completed_while_closing() : std::nullopt)
        apply(close_.unloaded(*address));
      return 0;
    case WM_TIMER:
      if (wparam == hang_timer) on_hang_tick();
      if (wparam == goodbye_timer) {
        KillTimer(hwnd_, goodbye_timer);
        apply(close_.gave_up());
      }
      return 0;
    case WM_CLOSE:
      close();
      return 0;
    case WM_QUERYENDSESSION:
      // Asked only: yes, and nothing changes until WM_ENDSESSION says the
      // session really ends (Microsoft's advice for this message).
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) close_for_session_end();
      return 0;
    case WM_MOVE:
      if (web_view_) web_view_->parent_moved();
      return 0;
    case full_screen_message:
      if (!close_.closing()) wparam ? enter_full_screen() : leave_full_screen();
      return 0;
    case process_failed_message:
      // Only a failure the runtime reported counts; the message carries nothing.
      if (!web_view_) return 0;
      if (close_.closing()) {
        // The goodbye ended with the page's process: nothing is recovered.
        if (web_view_->take_failed_process()) apply(close_.page_ended());
        return 0;
      }
      if (asking_) {
        // This runs inside the prompt's own loop: the prompt goes first
        // (nothing may ask about a page that is gone), the recovery after it.
        KillTimer(hwnd_, hang_timer);
        hang_.begin_recovery();
        dismiss_hang_prompt();
        PostMessageW(hwnd_, process_failed_message, 0, 0);
        return 0;
      }
      if (auto kind = web_view_->take_failed_process()) recover_from_failed_process(*kind);
      return 0;
    case WM_SETTINGCHANGE: {
      // The user switched the colour mode or high contrast while the
      // window is open: the caption follows at once, by the same rule.
      const auto* area = reinterpret_cast<const wchar_t*>(lparam);
      if (setting_change_concerns_caption(static_cast<std::uint32_t>(wparam), area ? narrow(area) : ""))
        caption_.follow_settings(hwnd_, entry_.theme);
      return DefWindowProcW(hwnd_, message, wparam, lparam);
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && web_view_) web_view_->focus();
      return DefWindowProcW(hwnd_, message, wparam, lparam);
    case WM_SETFOCUS:
      // The frame itself never keeps the focus: it goes on into the page.
      if (web_view_) web_view_->focus();
      return 0;
    case page_close_message:
      if (web_view_ && web_view_->take_close_request() && !close_.closing()) {
        if (full_screen_) leave_full_screen();
        // The page goes, and with it its frames and whatever hang it had.
        KillTimer(hwnd_, hang_timer);
        if (hang_.on_page_changed() == HangAction::close_prompt) dismiss_hang_prompt();
        web_view_->close_page();
      }
      return 0;
    case drop_event_message:
      // Drag-and-drop reports reach the application's handler, which ignores them.
      take_drop_event();
      return 0;
    case WM_DESTROY:
      web_view_.reset();
      retire_browser();
      // The last window is gone: the loop ends with status 0.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

}  // namespace corvander::win32
