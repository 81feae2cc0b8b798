/*
 * Provides the COM objects that carry data between the simulated browser and the program's
 * handlers. Web view settings report what the program writes to the log, while the argument
 * objects expose values fixed at construction and record the program's answers in public fields
 * such as cancel, handled and response. A web request flows through RequestedArgs: the program
 * reads the Request and its headers, then sets a Response, at once or after taking a Deferral,
 * whose state is shared so that it outlives the arguments. Objects handed out through out-pointers
 * carry a reference that the caller must release.
 */
#pragma once
// Settings, requests, responses and the event arguments the runtime hands out.

#include "support.h"

namespace {

class Settings final : public Counted<wv2::ICoreWebView2Settings9> {
 public:
  // The ids listed here are the interface versions this object offers, so a newer settings version
  // has to be added to the list as well as to the base class.
  Settings()
      : Counted({iid_settings, corvander::win32::wv2::iid_settings2, corvander::win32::wv2::iid_settings3,
                 corvander::win32::wv2::iid_settings4, corvander::win32::wv2::iid_settings5,
                 corvander::win32::wv2::iid_settings6, iid_settings7, iid_settings8,
                 corvander::win32::wv2::iid_settings9}) {}
  STUB(get_IsScriptEnabled)
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return log_setting("IsScriptEnabled", v != 0), S_OK; }
  STUB(get_IsWebMessageEnabled)
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return log_setting("IsWebMessageEnabled", v != 0), S_OK; }
  STUB(get_AreDefaultScriptDialogsEnabled)
  STUB(put_AreDefaultScriptDialogsEnabled)
  STUB(get_IsStatusBarEnabled)
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return log_setting("IsStatusBarEnabled", v != 0), S_OK; }
  STUB(get_AreDevToolsEnabled)
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return log_setting("AreDevToolsEnabled", v != 0), S_OK; }
  STUB(get_AreDefaultContextMenusEnabled)
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return log_setting("AreDefaultContextMenusEnabled", v != 0), S_OK;
  }
  STUB(get_AreHostObjectsAllowed)
  STUB(put_AreHostObjectsAllowed)
  STUB(get_IsZoomControlEnabled)
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return log_setting("IsZoomControlEnabled", v != 0), S_OK; }
  STUB(get_UserAgent)
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR v) override { return log_setting("UserAgent", narrow(v)), S_OK; }
  STUB(get_AreBrowserAcceleratorKeysEnabled)
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
    return log_setting("AreBrowserAcceleratorKeysEnabled", v != 0), S_OK;
  }
  STUB(get_IsPasswordAutosaveEnabled)
  STUB(put_IsPasswordAutosaveEnabled)
  STUB(get_IsGeneralAutofillEnabled)
  HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL v) override {
    return log_setting("IsGeneralAutofillEnabled", v != 0), S_OK;
  }
  STUB(get_IsPinchZoomEnabled)
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL v) override { return log_setting("IsPinchZoomEnabled", v != 0), S_OK; }
  STUB(get_IsSwipeNavigationEnabled)
  HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL v) override {
    return log_setting("IsSwipeNavigationEnabled", v != 0), S_OK;
  }
  STUB(get_HiddenPdfToolbarItems)
  STUB(put_HiddenPdfToolbarItems)
  STUB(get_IsReputationCheckingRequired)
  STUB(put_IsReputationCheckingRequired)
  STUB(get_IsNonClientRegionSupportEnabled)
  HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL v) override {
    return log_setting("IsNonClientRegionSupportEnabled", v != 0), S_OK;
  }
};

class Response final : public Counted<wv2::ICoreWebView2WebResourceResponse> {
 public:
  // Copies the whole body out of the stream up front and keeps no reference to the stream, so the
  // caller may release it afterwards. A null content gives an empty body.
  Response(IStream* content, int status_code, std::string reason_phrase, std::string header_lines)
      : Counted({}), status(status_code), reason(std::move(reason_phrase)), headers(std::move(header_lines)) {
    if (content) {
      STATSTG info{};
      LARGE_INTEGER zero{};
      // The program may have left the position at the end after writing, so reading starts from
      // the beginning whatever the position was.
      content->Seek(zero, STREAM_SEEK_SET, nullptr);
      char buffer[4096];
      // Tells the end of the data apart from success: a stream may report success with zero bytes
      // read, and without the read > 0 test the loop would not end. A 5000-byte body typically
      // arrives as 4096, then 904, then 0 bytes.
      ULONG read = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) body.append(buffer, read);
      (void)info;
    }
  }
  int status;
  std::string reason, headers, body;
};

// Walks its own copy of the headers, so it stays valid after the Headers object that made it is
// released.
class HeaderIterator final : public Counted<wv2::ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit HeaderIterator(std::vector<std::pair<std::string, std::string>> headers)
      : Counted({}), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    // Past the last header, or with no headers at all, this fails and leaves both out-pointers
    // untouched.
    if (at_ >= headers_.size()) return E_FAIL;
    copy_out(headers_[at_].first, name);
    return copy_out(headers_[at_].second, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    return has ? (*has = at_ < headers_.size(), S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) override {
    // Advances even when has is null; only the answer is then refused with E_POINTER. With two
    // headers, the first call moves to index 1 and reports TRUE, the second moves to 2 and reports
    // FALSE.
    ++at_;
    return get_HasCurrentHeader(has);
  }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
  std::size_t at_ = 0;
};

class Headers final : public Counted<wv2::ICoreWebView2HttpRequestHeaders> {
 public:
  explicit Headers(std::vector<std::pair<std::string, std::string>> headers) : Counted({}), headers_(std::move(headers)) {}
  STUB(GetHeader)
  STUB(GetHeaders)
  STUB(Contains)
  STUB(SetHeader)
  STUB(RemoveHeader)
  HRESULT STDMETHODCALLTYPE GetIterator(wv2::ICoreWebView2HttpHeadersCollectionIterator** out) override {
    // Each call creates a separate iterator positioned at the first header, so two walks do not
    // disturb each other.
    if (!out) return E_POINTER;
    *out = new HeaderIterator(headers_);
    return S_OK;
  }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
};

class Request final : public Counted<wv2::ICoreWebView2WebResourceRequest> {
 public:
  Request(std::string uri, std::string method, std::vector<std::pair<std::string, std::string>> headers)
      : Counted({}), uri_(std::move(uri)), method_(std::move(method)), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_out(uri_, out); }
  STUB(put_Uri)
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return copy_out(method_, out); }
  STUB(put_Method)
  STUB(get_Content)
  STUB(put_Content)
  HRESULT STDMETHODCALLTYPE get_Headers(wv2::ICoreWebView2HttpRequestHeaders** out) override {
    // Builds a new Headers copy per call, so the pointers from two calls differ though their
    // contents match.
    if (!out) return E_POINTER;
    *out = new Headers(headers_);
    return S_OK;
  }

 private:
  std::string uri_, method_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// ICoreWebView2Deferral, as published: a request handled later is answered
// at Complete(); one taken and never completed stays unanswered.
struct DeferralInterface : IUnknown {
  // Must stay the first method after those of IUnknown, because callers reach it by its position
  // in the vtable.
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};
// GetDeferral hands out a plain IUnknown, so a caller that queries for the deferral interface
// needs this id.
constexpr GUID iid_deferral = guid(0xc10e7f7b, 0xb585, 0x46f0, {0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0});

// Held through a shared_ptr by both the arguments and the deferral, so either may be released
// first. Taken without completed means the request is still waiting for its answer.
struct DeferralState {
  bool taken = false;
  bool completed = false;
};

class Deferral final : public Counted<DeferralInterface> {
 public:
  explicit Deferral(std::shared_ptr<DeferralState> state) : Counted({iid_deferral}), state_(std::move(state)) {
    // Constructing the object is what marks the request as deferred; releasing it without
    // Complete() leaves completed false.
    state_->taken = true;
  }
  HRESULT STDMETHODCALLTYPE Complete() override {
    // Completion belongs to the request, not to one deferral object: once it is set, a further
    // Complete() fails, even through another deferral from the same arguments.
    if (state_->completed) return invalid_state;
    state_->completed = true;
    return S_OK;
  }

 private:
  std::shared_ptr<DeferralState> state_;
};

class RequestedArgs final : public Counted<wv2::ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // Takes over the caller's reference to the request instead of adding one; the destructor
  // releases it, so the caller must not.
  explicit RequestedArgs(Request* request) : Counted({}), request_(request) {}
  ~RequestedArgs() override {
    request_->Release();
    if (response) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(wv2::ICoreWebView2WebResourceRequest** out) override {
    if (!out) return E_POINTER;
    request_->AddRef();
    *out = request_;
    return S_OK;
  }
  STUB(get_Response)
  HRESULT STDMETHODCALLTYPE put_Response(wv2::ICoreWebView2WebResourceResponse* r) override {
    if (!r) return E_POINTER;
    // The new response is referenced before the old one is released, so setting the same response
    // twice cannot destroy it in between.
    r->AddRef();
    if (response) response->Release();
    // The downcast holds only for objects of this file's Response class, which is what the
    // environment's CreateWebResourceResponse creates.
    response = static_cast<Response*>(r);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = new Deferral(deferral);
    return S_OK;
  }
  // Null until the program answers. The reference belongs to these arguments, so code that needs
  // the response after they are released must add its own.
  Response* response = nullptr;
  std::shared_ptr<DeferralState> deferral = std::make_shared<DeferralState>();

 private:
  Request* request_;
};

class MessageArgs final : public Counted<wv2::ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string text) : Counted({}), source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return copy_out(source_, out); }
  STUB(get_WebMessageAsJson)
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override { return copy_out(text_, out); }

 private:
  std::string source_, text_;
};

class NavigationArgs final : public Counted<wv2::ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::string uri) : Counted({}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_out(uri_, out); }
  STUB(get_IsUserInitiated)
  STUB(get_IsRedirected)
  STUB(get_RequestHeaders)
  STUB(get_Cancel)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override { return cancel = c != 0, S_OK; }
  bool cancel = false;

 private:
  std::string uri_;
};

class ProcessFailedArgs final : public Counted<wv2::ICoreWebView2ProcessFailedEventArgs> {
 public:
  // The kind is passed on as a raw integer, without a range check.
  explicit ProcessFailedArgs(int kind) : Counted({}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* out) override { return out ? (*out = kind_, S_OK) : E_POINTER; }

 private:
  int kind_;
};

// Used for events that carry no data, such as a frame's Destroyed, where handlers still receive a
// non-null argument object.
class EmptyArgs final : public Counted<IUnknown> {
 public:
  EmptyArgs() : Counted({}) {}
};

// The top-level window that holds a child, as the log reports it.
json window_facts(HWND child) {
  // The child may be nested several levels deep; GA_ROOT climbs the parent chain to the top-level
  // window, whose rectangle is in screen coordinates.
  HWND top = GetAncestor(child, GA_ROOT);
  RECT r{};
  GetWindowRect(top, &r);
  // Each style is 32 bits, printed as eight zero-padded hex digits plus the terminator, so 9 of
  // the 16 bytes are used.
  char style[16], exstyle[16];
  std::snprintf(style, sizeof style, "%08lx", static_cast<unsigned long>(GetWindowLongPtrW(top, GWL_STYLE)));
  std::snprintf(exstyle, sizeof exstyle, "%08lx", static_cast<unsigned long>(GetWindowLongPtrW(top, GWL_EXSTYLE)));
  return {{"event", "window"}, {"rect", {r.left, r.top, r.right, r.bottom}}, {"style", style}, {"exstyle", exstyle}};
}

class NewWindowArgs final : public Counted<wv2::ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri) : Counted({}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_out(uri_, out); }
  STUB(put_NewWindow)
  STUB(get_NewWindow)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override { return handled = h != 0, S_OK; }
  // Stays false unless a handler calls put_Handled with a nonzero value; whoever raised the event
  // reads it from here.
  bool handled = false;

 private:
  std::string uri_;
};

}  // namespace
