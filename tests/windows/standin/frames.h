#pragma once
// The page's frames, as the runtime keeps them: each frame's messages go
// only to its own subscriptions, a frame's iframes are announced only on
// that frame (ICoreWebView2Frame7), a navigation of the page destroys every
// frame, and nothing may be called on a destroyed frame.

#include "messages.h"

namespace {

constexpr GUID iid_frame_created_args =
    guid(0x4d6e7b5e, 0x9baa, 0x11eb, {0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03});
constexpr GUID iid_frame3 = guid(0xb50d82cc, 0xcc28, 0x481d, {0x96, 0x14, 0xcb, 0x04, 0x88, 0x95, 0xe6, 0xa0});
constexpr GUID iid_frame4 = guid(0x188782dc, 0x92aa, 0x4732, {0xab, 0x3c, 0xfc, 0xc5, 0x9f, 0x6f, 0x68, 0xb9});
constexpr GUID iid_frame5 = guid(0x99d199c4, 0x7305, 0x11ee, {0xb9, 0x62, 0x02, 0x42, 0xac, 0x12, 0x00, 0x02});
constexpr GUID iid_frame6 = guid(0x0de611fd, 0x31e9, 0x5ddc, {0x9d, 0x71, 0x95, 0xed, 0xa2, 0x6e, 0xff, 0x32});

// What the page's scripts depend on, shared by the web view and its frames:
// while the page does not respond, no script runs and completions wait.
struct PageState {
  bool unresponsive = false;
  std::vector<std::pair<wv2::ICoreWebView2ExecuteScriptCompletedHandler*, std::string>> held;  // and the frame
  // What a held script does in the page once it runs.
  std::vector<std::function<void()>> held_effects;
  // A script dialog is open: the page runs nothing until it is answered.
  bool dialog_open = false;
  // The page asks to stay when it is navigated away (a beforeunload
  // handler that asks, and a user activation, as the runtime requires).
  bool asks_to_stay = false;
  // The program's guard was among the document's scripts, and the page
  // was told the goodbye has begun: its question is silenced.
  bool guarded = false;
  bool leave_released = false;
  bool holds_scripts() const { return unresponsive || dialog_open; }

  // A script's completion, posted; with a seed, a little later, as the
  // runtime's may come.
  static void complete(wv2::ICoreWebView2ExecuteScriptCompletedHandler* h, bool failed) {
    auto deliver = [h, failed] {
      h->Invoke(failed ? E_FAIL : S_OK, failed ? nullptr : L"0");
      h->Release();
    };
    if (const unsigned delay = Orders::get().choose("script-completion-delay", 3))
      later(delay * 40, deliver);
    else
      post(deliver);
  }
  // Runs a script's completion, or holds it while the page does not respond.
  void run(wv2::ICoreWebView2ExecuteScriptCompletedHandler* h, const std::string& frame,
           std::function<void()> effect = {}) {
    if (holds_scripts()) {
      if (effect) held_effects.push_back(std::move(effect));
    } else if (effect) {
      effect();
    }
    if (!h) return;
    h->AddRef();
    if (holds_scripts())
      held.emplace_back(h, frame);
    else
      complete(h, false);
  }
  // The page answers again (or the held scripts fail and it stays hung).
  void release_held(bool failed) {
    if (!failed)
      for (auto& effect : std::exchange(held_effects, {})) effect();
    held_effects.clear();
    for (auto& [h, frame] : std::exchange(held, {})) complete(h, failed);
  }
  // Closed: what is held is dropped, never completed.
  void drop_held() {
    held_effects.clear();
    for (auto& [h, frame] : std::exchange(held, {})) h->Release();
  }
};

class Frame final : public Counted<wv2::ICoreWebView2Frame7> {
 public:
  Frame(std::string name, std::string uri, std::shared_ptr<PageState> page)
      : Counted({corvander::win32::wv2::iid_frame, corvander::win32::wv2::iid_frame2, iid_frame3, iid_frame4,
                 iid_frame5, iid_frame6, corvander::win32::wv2::iid_frame7}),
        name_(std::move(name)), uri_(std::move(uri)), page_(std::move(page)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override {
    if (destroyed("get_Name")) return invalid_state;
    return copy_out(name_, out);
  }
  STUB(add_NameChanged)
  STUB(remove_NameChanged)
  STUB(AddHostObjectToScriptWithOrigins)
  STUB(RemoveHostObjectFromScript)
  HRESULT STDMETHODCALLTYPE add_Destroyed(wv2::ICoreWebView2FrameDestroyedEventHandler* h, wv2::EventToken* t) override {
    if (destroyed("add_Destroyed")) return invalid_state;
    HRESULT hr = held_.keep(h, t);
    if (SUCCEEDED(hr)) destroyed_handlers_.push_back(h);
    return hr;
  }
  STUB(remove_Destroyed)
  STUB(IsDestroyed)
  STUB(add_NavigationStarting)
  STUB(remove_NavigationStarting)
  STUB(add_ContentLoading)
  STUB(remove_ContentLoading)
  STUB(add_NavigationCompleted)
  STUB(remove_NavigationCompleted)
  STUB(add_DOMContentLoaded)
  STUB(remove_DOMContentLoaded)
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, wv2::ICoreWebView2ExecuteScriptCompletedHandler* h) override {
    if (destroyed("ExecuteScript")) return invalid_state;
    const std::string text = narrow(script);
    log({{"event", "execute-script"}, {"frame", name_}, {"script", text}, {"held", page_->holds_scripts()}});
    std::function<void()> effect;
    // The flag, not the frame, outlives a held script that is dropped.
    if (text.find("__corvanderLeave") != std::string::npos) effect = [released = leave_released_] { *released = true; };
    page_->run(h, name_, std::move(effect));
    return S_OK;
  }
  STUB(PostWebMessageAsJson)
  STUB(PostWebMessageAsString)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv2::ICoreWebView2FrameWebMessageReceivedEventHandler* h,
                                                   wv2::EventToken* t) override {
    if (destroyed("add_WebMessageReceived")) return invalid_state;
    HRESULT hr = held_.keep(h, t);
    if (SUCCEEDED(hr)) message_.push_back(h);
    return hr;
  }
  STUB(remove_WebMessageReceived)
  STUB(add_PermissionRequested)
  STUB(remove_PermissionRequested)
  STUB(PostSharedBufferToScript)
  STUB(get_FrameId)
  STUB(add_ScreenCaptureStarting)
  STUB(remove_ScreenCaptureStarting)
  HRESULT STDMETHODCALLTYPE add_FrameCreated(wv2::ICoreWebView2FrameChildFrameCreatedEventHandler* h,
                                             wv2::EventToken* t) override {
    if (destroyed("add_FrameCreated")) return invalid_state;
    HRESULT hr = held_.keep(h, t);
    if (SUCCEEDED(hr)) child_created_.push_back(h);
    return hr;
  }
  STUB(remove_FrameCreated)

  const std::string& name() const { return name_; }
  const std::string& uri() const { return uri_; }
  bool is_destroyed() const { return destroyed_; }
  bool message_handlers_empty() const { return message_.empty(); }
  // The message handlers as they are now (a message in flight reaches the
  // ones it was sent to, even if the frame goes before it is delivered).
  std::vector<wv2::ICoreWebView2FrameWebMessageReceivedEventHandler*> message_handlers() {
    for (auto* h : message_) h->AddRef();
    return message_;
  }
  // A child frame of this one, announced on it alone.
  void announce_child(Frame* child);
  // Gone (a navigation of the page, or the web view closed): Destroyed is
  // raised, when `raise`, and every handler let go.
  void destroy(bool raise) {
    if (destroyed_) return;
    destroyed_ = true;
    if (raise) {
      auto* args = new EmptyArgs();
      for (auto* h : destroyed_handlers_) h->Invoke(this, args);
      args->Release();
    }
    message_.clear();
    destroyed_handlers_.clear();
    child_created_.clear();
    held_.release_all();
  }

 private:
  bool destroyed(const char* method) {
    if (destroyed_) log({{"event", "after-destroyed"}, {"frame", name_}, {"method", method}});
    return destroyed_;
  }
  std::string name_, uri_;

 public:
  // The frame's document asks to stay (its own user activation), and
  // whether the goodbye's release ran in it.
  bool asks_to_stay = false;
  bool leave_released() const { return *leave_released_; }

 private:
  std::shared_ptr<bool> leave_released_ = std::make_shared<bool>(false);
  std::shared_ptr<PageState> page_;
  bool destroyed_ = false;
  std::vector<wv2::ICoreWebView2FrameWebMessageReceivedEventHandler*> message_;
  std::vector<wv2::ICoreWebView2FrameDestroyedEventHandler*> destroyed_handlers_;
  std::vector<wv2::ICoreWebView2FrameChildFrameCreatedEventHandler*> child_created_;
  HeldHandlers held_;
};

class FrameCreatedArgs final : public Counted<wv2::ICoreWebView2FrameCreatedEventArgs> {
 public:
  explicit FrameCreatedArgs(Frame* frame) : Counted({iid_frame_created_args}), frame_(frame) { frame_->AddRef(); }
  ~FrameCreatedArgs() override { frame_->Release(); }
  HRESULT STDMETHODCALLTYPE get_Frame(wv2::ICoreWebView2Frame** out) override {
    if (!out) return E_POINTER;
    frame_->AddRef();
    *out = frame_;
    return S_OK;
  }

 private:
  Frame* frame_;
};

void Frame::announce_child(Frame* child) {
  auto* args = new FrameCreatedArgs(child);
  for (auto* h : child_created_) h->Invoke(this, args);
  args->Release();
}

}  // namespace
