#pragma once
// The scenario: its steps, each played on the newest open web view, in order.

#include "web_view.h"

namespace {

void WebView::run_step(const json& step) {
  const std::string kind = step["step"].get<std::string>();
  if (kind == "request") {
    const std::string uri = text_of(step, "uri");
    const std::string source = step.value("source", "document");
    const std::string frame = step.value("frame", "main");
    // What reaches the handler is what Microsoft documents for the filter
    // that matched: the plain filter, documents of the main frame and
    // its same-origin iframes; the source-kinds filter, its kinds.
    const unsigned source_kind = source == "shared-worker" ? 2u : source == "service-worker" ? 4u : 1u;
    bool filtered = false;
    for (const auto& [pattern, kinds] : filters_) {
      if (!filter_matches(pattern, uri)) continue;
      if (kinds == plain_filter)
        filtered = filtered || (source_kind == 1 && frame != "cross-origin");
      else
        filtered = filtered || (kinds & source_kind) != 0;
    }
    if (!filtered) {
      log({{"event", "network"}, {"uri", uri}, {"source", source}, {"frame", frame}});
      return;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (step.contains("headers"))
      for (const auto& h : step["headers"]) headers.emplace_back(replace_key(h[0].get<std::string>(), key_),
                                                                  replace_key(h[1].get<std::string>(), key_));
    auto* args = new RequestedArgs(new Request(uri, text_of(step, "method"), headers));
    for (auto* handler : requested_) handler->Invoke(this, args);
    if (Response* r = args->response) {
      json names = json::array();
      std::string rest = r->headers;
      for (std::size_t end; (end = rest.find("\r\n")) != std::string::npos; rest.erase(0, end + 2)) {
        std::string h = rest.substr(0, end);
        auto colon = h.find(": ");
        names.push_back({h.substr(0, colon), colon == std::string::npos ? "" : h.substr(colon + 2)});
      }
      log({{"event", "response"}, {"uri", uri}, {"status", r->status}, {"reason", r->reason}, {"headers", names},
           {"body_size", r->body.size()}, {"body_sha256", sha256(r->body.data(), r->body.size())},
           {"body", r->body.size() < 512 ? r->body : std::string()}});
    } else {
      // A deferral taken and never completed holds the request: it is not answered.
      log({{"event", "no-response"}, {"uri", uri}, {"deferred", args->deferral->taken},
           {"completed", args->deferral->completed}});
      if (!args->deferral->taken) log({{"event", "network"}, {"uri", uri}, {"source", source}, {"frame", frame}});
    }
    args->Release();
  } else if (kind == "message") {
    // An iframe's message goes only to its frame's subscriptions, never
    // to the top-level event. With "navigates": the page navigates while
    // the message is on its way, and the seed says which comes first.
    const std::string target = step.value("frame", "main");
    if (target != "main") {
      Frame* frame = frame_named(target);
      if (frame) frame->AddRef();
      auto handlers = frame ? frame->message_handlers()
                            : std::vector<wv2::ICoreWebView2FrameWebMessageReceivedEventHandler*>{};
      // "navigates": "before" or "after" the message, or true: the seed says.
      const json navigates = step.value("navigates", json(false));
      const bool racing = navigates == json(true) || navigates.is_string();
      const bool destroyed_first = navigates == json("before") ||
                                   (navigates == json(true) && Orders::get().choose("frame-message-or-destroyed", 2) == 1);
      if (destroyed_first) navigate_events(text_of(step, "navigate-to"));
      auto* args = new MessageArgs(frame ? frame->uri() : "", text_of(step, "text"));
      for (auto* handler : handlers) {
        handler->Invoke(frame, args);
        handler->Release();
      }
      args->Release();
      log({{"event", "frame-message"}, {"frame", target}, {"delivered", !handlers.empty()},
           {"after_destroyed", frame && frame->is_destroyed()}});
      if (frame) frame->Release();
      if (racing && !destroyed_first) navigate_events(text_of(step, "navigate-to"));
    } else {
      auto* args = new MessageArgs(text_of(step, "source"), text_of(step, "text"));
      for (auto* handler : message_) handler->Invoke(this, args);
      args->Release();
    }
  } else if (kind == "frame-created") {
    // {"step": "frame-created", "name": ..., "uri": ..., "parent": NAME},
    // or the same in a "frame-created" object. A frame in a frame is
    // announced only on its parent (ICoreWebView2Frame7).
    const json& made = step.contains("frame-created") ? step["frame-created"] : step;
    const std::string parent_name = made.value("parent", "");
    Frame* parent = parent_name.empty() ? nullptr : frame_named(parent_name);
    auto* frame = new Frame(text_of(made, "name"), text_of(made, "uri"), page_);
    frames_.push_back(frame);
    if (parent) {
      parent->announce_child(frame);
    } else if (parent_name.empty()) {
      auto* args = new FrameCreatedArgs(frame);
      for (auto* handler : frame_created_) handler->Invoke(this, args);
      args->Release();
    }
    log({{"event", "frame-created"}, {"name", text_of(made, "name")},
         {"parent", parent_name.empty() ? json(nullptr) : json(parent_name)},
         {"subscribed", !frame->message_handlers_empty()}});
  } else if (kind == "responsive") {
    // The page answers again: held scripts complete, the reports stop.
    // With "fail": the held scripts complete with an error instead, and
    // the page stays hung (later scripts are held again).
    const bool fail = step.value("fail", false);
    if (!fail) page_->unresponsive = false;
    page_->release_held(fail);
    log({{"event", "responsive"}, {"fail", fail}});
  } else if (kind == "navigate") {
    // A page that goes elsewhere may bring a new window of the runtime's.
    runtime_windows_.push_back(RuntimeDropTarget::make_window(host_));
    // "loses-completions": the old document's held script completions
    // never come, as documented for a navigation that cancels them.
    if (step.value("loses-completions", false)) {
      page_->drop_held();
      page_->unresponsive = false;
    }
    navigate_events(text_of(step, "uri"));
  } else if (kind == "new-window") {
    auto* args = new NewWindowArgs(text_of(step, "uri"));
    for (auto* handler : new_window_) handler->Invoke(this, args);
    log({{"event", "new-window"}, {"uri", text_of(step, "uri")}, {"handled", args->handled}});
    args->Release();
  } else if (kind == "fullscreen") {
    contains_full_screen_ = step.value("value", false);
    for (auto* handler : full_screen_) handler->Invoke(this, nullptr);
    // The window's state once the program's own posted messages are handled.
    HWND host = parent_;
    AddRef();
    post([this, host] {
      log(window_facts(host));
      Release();
    });
  } else if (kind == "window") {
    log(window_facts(parent_));
  } else if (kind == "process-failed" && step.value("kind", 1) == 2) {
    page_->unresponsive = true;
    report_unresponsive(step.value("repeat-ms", 3000u), step.value("times", 1));
  } else if (kind == "process-failed" && step.value("kind", 1) == 0) {
    // The browser is gone: its controllers closed, ProcessFailed raised,
    // and BrowserProcessExited once it has let go of its data folder.
    browser_failed(environment_);
  } else if (kind == "process-failed") {
    const int failed = step.value("kind", 1);
    if (failed == 1) {
      // The page's process is gone: what it was running ends with it.
      page_->unresponsive = false;
      page_->release_held(true);
    }
    auto* args = new ProcessFailedArgs(failed);
    for (auto* handler : std::vector(failed_)) handler->Invoke(this, args);
    args->Release();
    log({{"event", "process-failed"}, {"kind", failed}});
  } else if (kind == "asks-to-stay") {
    // The user typed into the page (or into one of its frames, "frame":
    // NAME), and it now asks before it is left.
    const std::string target = step.value("frame", "main");
    if (target == "main") {
      page_->asks_to_stay = true;
    } else if (Frame* frame = frame_named(target)) {
      frame->asks_to_stay = true;
    }
    log({{"event", "asks-to-stay"}, {"frame", target}});
  } else if (kind == "dialog") {
    // A script dialog from a key press (alert, confirm, prompt).
    open_dialog(step.value("kind", "alert"));
  } else if (kind == "close-request") {
    for (auto* handler : close_) handler->Invoke(this, nullptr);
    log({{"event", "close-requested"}});
  }
}

void Scenario::start() {
  if (started_) return;
  started_ = true;
  std::ifstream in(environment_variable("STANDIN_RUNTIME_SCRIPT"));
  std::string line;
  while (std::getline(in, line)) {
    json step = json::parse(line, nullptr, false);
    if (step.is_object() && step.contains("step")) steps_.push_back(step);
  }
  post([this] { next_step(); });
}

void Scenario::set_current(WebView* web_view) {
  if (web_view == current_) return;
  web_view->AddRef();
  if (current_) current_->Release();
  current_ = web_view;
}

void Scenario::gone(WebView* web_view) {
  if (web_view != current_) return;
  current_ = nullptr;
  post([web_view] { web_view->Release(); });  // not from inside its own Close
}

void Scenario::next_step() {
  if (step_ >= steps_.size()) return;
  const json& step = steps_[step_];
  if (step["step"] == "wait") {
    // The loop keeps running; a timer brings the next step.
    ++step_;
    later(step.value("ms", 0u), [this] { next_step(); });
    return;
  }
  // A step for a web view waits until there is one (after a crash, the one made again).
  if (!current_) {
    later(100, [this] { next_step(); });
    return;
  }
  ++step_;
  WebView* web_view = current_;
  web_view->AddRef();
  post([this, web_view, step] {
    if (!web_view->is_closed()) web_view->run_step(step);
    web_view->Release();
    next_step();
  });
}

}  // namespace
