// Asks Windows (here: Wine) what the tests need to know from inside:
//   facts                the primary monitor's work area and the frame of a
//                        caption-and-sizing-border window
//   window TITLE         the window's outer rectangle and client size
//   dialog TITLE         the texts of the dialog's controls, one per line
//   count TITLE          how many top-level windows have that title
//   minimize TITLE       minimises the window
//   iconic TITLE         exit status 0 when the window is minimised
//   close TITLE          asks the window to close, as its close box does
//   post NAME MSG LPARAM posts a message (numbers in hex) to the window whose
//                        class, or else title, is NAME
//   close-then-send TITLE MS NAME MSG
//                        with the window's thread held, posts WM_CLOSE to the
//                        window TITLE, waits MS ms, then sends MSG (hex) to
//                        the window whose class is NAME, as a later start
//                        does; lets the thread go and prints the answer
//   setting TITLE ACTION AREA
//                        sends the window WM_SETTINGCHANGE as Windows does after
//                        a setting changed: wParam ACTION (hex), lParam the
//                        string AREA ("-" for none); returns once it was handled
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

std::string utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

bool answered = true;

// A window still being built may not answer yet: never wait long for it.
std::wstring text_of(HWND hwnd) {
  wchar_t buffer[4096];
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, &n)) {
    answered = false;
    return {};
  }
  return std::wstring(buffer, static_cast<std::size_t>(n));
}

BOOL CALLBACK print_child(HWND child, LPARAM) {
  wchar_t cls[128];
  GetClassNameW(child, cls, 128);
  std::wstring text = text_of(child);
  for (auto& c : text)
    if (c == L'\n') c = L'|';
  std::printf("%s\t%s\n", utf8(cls).c_str(), utf8(text).c_str());
  return TRUE;
}

BOOL CALLBACK count_titled(HWND hwnd, LPARAM data) {
  auto* wanted = reinterpret_cast<std::pair<const wchar_t*, int>*>(data);
  wchar_t title[256];
  if (GetWindowTextW(hwnd, title, 256) && std::wstring(title) == wanted->first) ++wanted->second;
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetProcessDPIAware();
  std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"facts") {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    RECT frame{0, 0, 0, 0};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    std::printf("work %ld %ld %ld %ld\nframe %ld %ld\n", info.rcWork.left, info.rcWork.top,
                info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top,
                frame.right - frame.left, -frame.top);
    return 0;
  }
  if (argc < 3) return 2;
  if (command == L"endsession") {
    // What Windows tells every top-level window when the user logs off.
    HWND target = FindWindowW(argv[2], nullptr);
    if (!target) return 3;
    return PostMessageW(target, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF) ? 0 : 4;
  }
  if (command == L"logoff" || command == L"logoff-cancelled") {
    // What Windows does when the user logs off: every top-level window is
    // asked (WM_QUERYENDSESSION), then told (WM_ENDSESSION), each sent and
    // waited for; the program ends during the second.
    HWND shell = FindWindowW(argv[2], nullptr);
    if (!shell) return 3;
    DWORD_PTR allowed = 0;
    if (!SendMessageTimeoutW(shell, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &allowed))
      return 4;
    std::printf("allowed %d\n", static_cast<int>(allowed));
    std::fflush(stdout);
    // "logoff-cancelled": another program called the end off, so Windows
    // tells every window that the session goes on.
    const bool ends = command == L"logoff";
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(shell, WM_ENDSESSION, ends ? TRUE : FALSE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 20000,
                        &ignored);
    return 0;
  }
  if (command == L"count") {
    std::pair<const wchar_t*, int> wanted{argv[2], 0};
    EnumWindows(count_titled, reinterpret_cast<LPARAM>(&wanted));
    std::printf("%d\n", wanted.second);
    return 0;
  }
  if (command == L"post" && argc > 4) {
    HWND target = FindWindowW(argv[2], nullptr);
    if (!target) target = FindWindowW(nullptr, argv[2]);
    if (!target) return 3;
    auto message = static_cast<UINT>(wcstoul(argv[3], nullptr, 16));
    auto lparam = static_cast<LPARAM>(wcstoull(argv[4], nullptr, 16));
    return PostMessageW(target, message, 0, lparam) ? 0 : 4;
  }
  if (command == L"close-then-send" && argc > 5) {
    HWND window = FindWindowW(nullptr, argv[2]);
    HWND target = FindWindowW(argv[4], nullptr);
    if (!window || !target) return 3;
    // The window's thread is held while both arrive, as a busy one would
    // be: the close is queued first, the message sent MS ms later, and a
    // sent message is delivered before anything posted.
    DWORD pid = 0;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetWindowThreadProcessId(window, &pid));
    if (!thread || SuspendThread(thread) == static_cast<DWORD>(-1)) return 6;
    PostMessageW(window, WM_CLOSE, 0, 0);
    Sleep(static_cast<DWORD>(wcstoul(argv[3], nullptr, 10)));
    struct Send {
      HWND target;
      UINT message;
      DWORD_PTR answer = 0;
      BOOL sent = FALSE;
    } send{target, static_cast<UINT>(wcstoul(argv[5], nullptr, 16))};
    HANDLE sender = CreateThread(
        nullptr, 0,
        [](void* data) -> DWORD {
          auto* s = static_cast<Send*>(data);
          s->sent = SendMessageTimeoutW(s->target, s->message, 0, 0, SMTO_ABORTIFHUNG, 5000, &s->answer) != 0;
          return 0;
        },
        &send, 0, nullptr);
    Sleep(200);  // the sent message reaches the held thread's queue
    ResumeThread(thread);
    WaitForSingleObject(sender, INFINITE);
    CloseHandle(sender);
    CloseHandle(thread);
    if (!send.sent) return 4;
    std::printf("%llu\n", static_cast<unsigned long long>(send.answer));
    return 0;
  }
  if (command == L"taskdialog" || command == L"press") {
    // A task dialog by its title; "press" clicks its button whose text
    // (without the access-key marker) is argv[3].
    HWND dialog = FindWindowW(L"#32770", argv[2]);
    if (!dialog) return 3;
    if (command == L"taskdialog") return 0;
    if (argc < 4) return 2;
    std::pair<const wchar_t*, HWND> wanted{argv[3], nullptr};
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
          auto* w = reinterpret_cast<std::pair<const wchar_t*, HWND>*>(data);
          wchar_t text[256] = L"";
          GetWindowTextW(child, text, 256);
          std::wstring plain;
          for (const wchar_t* c = text; *c; ++c)
            if (*c != L'&') plain += *c;
          if (plain == w->first) w->second = child;
          return w->second ? FALSE : TRUE;
        },
        reinterpret_cast<LPARAM>(&wanted));
    if (!wanted.second) return 5;
    return PostMessageW(wanted.second, BM_CLICK, 0, 0) ? 0 : 4;
  }
  HWND hwnd = FindWindowW(L"CorvanderWindow", argv[2]);
  if (!hwnd) hwnd = FindWindowW(nullptr, argv[2]);
  if (!hwnd) return 3;
  if (command == L"minimize") return ShowWindow(hwnd, SW_MINIMIZE), 0;
  if (command == L"restore") return ShowWindow(hwnd, SW_RESTORE), 0;
  if (command == L"iconic") return IsIconic(hwnd) ? 0 : 1;
  if (command == L"close") return PostMessageW(hwnd, WM_CLOSE, 0, 0) ? 0 : 4;
  if (command == L"closesync") {
    // WM_CLOSE, returning once the window handled it; then how many of
    // its process's top-level windows are still visible.
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(hwnd, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 10000, &result)) return 4;
    std::pair<DWORD, int> visible{pid, 0};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* v = reinterpret_cast<std::pair<DWORD, int>*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          if (owner == v->first && IsWindowVisible(window)) ++v->second;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&visible));
    std::printf("visible %d\n", visible.second);
    return 0;
  }
  if (command == L"setting" && argc > 4) {
    const auto action = static_cast<WPARAM>(wcstoul(argv[3], nullptr, 16));
    const std::wstring area = argv[4];
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(hwnd, WM_SETTINGCHANGE, action,
                               area == L"-" ? 0 : reinterpret_cast<LPARAM>(area.c_str()), SMTO_ABORTIFHUNG, 10000,
                               &result)
               ? 0
               : 4;
  }
  if (command == L"shown") {
    std::printf("%d\n", IsWindowVisible(hwnd) ? 1 : 0);
    return 0;
  }
  if (command == L"window") {
    RECT outer{}, client{};
    GetWindowRect(hwnd, &outer);
    GetClientRect(hwnd, &client);
    std::printf("outer %ld %ld %ld %ld\nclient %ld %ld\n", outer.left, outer.top, outer.right - outer.left,
                outer.bottom - outer.top, client.right, client.bottom);
    return 0;
  }
  if (command == L"dialog") {
    EnumChildWindows(hwnd, print_child, 0);
    return answered ? 0 : 6;
  }
  return 2;
}
