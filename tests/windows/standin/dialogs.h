#pragma once
// Script dialogs as the runtime shows them with its default dialogs on (the
// program never turns them off): a top-level window of the runtime's, owned
// by the program's top-level window, that holds the page until it is
// answered. A hidden owner does not hide it. The DevTools protocol's Page
// domain reports each one that opens while the domain is enabled, and
// Page.handleJavaScriptDialog answers it.

#include "messages.h"

namespace {

constexpr GUID iid_devtools_receiver = guid(0xb32ca51a, 0x8371, 0x45e9, {0x93, 0x17, 0xaf, 0x02, 0x1d, 0x08, 0x03, 0x67});
constexpr GUID iid_devtools_args = guid(0x653c2959, 0xbb3a, 0x4377, {0x86, 0x32, 0xb5, 0x8a, 0xda, 0x4e, 0x66, 0xc4});

class DevToolsEventArgs final : public Counted<wv2::ICoreWebView2DevToolsProtocolEventReceivedEventArgs> {
 public:
  explicit DevToolsEventArgs(std::string parameters) : Counted({iid_devtools_args}), parameters_(std::move(parameters)) {}
  HRESULT STDMETHODCALLTYPE get_ParameterObjectAsJson(LPWSTR* out) override {
    if (!out) return E_POINTER;
    return copy_out(parameters_, out);
  }

 private:
  std::string parameters_;
};

// One event's receiver; its handlers are held until the web view closes.
class DevToolsReceiver final : public Counted<wv2::ICoreWebView2DevToolsProtocolEventReceiver> {
 public:
  explicit DevToolsReceiver(std::string event) : Counted({iid_devtools_receiver}), event_(std::move(event)) {}
  ~DevToolsReceiver() override { drop(); }
  HRESULT STDMETHODCALLTYPE add_DevToolsProtocolEventReceived(
      wv2::ICoreWebView2DevToolsProtocolEventReceivedEventHandler* handler, wv2::EventToken* token) override {
    if (!handler || !token) return E_POINTER;
    handler->AddRef();
    handlers_.push_back(handler);
    token->value = static_cast<std::int64_t>(handlers_.size());
    return S_OK;
  }
  STUB(remove_DevToolsProtocolEventReceived)
  const std::string& event() const { return event_; }
  void raise(wv2::ICoreWebView2* sender, const std::string& parameters) {
    auto* args = new DevToolsEventArgs(parameters);
    for (auto* handler : std::vector(handlers_)) handler->Invoke(sender, args);
    args->Release();
  }
  void drop() {
    for (auto* handler : std::exchange(handlers_, {})) handler->Release();
  }

 private:
  std::string event_;
  std::vector<wv2::ICoreWebView2DevToolsProtocolEventReceivedEventHandler*> handlers_;
};

LRESULT CALLBACK dialog_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SHOWWINDOW && !wparam) log({{"event", "dialog-hidden"}});
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The dialog's window, shown at once over `owner`.
HWND show_dialog_window(HWND owner) {
  static const bool registered = [] {
    WNDCLASSW cls{};
    cls.lpfnWndProc = dialog_window_proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"StandInScriptDialog";
    return RegisterClassW(&cls) != 0;
  }();
  (void)registered;
  return CreateWindowExW(0, L"StandInScriptDialog", L"", WS_POPUP | WS_CAPTION | WS_VISIBLE, 40, 40, 320, 140, owner,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
}

}  // namespace
