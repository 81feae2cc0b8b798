#pragma once
// How the window closes. For the user it is instant: the window goes at
// once, nothing is asked, and the process ends with status 0. The page
// still gets its goodbye, as a browser gives it when a tab closes: it is
// told it is hidden (visibilitychange), then navigated away so that its
// pagehide and unload handlers run and their beacons leave; the process
// ends when that navigation has completed, or after a short bound if the
// page spins or the engine never answers. What a game saves on those
// events (the Page Lifecycle's advice) is kept.
//
// One rule for every way a close comes: the close box, Alt+F4, the
// taskbar, the window manager's close, and the session's end.

#include <chrono>
#include <string>
#include <string_view>

namespace corvander {

// The longest the page's goodbye may keep the process.
inline constexpr std::chrono::milliseconds goodbye_bound{2000};
// The engine tells the page it is hidden on its next turn: the navigation
// that unloads it follows this much later.
inline constexpr std::chrono::milliseconds unload_delay{50};
// How long a start waits for the profile of a window that is closing: its
// goodbye's bound, then its engine's exit, and a margin. A holder that is
// not closing is not waited for.
inline constexpr std::chrono::milliseconds profile_wait{8000};
// The line for standard error when that wait ran out and the start goes on.
std::string profile_wait_ran_out();
// Where the page goes so that it is unloaded.
inline constexpr std::string_view goodbye_address = "about:blank";

// A page that asks to stay (beforeunload) would have the runtime show its
// own "Leave site?" dialog at the goodbye, over a window that is already
// gone, and hold the unload until it is answered. Where the engine offers
// no hook that answers it unseen, this script, added to every document
// before the document's own, registers the first capturing listener on the
// window: once the goodbye has begun it stops the event before any of the
// page's listeners (capturing listeners at the target run first, in order
// of registration, WHATWG DOM), so nothing asks and the unload goes on. It
// keeps its own references to what it calls: a page may replace any global
// or prototype afterwards.
inline constexpr std::string_view leave_guard_script =
    "(()=>{const stop=Event.prototype.stopImmediatePropagation;const apply=Reflect.apply;let leaving=false;"
    "addEventListener('beforeunload',(event)=>{if(leaving)apply(stop,event,[]);},true);"
    "Object.defineProperty(window,'__corvanderLeave',{value:()=>{leaving=true;}});})();";
// Run in the page when the goodbye begins, before it is navigated away. A
// page can call it too: it only silences its own question.
inline constexpr std::string_view leave_release_script = "window.__corvanderLeave?.()";

// A script dialog that opens, or is open, while the window closes is
// answered unseen: a beforeunload as "leave" (the unload goes on), every
// other kind (alert, confirm, prompt) dismissed. `kind` is the engine's
// name for it ("alert", "confirm", "prompt", "beforeunload").
bool accept_dialog_while_closing(std::string_view kind);
// The same answer in the DevTools protocol: the parameters of
// Page.handleJavaScriptDialog for the Page.javascriptDialogOpening event
// whose parameters are `opening_json`.
std::string devtools_dialog_answer(std::string_view opening_json);
// The parameters of Page.handleJavaScriptDialog that dismiss whatever
// dialog is open when the close comes (a page that asked to stay is then
// navigated away with its question silenced).
inline constexpr std::string_view devtools_dismiss_dialog = R"({"accept":false})";

// What the backend knows of the page when the close comes: the same facts
// from every engine.
struct PageAtClose {
  std::string_view address;   // the top-level document's, as the engine last said it
  bool view_alive = false;     // the web view (its controller) is still there to navigate
  bool process_alive = false;  // the page's process runs (not ended, not being replaced)

  // Only a web page (http or https) that is not one of ours, in a view
  // that can still navigate and a process that still runs, has anything of
  // the stand's to save and can say goodbye.
  bool says_goodbye() const;
};

// What becomes of the page's last requests (the beacons of its pagehide)
// when this process ends.
enum class GoodbyeRequests {
  // They go on in the runtime's own processes: the process may end as soon
  // as the page is unloaded.
  outlive_the_process,
  // They die with this process (the engine's network process ends with
  // it): the process stays, window gone, until the bound so that they
  // leave the machine.
  end_with_the_process,
};

// What to do now, in this order.
struct CloseSteps {
  bool hide_window = false;  // the user sees the close at once
  bool hide_page = false;    // the page hears visibilitychange: hidden
  bool unload_page = false;  // navigate to goodbye_address
  bool arm_bound = false;    // end after goodbye_bound whatever happens
  bool end = false;          // end the process, status 0
  bool operator==(const CloseSteps&) const = default;
};

class CloseSequence {
 public:
  explicit CloseSequence(GoodbyeRequests requests = GoodbyeRequests::outlive_the_process) : requests_(requests) {}

  // A close request. A page with no goodbye to say (one of ours, one whose
  // process or view is gone) ends the process at once. A second request
  // while the page says goodbye changes nothing.
  CloseSteps request(const PageAtClose& page);
  // The goodbye navigation completed (or failed: the page is gone either way).
  CloseSteps unloaded(std::string_view address);
  // The page's process ended: its goodbye is over, what it sent is sent.
  CloseSteps page_ended();
  // The bound passed.
  CloseSteps gave_up();

  // While closing, nothing reacts to the page: no failed-load page, no
  // hang prompt, no crash recovery, no dialog (a beforeunload is answered
  // "leave" unseen).
  bool closing() const { return state_ != State::open; }
  // The one navigation the policy lets through while closing, and the one
  // whose completion ends the goodbye. No other page is loaded meanwhile
  // (a web view made again while closing navigates nowhere).
  bool is_goodbye(std::string_view address) const;

 private:
  enum class State { open, saying_goodbye, letting_requests_leave, ended };
  CloseSteps goodbye_over();

  GoodbyeRequests requests_;
  State state_ = State::open;
};

}  // namespace corvander
