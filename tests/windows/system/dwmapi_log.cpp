// Test-only, never shipped: a dwmapi.dll for the Wine prefix's system32
// that records what the program asks of the desktop window manager. Wine's
// own takes every attribute silently, so a test could never see a caption
// call. Each DwmSetWindowAttribute appends one JSON line to the file named
// by CORVANDER_DWM_LOG (nothing is written without it):
//   {"attribute": 20, "value": 1, "visible": false}
#include <windows.h>

#include <cstdio>

extern "C" __declspec(dllexport) HRESULT WINAPI DwmSetWindowAttribute(HWND hwnd, DWORD attribute, LPCVOID data,
                                                                      DWORD size) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"CORVANDER_DWM_LOG", path, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    long value = -1;
    if (data && size == sizeof(DWORD)) value = static_cast<long>(*static_cast<const DWORD*>(data));
    if (FILE* log = _wfopen(path, L"a")) {
      std::fprintf(log, "{\"attribute\": %lu, \"value\": %ld, \"visible\": %s}\n", attribute, value,
                   IsWindowVisible(hwnd) ? "true" : "false");
      std::fclose(log);
    }
  }
  return IsWindow(hwnd) ? S_OK : E_HANDLE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DwmGetWindowAttribute(HWND hwnd, DWORD, PVOID, DWORD) {
  return IsWindow(hwnd) ? E_NOTIMPL : E_HANDLE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DwmIsCompositionEnabled(BOOL* enabled) {
  if (!enabled) return E_INVALIDARG;
  *enabled = TRUE;
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DwmFlush() { return S_OK; }
