#pragma once
// Owners for COM pointers and Win32 handles.

#include <windows.h>
#include <objbase.h>

#include <string>
#include <string_view>
#include <utility>

namespace corvander::win32 {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Adds a reference to a pointer we were lent.
  static ComPtr borrow(T* ptr) {
    ComPtr p;
    p.ptr_ = ptr;
    if (ptr) ptr->AddRef();
    return p;
  }

  void reset() {
    if (ptr_) std::exchange(ptr_, nullptr)->Release();
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // For out-parameters that hand over a reference.
  T** put() {
    reset();
    return &ptr_;
  }

  template <typename U>
  ComPtr<U> query(const GUID& iid) const {
    ComPtr<U> out;
    if (ptr_) ptr_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* ptr_ = nullptr;
};

// One owner type per kind of handle, each with its release call.
template <typename H, auto release>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(H handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, H{})) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() {
    if (handle_) release(handle_);
  }
  H get() const { return handle_; }
  H release_ownership() { return std::exchange(handle_, H{}); }
  explicit operator bool() const { return handle_ != H{}; }

 private:
  H handle_{};
};

using IconHandle = UniqueHandle<HICON, DestroyIcon>;
using BitmapHandle = UniqueHandle<HBITMAP, DeleteObject>;
using DcHandle = UniqueHandle<HDC, DeleteDC>;
using KeyHandle = UniqueHandle<HKEY, RegCloseKey>;
using BrushHandle = UniqueHandle<HBRUSH, DeleteObject>;
using KernelHandle = UniqueHandle<HANDLE, CloseHandle>;

// A string the runtime allocated with CoTaskMemAlloc.
class CoTaskString {
 public:
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { CoTaskMemFree(text_); }
  LPWSTR* put() {
    CoTaskMemFree(std::exchange(text_, nullptr));
    return &text_;
  }
  std::wstring_view view() const { return text_ ? std::wstring_view(text_) : std::wstring_view(); }

 private:
  LPWSTR text_ = nullptr;
};

// A function of a system library looked up at run time, for calls that
// older systems (or Wine) may lack; null when the module or the export is
// missing. The library comes from System32 only, never from beside the
// executable (a Downloads folder, say).
template <typename F>
F find_function(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (!handle) handle = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return handle ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(handle, name))) : nullptr;
}

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// Hands out a copy of `text` allocated with CoTaskMemAlloc, as COM string
// getters do (the caller frees it with CoTaskMemFree).
HRESULT co_task_copy(std::wstring_view text, LPWSTR* out);

// "Win32: <call> failed: <the system's message>".
std::string win32_error(std::string_view call, DWORD code = GetLastError());
std::string hresult_error(std::string_view call, HRESULT hr);

}  // namespace corvander::win32
