/*
 * Converts text between UTF-8 and UTF-16, copies it into COM task memory, and turns error codes
 * into readable messages. hresult_error builds on win32_error, which narrows the system's UTF-16
 * text. The functions share no state of their own.
 */
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <cwchar>

#include "handles.h"

namespace corvander::win32 {

std::wstring widen(std::string_view utf8) {
  // The API rejects a zero length, so empty input is answered here.
  if (utf8.empty()) return {};
  // This call only measures: the two bytes of "é" give n = 1, with no terminator counted.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// On success the caller owns the copy and releases it with CoTaskMemFree.
HRESULT co_task_copy(std::wstring_view text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!*out) return E_OUTOFMEMORY;
  std::wmemcpy(*out, text.data(), text.size());
  (*out)[text.size()] = L'\0';
  return S_OK;
}

std::string win32_error(std::string_view call, DWORD code) {
  wchar_t* message = nullptr;
  // Inserts are ignored because no arguments are passed for placeholders such as %1.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
  std::string text = length ? narrow(std::wstring_view(message, length)) : "error " + std::to_string(code);
  // Still null if formatting failed, which LocalFree accepts.
  LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return "Win32: " + std::string(call) + " failed: " + text;
}

std::string hresult_error(std::string_view call, HRESULT hr) {
  char code[16];
  // Ten characters plus the terminator, as in 0x80004005, fit the buffer.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = win32_error(call, static_cast<DWORD>(hr));
  return text + " (" + code + ")";
}

}  // namespace corvander::win32
