/*
 * Keeps one record per subscribed iframe and carries messages and scripts between those frames and
 * the owner's callback. attach listens for new frames, subscribe hooks up a frame's messages, its
 * end and its own child frames, and run_in_each sends a script to those still alive. The handlers
 * reach the shared State through weak pointers, so clear() cuts them off without unsubscribing.
 */
#include "frames.h"

#include <algorithm>

#include "com_handler.h"

namespace corvander::win32 {

// One frame while it lives: after its Destroyed nothing is called on it.
struct FrameSubscriptions::Frame {
  ComPtr<wv2::ICoreWebView2Frame2> frame;
  bool destroyed = false;
};

// What the handlers share with this object; they hold it weakly, so a
// report that comes after clear() finds nothing.
struct FrameSubscriptions::State {
  OnMessage on_message;
  std::vector<std::shared_ptr<Frame>> frames;
};

bool FrameSubscriptions::attach(wv2::ICoreWebView2* webview, OnMessage on_message) {
  // A second attach starts on a fresh State, so handlers from the first find theirs expired.
  clear();
  state_ = std::make_shared<State>();
  state_->on_message = std::move(on_message);
  ComPtr<wv2::ICoreWebView2_4> webview4;
  if (!webview || FAILED(webview->QueryInterface(wv2::iid_webview4, reinterpret_cast<void**>(webview4.put()))) ||
      !webview4)
    return false;
  std::weak_ptr<State> weak = state_;
  auto created = make_handler<wv2::ICoreWebView2FrameCreatedEventHandler, wv2::ICoreWebView2*,
                              wv2::ICoreWebView2FrameCreatedEventArgs*>(
      [weak](wv2::ICoreWebView2*, wv2::ICoreWebView2FrameCreatedEventArgs* args) { return on_frame_created(weak, args); },
      &wv2::iid_frame_created_handler);
  wv2::EventToken token{};
  return SUCCEEDED(webview4->add_FrameCreated(created.get(), &token));
}

// Serves the page's frames and nested ones alike; a frame without ICoreWebView2Frame2 is passed
// over, and the runtime still gets S_OK.
HRESULT FrameSubscriptions::on_frame_created(const std::weak_ptr<State>& weak, wv2::ICoreWebView2FrameCreatedEventArgs* args) {
  auto state = weak.lock();
  ComPtr<wv2::ICoreWebView2Frame> frame;
  if (!state || !args || FAILED(args->get_Frame(frame.put())) || !frame) return S_OK;
  if (auto frame2 = frame.query<wv2::ICoreWebView2Frame2>(wv2::iid_frame2)) subscribe(state, std::move(frame2));
  return S_OK;
}

// The count covers the scripts the runtime accepted: with three live frames, one of them refusing
// the call, it is 2.
std::size_t FrameSubscriptions::run_in_each(const std::wstring& script,
                                            const ComPtr<wv2::ICoreWebView2ExecuteScriptCompletedHandler>& completed) {
  if (!state_) return 0;
  std::size_t sent = 0;
  // A copy: a frame may go while its script is sent.
  for (const auto& frame : std::vector(state_->frames))
    if (!frame->destroyed && frame->frame && SUCCEEDED(frame->frame->ExecuteScript(script.c_str(), completed.get())))
      ++sent;
  return sent;
}

void FrameSubscriptions::clear() {
  if (!state_) return;
  // The handlers hold the Frame records too, and the frame holds its handlers: emptying the
  // pointer breaks that cycle, which dropping State alone would leave.
  for (auto& frame : state_->frames) frame->frame = {};
  state_.reset();
}

void FrameSubscriptions::subscribe(const std::shared_ptr<State>& owner, ComPtr<wv2::ICoreWebView2Frame2> frame) {
  auto kept = std::make_shared<Frame>();
  kept->frame = frame;
  std::weak_ptr<State> weak = owner;
  auto message = make_handler<wv2::ICoreWebView2FrameWebMessageReceivedEventHandler, wv2::ICoreWebView2Frame*,
                              wv2::ICoreWebView2WebMessageReceivedEventArgs*>(
      [weak, kept](wv2::ICoreWebView2Frame*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
        // The lock keeps State alive through the loop even if on_message leads to clear(); the
        // emptied frame pointer then ends the loop.
        auto state = weak.lock();
        if (!state) return S_OK;
        for (const std::string& script : state->on_message(args)) {
          // The answer may come after the frame went (or the web view with it).
          if (kept->destroyed || !kept->frame) break;
          kept->frame->ExecuteScript(widen(script).c_str(), nullptr);
        }
        return S_OK;
      },
      &wv2::iid_frame_message_handler);
  wv2::EventToken token{};
  // A frame that cannot deliver messages is not kept, so run_in_each does not reach it either.
  if (FAILED(frame->add_WebMessageReceived(message.get(), &token))) return;
  auto destroyed = make_handler<wv2::ICoreWebView2FrameDestroyedEventHandler, wv2::ICoreWebView2Frame*, IUnknown*>(
      [weak, kept](wv2::ICoreWebView2Frame*, IUnknown*) {
        kept->destroyed = true;
        kept->frame = {};
        // The handler's own reference keeps the record valid after it leaves the list.
        if (auto state = weak.lock()) std::erase(state->frames, kept);
        return S_OK;
      },
      &wv2::iid_frame_destroyed_handler);
  frame->add_Destroyed(destroyed.get(), &token);
  // Its own iframes, where the runtime announces them (ICoreWebView2Frame7).
  if (auto frame7 = frame.query<wv2::ICoreWebView2Frame7>(wv2::iid_frame7)) {
    // The child handler leads back to on_frame_created, so nested frames are followed as deep as
    // the runtime announces them.
    auto child = make_handler<wv2::ICoreWebView2FrameChildFrameCreatedEventHandler, wv2::ICoreWebView2Frame*,
                              wv2::ICoreWebView2FrameCreatedEventArgs*>(
        [weak](wv2::ICoreWebView2Frame*, wv2::ICoreWebView2FrameCreatedEventArgs* args) { return on_frame_created(weak, args); },
        &wv2::iid_frame_child_frame_created_handler);
    frame7->add_FrameCreated(child.get(), &token);
  }
  // Moved only here, after the message and destroyed handlers have copied the pointer.
  owner->frames.push_back(std::move(kept));
}

}  // namespace corvander::win32
