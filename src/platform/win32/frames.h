#pragma once
// The bridge in iframes: WebView2 gives an iframe's messages only to a
// subscription on that frame (ICoreWebView2_4 FrameCreated, then
// ICoreWebView2Frame2 WebMessageReceived), so each frame is subscribed as
// it is made, and its answers run in that frame. A frame's own iframes are
// announced only on that frame (ICoreWebView2Frame7 FrameCreated); on a
// runtime without it, iframes inside iframes have no bridge.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "handles.h"
#include "webview2.h"

namespace corvander::win32 {

class FrameSubscriptions {
 public:
  // A message from a frame (its source is the frame's own document); the
  // answer is the scripts to run in that frame.
  using OnMessage = std::function<std::vector<std::string>(wv2::ICoreWebView2WebMessageReceivedEventArgs* args)>;

  FrameSubscriptions() = default;
  FrameSubscriptions(const FrameSubscriptions&) = delete;
  FrameSubscriptions& operator=(const FrameSubscriptions&) = delete;
  ~FrameSubscriptions() { clear(); }

  // Subscribes to the web view's new frames; false where the runtime is
  // too old to have frames of its own (iframes then stay without the bridge).
  bool attach(wv2::ICoreWebView2* webview, OnMessage on_message);
  // Runs `script` in every frame that lives; `completed` hears each one's
  // completion (or failure). Returns how many were sent.
  std::size_t run_in_each(const std::wstring& script,
                          const ComPtr<wv2::ICoreWebView2ExecuteScriptCompletedHandler>& completed);
  // The page or the web view goes: every frame is let go, and nothing a
  // handler of theirs still gets reaches a frame or this object.
  void clear();

 private:
  struct Frame;
  struct State;
  // A frame made, in the page or in another frame: subscribed, while this object lives.
  static HRESULT on_frame_created(const std::weak_ptr<State>& weak, wv2::ICoreWebView2FrameCreatedEventArgs* args);
  static void subscribe(const std::shared_ptr<State>& owner, ComPtr<wv2::ICoreWebView2Frame2> frame);

  std::shared_ptr<State> state_;
};

}  // namespace corvander::win32
