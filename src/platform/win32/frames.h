#pragma once
// The bridge in iframes: WebView2 gives an iframe's messages only to a
// subscription on that frame (ICoreWebView2_4 FrameCreated, then
// ICoreWebView2Frame2 WebMessageReceived), so each frame is subscribed as
// it is made, and its answers run in that frame.

#include <windows.h>

#include <functional>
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

  // Subscribes to the web view's new frames; false where the runtime is
  // too old to have frames of its own (iframes then stay without the bridge).
  bool attach(wv2::ICoreWebView2* webview, OnMessage on_message);

 private:
  void subscribe(ComPtr<wv2::ICoreWebView2Frame2> frame);

  OnMessage on_message_;
  std::vector<ComPtr<wv2::ICoreWebView2Frame2>> frames_;  // until each is destroyed
};

}  // namespace corvander::win32
