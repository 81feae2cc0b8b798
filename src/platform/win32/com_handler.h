#pragma once
// COM objects of our own: the IUnknown part, and handlers that forward one
// two-argument Invoke to a C++ callable. No exception ever crosses the COM
// boundary: it becomes E_FAIL.

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#include "handles.h"

namespace corvander::win32 {

// IUnknown for an object of ours that implements one interface.
template <typename Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const GUID* iid) : iid_(iid) {}
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || (iid_ && IsEqualGUID(riid, *iid_))) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
  const GUID* iid_;
};

template <typename Interface, typename A, typename B>
class Handler final : public ComObject<Interface> {
 public:
  Handler(std::function<HRESULT(A, B)> fn, const GUID* iid) : ComObject<Interface>(iid), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override {
    try {
      return fn_(a, b);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  std::function<HRESULT(A, B)> fn_;
};

template <typename Interface, typename A, typename B, typename F>
ComPtr<Interface> make_handler(F&& fn, const GUID* iid = nullptr) {
  ComPtr<Interface> out;
  *out.put() = new Handler<Interface, A, B>(std::forward<F>(fn), iid);
  return out;
}

}  // namespace corvander::win32
