#pragma once
// The runtime's own drop targets on the windows it makes.

#include "support.h"

namespace {

// The runtime's own drop target on each window it makes. OLE holds it while
// it is registered; revoking it lets it go. Not counted with the runtime's
// objects: a target still registered on a window at exit is OLE's to drop.
class RuntimeDropTarget final : public IDropTarget {
 public:
  static inline int held = 0;  // runtime targets still registered somewhere

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDropTarget)) {
      *out = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --references_;
    if (left == 0) {
      if (registered_) --held;
      delete this;
    }
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override { return accept(effect); }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override { return accept(effect); }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override { return accept(effect); }

  // A child window of the host, as the runtime makes them, with this target.
  static HWND make_window(HWND host) {
    static const ATOM cls = [] {
      WNDCLASSW c{};
      c.lpfnWndProc = DefWindowProcW;
      c.hInstance = GetModuleHandleW(nullptr);
      c.lpszClassName = L"StandInRuntimeWindow";
      return RegisterClassW(&c);
    }();
    HWND window = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(cls)), L"", WS_CHILD, 0, 0, 0,
                                  0, host, nullptr, GetModuleHandleW(nullptr), nullptr);
    auto* target = new RuntimeDropTarget();
    if (window && SUCCEEDED(RegisterDragDrop(window, target))) {
      target->registered_ = true;
      ++held;
    }
    target->Release();  // OLE keeps its own reference while registered
    return window;
  }

  // How many of the windows have some drop target registered.
  static int windows_with_a_target(const std::vector<HWND>& windows) {
    int count = 0;
    for (HWND window : windows) {
      auto* probe = new RuntimeDropTarget();
      const HRESULT hr = RegisterDragDrop(window, probe);
      if (hr == DRAGDROP_E_ALREADYREGISTERED) ++count;
      if (SUCCEEDED(hr)) RevokeDragDrop(window);
      probe->Release();
    }
    return count;
  }

 private:
  static HRESULT accept(DWORD* effect) {
    if (effect) *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  std::atomic<long> references_{1};
  bool registered_ = false;
};

}  // namespace
