/*
 * Decides what a closing window does next and leaves the doing to the caller. Each event enters
 * CloseSequence, which moves its state and returns the steps to take. A request either ends at
 * once or starts the goodbye, which then waits for the unload, the end of the page's process or
 * the bound. An event that does not fit the current state returns empty steps, so late or repeated
 * ones change nothing.
 */
#include "closing.h"

#include <nlohmann/json.hpp>

#include "bridge.h"
#include "url.h"

namespace corvander {

std::string profile_wait_ran_out() {
  return "corvander: the window that was closing still holds the profile after " +
         std::to_string(profile_wait.count()) + " ms; starting beside it";
}

bool accept_dialog_while_closing(std::string_view kind) { return kind == "beforeunload"; }

std::string devtools_dialog_answer(std::string_view opening_json) {
  // With exceptions turned off, malformed text parses to a discarded value, which is no object, so
  // the answer is to dismiss.
  const auto opening = nlohmann::json::parse(opening_json, nullptr, false);
  const bool accept = opening.is_object() && opening.contains("type") && opening["type"].is_string() &&
                      accept_dialog_while_closing(opening["type"].get<std::string>());
  return nlohmann::json{{"accept", accept}}.dump();
}

bool PageAtClose::says_goodbye() const {
  return is_web_address(address) && classify_page(address) == PageKind::remote && view_alive && process_alive;
}

CloseSteps CloseSequence::request(const PageAtClose& page) {
  if (state_ != State::open) return {};
  if (!page.says_goodbye()) {
    state_ = State::ended;
    return {.hide_window = true, .end = true};
  }
  state_ = State::saying_goodbye;
  return {.hide_window = true, .hide_page = true, .unload_page = true, .arm_bound = true};
}

CloseSteps CloseSequence::unloaded(std::string_view address) {
  if (state_ != State::saying_goodbye || !is_goodbye(address)) return {};
  return goodbye_over();
}

CloseSteps CloseSequence::page_ended() {
  if (state_ != State::saying_goodbye) return {};
  return goodbye_over();
}

CloseSteps CloseSequence::goodbye_over() {
  if (requests_ == GoodbyeRequests::end_with_the_process) {
    // The bound is armed: it ends the process.
    state_ = State::letting_requests_leave;
    // From here only gave_up() leads on; a later unloaded() or page_ended() finds another state
    // and returns nothing.
    return {};
  }
  state_ = State::ended;
  return {.end = true};
}

CloseSteps CloseSequence::gave_up() {
  if (state_ != State::saying_goodbye && state_ != State::letting_requests_leave) return {};
  state_ = State::ended;
  return {.end = true};
}

bool CloseSequence::is_goodbye(std::string_view address) const {
  return state_ == State::saying_goodbye && address == goodbye_address;
}

}  // namespace corvander
