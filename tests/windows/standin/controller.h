#pragma once
// The controller and its creation options.

#include "scenario.h"

namespace {

void controller_closed(Environment* environment);

class Controller final : public Counted<wv2::ICoreWebView2Controller4> {
 public:
  // "controller4": false, as an older runtime would.
  Controller(HWND parent, Environment* environment)
      : Counted(config().value("controller4", true)
                    ? std::initializer_list<GUID>{iid_controller, corvander::win32::wv2::iid_controller2,
                                                  iid_controller3, corvander::win32::wv2::iid_controller4}
                    : std::initializer_list<GUID>{iid_controller, corvander::win32::wv2::iid_controller2,
                                                  iid_controller3}),
        webview_(new WebView(environment)), environment_(environment) {
    webview_->parent_ = GetAncestor(parent, GA_ROOT);  // the top-level window outlives the host
    webview_->host_ = parent;
    webview_->runtime_windows_.push_back(RuntimeDropTarget::make_window(parent));
  }
  ~Controller() override {
    close_now();  // released without Close(): closed all the same
    webview_->Release();
  }
  // Closed: by the program's Close(), or by the runtime itself when its
  // browser process exits. The web view goes with it.
  void close_now(bool tell_environment = true) {
    if (closed_) return;
    closed_ = true;
    held_.release_all();
    webview_->close();
    if (tell_environment) controller_closed(environment_);
  }
  bool is_closed() const { return closed_; }
  WebView* web_view() const { return webview_; }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override { return v ? (*v = visible_, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    if (closed("put_IsVisible")) return invalid_state;
    visible_ = v;
    log({{"event", "visible"}, {"value", v != 0}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override { return r ? (*r = RECT{}, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    if (closed("put_Bounds")) return invalid_state;
    log({{"event", "bounds"}, {"rect", {r.left, r.top, r.right, r.bottom}}});
    return S_OK;
  }
  STUB(get_ZoomFactor)
  STUB(put_ZoomFactor)
  STUB(add_ZoomFactorChanged)
  STUB(remove_ZoomFactorChanged)
  STUB(SetBoundsAndZoomFactor)
  HRESULT STDMETHODCALLTYPE MoveFocus(int reason) override {
    if (closed("MoveFocus")) return invalid_state;
    log({{"event", "move-focus"}, {"reason", reason}});
    return S_OK;
  }
  STUB(add_MoveFocusRequested)
  STUB(remove_MoveFocusRequested)
  HRESULT STDMETHODCALLTYPE add_GotFocus(wv2::ICoreWebView2FocusChangedEventHandler* h, wv2::EventToken* t) override {
    if (closed("add_GotFocus")) return invalid_state;
    return held_.keep(h, t);
  }
  STUB(remove_GotFocus)
  HRESULT STDMETHODCALLTYPE add_LostFocus(wv2::ICoreWebView2FocusChangedEventHandler* h, wv2::EventToken* t) override {
    if (closed("add_LostFocus")) return invalid_state;
    return held_.keep(h, t);
  }
  STUB(remove_LostFocus)
  STUB(add_AcceleratorKeyPressed)
  STUB(remove_AcceleratorKeyPressed)
  STUB(get_ParentWindow)
  STUB(put_ParentWindow)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    return closed("NotifyParentWindowPositionChanged") ? invalid_state : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    if (closed("Close")) return invalid_state;
    close_now();
    log({{"event", "controller-close"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::ICoreWebView2** out) override {
    if (!out) return E_POINTER;
    if (closed("get_CoreWebView2")) return invalid_state;
    webview_->AddRef();
    *out = webview_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(wv2::Color* c) override {
    return c ? (*c = wv2::Color{255, 255, 255, 255}, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(wv2::Color c) override {
    if (closed("put_DefaultBackgroundColor")) return invalid_state;
    log({{"event", "background"}, {"argb", {c.A, c.R, c.G, c.B}}});
    return S_OK;
  }
  STUB(get_RasterizationScale)
  STUB(put_RasterizationScale)
  STUB(get_ShouldDetectMonitorScaleChanges)
  STUB(put_ShouldDetectMonitorScaleChanges)
  STUB(add_RasterizationScaleChanged)
  STUB(remove_RasterizationScaleChanged)
  STUB(get_BoundsMode)
  STUB(put_BoundsMode)
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* v) override { return v ? (*v = TRUE, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL v) override {
    if (closed("put_AllowExternalDrop")) return invalid_state;
    return log_setting("AllowExternalDrop", v != 0), S_OK;
  }

 private:
  // After Close(), as documented: every method fails with ERROR_INVALID_STATE.
  bool closed(const char* method) {
    if (closed_) log({{"event", "after-close"}, {"method", method}});
    return closed_;
  }
  HeldHandlers held_;
  WebView* webview_;
  Environment* environment_;
  bool closed_ = false;
  BOOL visible_ = TRUE;
};

// Published IIDs of ICoreWebView2Environment and ICoreWebView2Environment10.
constexpr GUID iid_environment = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
constexpr GUID iid_environment10 = corvander::win32::wv2::iid_environment10;

constexpr GUID iid_controller_options = guid(0x12aae616, 0x8ccb, 0x44ec, {0xbc, 0xb3, 0xeb, 0x18, 0x31, 0x88, 0x16, 0x35});
constexpr GUID iid_controller_options2 = guid(0x06c991d8, 0x9e7e, 0x11ed, {0xa8, 0xfc, 0x02, 0x42, 0xac, 0x12, 0x00, 0x02});

class ControllerOptions final : public Counted<wv2::ICoreWebView2ControllerOptions3> {
 public:
  ControllerOptions()
      : Counted({iid_controller_options, iid_controller_options2, corvander::win32::wv2::iid_controller_options3}) {}
  STUB(get_ProfileName)
  STUB(put_ProfileName)
  STUB(get_IsInPrivateModeEnabled)
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL v) override { return values["in_private"] = v != 0, S_OK; }
  STUB(get_ScriptLocale)
  STUB(put_ScriptLocale)
  STUB(get_DefaultBackgroundColor)
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(wv2::Color c) override {
    return values["background"] = {c.A, c.R, c.G, c.B}, S_OK;
  }
  json values = json::object();
};

}  // namespace
