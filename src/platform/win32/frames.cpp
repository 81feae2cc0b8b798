#include "frames.h"

#include <algorithm>

#include "com_handler.h"

namespace corvander::win32 {

bool FrameSubscriptions::attach(wv2::ICoreWebView2* webview, OnMessage on_message) {
  on_message_ = std::move(on_message);
  ComPtr<wv2::ICoreWebView2_4> webview4;
  if (!webview || FAILED(webview->QueryInterface(wv2::iid_webview4, reinterpret_cast<void**>(webview4.put()))) ||
      !webview4)
    return false;
  auto created = make_handler<wv2::ICoreWebView2FrameCreatedEventHandler, wv2::ICoreWebView2*,
                              wv2::ICoreWebView2FrameCreatedEventArgs*>(
      [this](wv2::ICoreWebView2*, wv2::ICoreWebView2FrameCreatedEventArgs* args) {
        ComPtr<wv2::ICoreWebView2Frame> frame;
        if (!args || FAILED(args->get_Frame(frame.put())) || !frame) return S_OK;
        if (auto frame2 = frame.query<wv2::ICoreWebView2Frame2>(wv2::iid_frame2)) subscribe(std::move(frame2));
        return S_OK;
      },
      &wv2::iid_frame_created_handler);
  wv2::EventToken token{};
  return SUCCEEDED(webview4->add_FrameCreated(created.get(), &token));
}

void FrameSubscriptions::subscribe(ComPtr<wv2::ICoreWebView2Frame2> frame) {
  wv2::ICoreWebView2Frame2* raw = frame.get();
  auto message = make_handler<wv2::ICoreWebView2FrameWebMessageReceivedEventHandler, wv2::ICoreWebView2Frame*,
                              wv2::ICoreWebView2WebMessageReceivedEventArgs*>(
      [this, raw](wv2::ICoreWebView2Frame*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
        for (const std::string& script : on_message_(args)) raw->ExecuteScript(widen(script).c_str(), nullptr);
        return S_OK;
      },
      &wv2::iid_frame_message_handler);
  wv2::EventToken token{};
  if (FAILED(frame->add_WebMessageReceived(message.get(), &token))) return;
  auto destroyed = make_handler<wv2::ICoreWebView2FrameDestroyedEventHandler, wv2::ICoreWebView2Frame*, IUnknown*>(
      [this, raw](wv2::ICoreWebView2Frame*, IUnknown*) {
        std::erase_if(frames_, [raw](const auto& kept) { return kept.get() == raw; });
        return S_OK;
      },
      &wv2::iid_frame_destroyed_handler);
  frame->add_Destroyed(destroyed.get(), &token);
  frames_.push_back(std::move(frame));
}

}  // namespace corvander::win32
