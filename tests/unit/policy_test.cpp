/*
 * Drives the shell's decisions with plain values and made-up times, without a window or an engine:
 * navigation and reload keys, the built-in failure and stopped pages, recovery after a crash or
 * hang, retries of web view creation, and closing. The stateless rules are checked from tables.
 * CrashRecovery, HangWatch and CloseSequence remember earlier calls, so their cases start from
 * fresh objects and the order of events matters. A reload chosen at the hang prompt also passes
 * through CrashRecovery, which ties those two together.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tuple>
#include <vector>

#include "closing.h"
#include "local_pages.h"
#include "navigation.h"
#include "recovery.h"

namespace corvander {
namespace {

// The answer does not depend on the address, so malformed and empty text is included. A new window
// request is marked handled while opening nothing.
TEST(NavigationPolicy, allows_everything_and_opens_no_window) {
  for (const char* url : {"http://appshell.localhost/", "https://play.pelloran.dev/ov/", "https://elsewhere.example/",
                          "file:///etc/passwd", "javascript:alert(1)", "about:blank", "not a url", ""}) {
    EXPECT_EQ(check_navigation(url), NavigationDecision::allow) << url;
    NewWindowAnswer answer = answer_new_window(url);
    EXPECT_TRUE(answer.handled);
    EXPECT_FALSE(answer.open_window);
  }
}

TEST(NavigationPolicy, a_failed_load_gets_our_page_only_when_nothing_took_its_place) {
  using enum LoadFailureCause;
  // Only a network or TLS failure puts up a page. For the other causes the result is empty,
  // meaning the view is left as it is.
  const std::pair<LoadFailureCause, std::optional<LoadFailurePage>> cases[] = {
      {network, LoadFailurePage::offline},  {tls, LoadFailurePage::not_secure},
      {cancelled, std::nullopt},            {interrupted_by_policy, std::nullopt},
      {handled_elsewhere, std::nullopt},    {stopped_by_shell, std::nullopt},
  };
  for (auto [cause, page] : cases) EXPECT_EQ(page_for_failed_load(cause), page) << static_cast<int>(cause);
}

TEST(NavigationPolicy, the_start_pages_probe_and_its_failure_on_one_line) {
  // A request counts as the probe when one of our start pages, under either scheme, asks for a web
  // address outside itself. The same stand address asked for by the stand's own page does not
  // count.
  const std::tuple<const char*, const char*, bool> requests[] = {
      {"http://appshell.localhost/", "https://play.pelloran.dev/ov/", true},
      {"appshell://localhost/", "http://127.0.0.1:47801/ov/", true},
      {"http://appshell.localhost/", "http://appshell.localhost/logo.png", false},  // its own logo
      {"https://play.pelloran.dev/ov/", "https://play.pelloran.dev/ov/api", false},  // the stand's own requests
      {"http://appshell.localhost/", "data:text/plain,x", false},
  };
  for (const auto& [page, request, probe] : requests) EXPECT_EQ(is_stand_probe(page, request), probe) << request;
  EXPECT_EQ(probe_failure_line("http://127.0.0.1:47801/ov/", "Could not connect: Connection refused"),
            "corvander: the stand could not be reached: Could not connect: Connection refused "
            "(http://127.0.0.1:47801/ov/)");
  // Each control character becomes one space, so "\r\t" gives two. The address is treated like the
  // message, which keeps a forged line out of the log.
  EXPECT_EQ(probe_failure_line("https://x/\nforged", "a\nb\r\tc"),
            "corvander: the stand could not be reached: a b  c (https://x/ forged)");
}

TEST(NavigationPolicy, reload_keys_are_the_browsers) {
  using Key = KeyChord::Key;
  // R needs Control while F5 works alone. Shift added to Ctrl+R, or either Control or Shift added
  // to F5, skips the cache. Alt cancels the chord in both forms.
  const std::pair<KeyChord, ReloadKind> cases[] = {
      {{.key = Key::f5}, ReloadKind::reload},
      {{.key = Key::r, .control = true}, ReloadKind::reload},
      {{.key = Key::r, .control = true, .shift = true}, ReloadKind::bypass_cache},
      {{.key = Key::f5, .control = true}, ReloadKind::bypass_cache},
      {{.key = Key::f5, .shift = true}, ReloadKind::bypass_cache},
      {{.key = Key::r}, ReloadKind::none},
      {{.key = Key::r, .shift = true}, ReloadKind::none},
      {{.key = Key::f5, .alt = true}, ReloadKind::none},
      {{.key = Key::r, .control = true, .alt = true}, ReloadKind::none},
      {{.key = Key::other, .control = true}, ReloadKind::none},
  };
  for (auto [press, kind] : cases)
    EXPECT_EQ(reload_for_key(press), kind) << static_cast<int>(press.key) << press.control << press.shift << press.alt;
}

TEST(LocalPages, a_failed_load_page_says_why_in_the_users_language_and_retries_the_address) {
  struct Case {
    LoadFailurePage kind;
    const char* tag;
    const char* text;
    const char* button;
    const char* lang;
  };
  // The lang attribute follows the text actually shown and not the tag asked for: "de" falls back
  // to English and gives "en", while "be" gets Russian and gives "ru".
  const Case cases[] = {
      {LoadFailurePage::offline, "en-US", "Cannot reach the server. Check your connection.", "Try again", "en"},
      {LoadFailurePage::offline, "ru-RU", "Нет связи с сервером. Проверьте интернет.", "Повторить", "ru"},
      {LoadFailurePage::not_secure, "de", "The server's identity could not be verified.", "Try again", "en"},
      {LoadFailurePage::not_secure, "be", "Не удалось проверить подлинность сервера.", "Повторить", "ru"},
  };
  for (const Case& c : cases) {
    const std::string page =
        load_failed_page(c.kind, c.tag, "https://stand.example/ov/", "Connection terminated", "appshell://localhost/");
    EXPECT_NE(page.find(std::string("<html lang=\"") + c.lang + "\""), std::string::npos) << c.tag;
    EXPECT_NE(page.find(std::string("role=\"status\">") + c.text), std::string::npos) << c.tag;
    EXPECT_NE(page.find(std::string("autofocus>") + c.button + "</button>"), std::string::npos) << c.tag;
    EXPECT_NE(page.find("Connection terminated"), std::string::npos);
    // The retry button goes to the address that failed, not to the start page passed as the last
    // argument.
    EXPECT_NE(page.find("location.replace(\"https://stand.example/ov/\")"), std::string::npos);
  }
}

TEST(LocalPages, outside_text_cannot_become_markup_or_script) {
  // The engine's message and the failed address come from outside.
  const std::string page = load_failed_page(LoadFailurePage::offline, "en", "http://x/</script><b>\"'",
                                            "<img src=x onerror=alert(1)> & co", "appshell://localhost/");
  EXPECT_EQ(page.find("<img src=x"), std::string::npos);
  // The message is escaped and still shown, so the user can read the engine's reason; dropping it
  // would fail here.
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt; &amp; co"), std::string::npos);
  // The address ends up inside a script, where a literal closing tag would end that script early
  // even within a quoted string.
  EXPECT_EQ(page.find("</script><b>"), std::string::npos);
  // Only a web address is retried; anything else goes back to the start page.
  for (const char* address : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x", "not a url"}) {
    const std::string other = load_failed_page(LoadFailurePage::offline, "en", address, "", "appshell://localhost/");
    EXPECT_NE(other.find("location.replace(\"appshell://localhost/\")"), std::string::npos) << address;
  }
}

}  // namespace
}  // namespace corvander

namespace corvander {
namespace {

// The guard compares each end with the last one that led to a reload. Less than 60 seconds apart
// shows the stopped page, and exactly 60 reloads again.
TEST(CrashRecovery, reloads_unless_the_process_ends_again_soon_after) {
  using namespace std::chrono_literals;
  const CrashRecovery::Clock::time_point t0{};
  struct Case {
    std::vector<std::chrono::seconds> ends;  // when the process ended, after t0
    RecoveryAction last;
  };
  // In the fourth row the end at 61 s reloads and becomes the new reference, so 100 s is only 39 s
  // later. In the last row 30 s shows the stopped page without moving the reference, so 61 s is
  // measured from 0 and reloads.
  const Case cases[] = {
      {{0s}, RecoveryAction::reload_start_page},
      {{0s, 59s}, RecoveryAction::show_stopped_page},
      {{0s, 60s}, RecoveryAction::reload_start_page},
      {{0s, 61s, 100s}, RecoveryAction::show_stopped_page},
      // Ends while the stopped page shows do not restart the quiet period.
      {{0s, 30s, 61s}, RecoveryAction::reload_start_page},
  };
  for (const auto& c : cases) {
    CrashRecovery recovery;
    RecoveryAction action{};
    // Each assignment overwrites the one before, so only the answer to the last end is compared;
    // the earlier ends set up the state.
    for (auto at : c.ends) action = recovery.on_content_process_ended(t0 + at);
    EXPECT_EQ(action, c.last) << c.ends.size() << " ends, the last at " << c.ends.back().count() << " s";
  }
}

// The first unresponsive report starts the clock and the prompt is due 2 seconds later. While it
// is up, further reports return none, so the caller does not open a second one.
TEST(HangWatch, prompts_after_a_while_asks_again_after_wait_and_goes_when_the_page_answers) {
  using namespace std::chrono_literals;
  using enum HangAction;
  const HangWatch::Clock::time_point t0{};
  // Events: u = unresponsive report or tick, r = responsive, w = Wait chosen.
  struct Case {
    const char* name;
    std::vector<std::pair<char, std::chrono::milliseconds>> events;
    std::vector<HangAction> actions;  // for each u and r, in order
  };
  // Wait at 3 s puts the next prompt off for 10 seconds: 12 s is too early and 13 s is due. An
  // answer from the page clears that wait too, so in the last row the hang starting at 5 s prompts
  // at 7 s after the usual 2 seconds.
  const Case cases[] = {
      {"a blip is left alone", {{'u', 0ms}, {'u', 1s}, {'r', 1500ms}}, {none, none, none}},
      {"prompts once after a while", {{'u', 0ms}, {'u', 1s}, {'u', 2s}, {'u', 3s}}, {none, none, show_prompt, none}},
      {"the prompt goes when the page answers", {{'u', 0ms}, {'u', 2s}, {'r', 3s}}, {none, show_prompt, close_prompt}},
      {"after Wait, asks again only after the interval",
       {{'u', 0ms}, {'u', 2s}, {'w', 3s}, {'u', 5s}, {'u', 12s}, {'u', 13s}},
       {none, show_prompt, none, none, show_prompt}},
      {"after Wait and an answer, a new hang starts over",
       {{'u', 0ms}, {'u', 2s}, {'w', 3s}, {'r', 4s}, {'u', 5s}, {'u', 7s}},
       {none, show_prompt, none, none, show_prompt}},
  };
  for (const Case& c : cases) {
    HangWatch watch;
    std::vector<HangAction> actions;
    for (auto [event, at] : c.events) {
      if (event == 'u') actions.push_back(watch.on_unresponsive(t0 + at));
      if (event == 'r') actions.push_back(watch.on_responsive());
      // Wait returns no action, so a row with a 'w' has one action fewer than it has events.
      if (event == 'w') watch.on_wait(t0 + at);
    }
    EXPECT_EQ(actions, c.actions) << c.name;
  }
}

// The last argument counts from 0 for the first try. An empty result means giving up and reporting
// the error.
TEST(CreationRetry, a_busy_folder_waits_a_failed_controller_gets_a_new_environment_and_neither_for_ever) {
  using namespace std::chrono_literals;
  using enum CreationStep;
  // The same code can mean different things in each step: 0x8007139F is waited out for the
  // environment but final for the controller. Environment waits are 200 ms at 0, 400 ms at 1 and
  // 2000 ms at 4, and end at 5. The controller retries at once at 0 and 1 and stops at 2; a
  // negative count gets no retry either.
  const std::tuple<CreationStep, std::uint32_t, int, std::optional<CreationRetry>> cases[] = {
      {environment, 0x8007139F, 0, CreationRetry{.delay = 200ms}},
      {environment, 0x800700AA, 0, CreationRetry{.delay = 200ms}},
      {environment, 0x8007139F, 1, CreationRetry{.delay = 400ms}},
      {environment, 0x8007139F, 4, CreationRetry{.delay = 2000ms}},
      {environment, 0x8007139F, 5, std::nullopt},
      {environment, 0x800700AA, 9, std::nullopt},
      {environment, 0x80004005, 0, std::nullopt},  // E_FAIL
      {environment, 0x80070005, 0, std::nullopt},  // access denied: final
      {environment, 0x8007000E, 0, std::nullopt},  // out of memory
      // The controller: anything but ERROR_INVALID_STATE from a new environment, twice at most.
      {controller, 0x80004005, 0, CreationRetry{.delay = 0ms, .new_environment = true}},
      {controller, 0x8007000E, 1, CreationRetry{.delay = 0ms, .new_environment = true}},
      {controller, 0x800700AA, 0, CreationRetry{.delay = 0ms, .new_environment = true}},
      {controller, 0x80004005, 2, std::nullopt},
      {controller, 0x8007139F, 0, std::nullopt},  // a running browser with other options
      {controller, 0x80004005, -1, std::nullopt},
  };
  // The code is printed in hex to match the table. The stream keeps that setting, so it is put
  // back to decimal before the count.
  for (auto [step, hr, failures, retry] : cases)
    EXPECT_EQ(creation_retry(step, hr, failures), retry) << static_cast<int>(step) << " " << std::hex << hr << " "
                                                         << std::dec << failures;
}

TEST(HangWatch, probes_count_only_for_the_page_they_asked_and_no_prompt_when_the_window_cannot_take_one) {
  using namespace std::chrono_literals;
  using enum HangAction;
  const HangWatch::Clock::time_point t0{};
  // u: report or tick; m / d: the same while minimised / while a dialog owns
  // the window; p: a probe sent; aN / fN: probe N (from 1) answered / failed;
  // n: a navigation or new web view; b / e: a recovery begins / ends.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> events;
    std::vector<HangAction> actions;  // for each u, m, d, a, f, n and b, in order
  };
  // Being minimised or behind a dialog holds back the prompt but not the clock: a hang from 0 s
  // prompts on the first report after the window is restored, at 6 s. A page change or a recovery
  // does reset the clock. After the navigation at 1 s the hang counts from 1.5 s, so 4 s is due;
  // after the recovery ends at 6 s it counts from 7 s, so 9 s is due.
  const Case cases[] = {
      {"minimised: no prompt until restored", {{"u", 0ms}, {"m", 2s}, {"m", 5s}, {"u", 6s}}, {none, none, none, show_prompt}},
      {"another dialog: the prompt waits", {{"u", 0ms}, {"d", 2s}, {"u", 3s}}, {none, none, show_prompt}},
      {"a failed probe is no answer", {{"u", 0ms}, {"p", 0ms}, {"f1", 1s}, {"u", 2s}}, {none, none, show_prompt}},
      {"a probe's answer closes the prompt", {{"u", 0ms}, {"p", 0ms}, {"u", 2s}, {"a1", 3s}},
       {none, show_prompt, close_prompt}},
      {"across a navigation: the old page's late answer counts for nothing, the new probe's does",
       {{"u", 0ms}, {"p", 0ms}, {"n", 1s}, {"u", 1500ms}, {"p", 1500ms}, {"a1", 1600ms}, {"u", 4s}, {"a2", 5s}},
       {none, none, none, none, show_prompt, close_prompt}},
      {"the prompt goes with the page it was about", {{"u", 0ms}, {"u", 2s}, {"n", 3s}}, {none, show_prompt, close_prompt}},
      {"no prompt during a recovery, a fresh clock after it",
       {{"u", 0ms}, {"b", 1s}, {"u", 3s}, {"u", 5s}, {"e", 6s}, {"u", 7s}, {"u", 9s}},
       {none, none, none, none, none, show_prompt}},
  };
  for (const Case& c : cases) {
    HangWatch watch;
    // Probes are kept in the order sent, so a late answer can be delivered after the page has
    // changed and must be recognised as the old page's.
    std::vector<HangWatch::Probe> probes;
    std::vector<HangAction> actions;
    for (const auto& [event, at] : c.events) {
      const auto now = t0 + at;
      if (event == "u") actions.push_back(watch.on_unresponsive(now));
      if (event == "m") actions.push_back(watch.on_unresponsive(now, {.minimised = true}));
      if (event == "d") actions.push_back(watch.on_unresponsive(now, {.disabled = true}));
      if (event == "p") {
        // Only one probe may be under way for a page. A page change allows a new one even though
        // the old probe was not answered, as the navigation row needs.
        ASSERT_TRUE(watch.should_probe()) << c.name;
        probes.push_back(watch.start_probe());
        EXPECT_FALSE(watch.should_probe()) << c.name;
      }
      // The digit counts from 1, so "a1" reads index 0. The bounds-checked access throws if a row
      // names a probe it has not sent.
      if (event[0] == 'a' || event[0] == 'f')
        actions.push_back(watch.on_probe_completed(probes.at(event[1] - '1'), event[0] == 'a'));
      if (event == "n") actions.push_back(watch.on_page_changed());
      // Beginning a recovery returns an action like the other events, while ending one returns
      // nothing and adds no entry.
      if (event == "b") actions.push_back(watch.begin_recovery());
      if (event == "e") watch.end_recovery();
    }
    EXPECT_EQ(actions, c.actions) << c.name;
  }
}

// One CrashRecovery is used for both reloads, because it holds the time of the first. A new one
// for each reload would let a page that hangs at once be reloaded endlessly.
TEST(HangWatch, reload_goes_through_the_crash_loop_guard) {
  using namespace std::chrono_literals;
  const HangWatch::Clock::time_point t0{};
  CrashRecovery recovery;
  HangWatch watch;
  watch.on_unresponsive(t0);
  ASSERT_EQ(watch.on_unresponsive(t0 + 2s), HangAction::show_prompt);
  EXPECT_EQ(watch.on_reload(t0 + 3s, recovery), RecoveryAction::reload_start_page);
  // Reloading clears the prompt and the hang together, so the next report starts a new clock.
  EXPECT_FALSE(watch.prompting());
  EXPECT_FALSE(watch.unresponsive());
  // Hung again soon after: the second Reload stops at the page with a button.
  watch.on_unresponsive(t0 + 10s);
  // The second hang starts at 10 s and prompts at 12 s. The reload at 13 s is 10 seconds after the
  // first one, within the 60-second guard, so it is stopped.
  ASSERT_EQ(watch.on_unresponsive(t0 + 12s), HangAction::show_prompt);
  EXPECT_EQ(watch.on_reload(t0 + 13s, recovery), RecoveryAction::show_stopped_page);
}

TEST(LocalPages, stopped_page_speaks_the_start_pages_language_and_goes_back) {
  // The first pair fixes the element type for the braced entries after it. Tags are matched
  // without regard to case, and an empty tag falls back to English.
  for (auto [tag, russian] : {std::pair{"ru-RU", true}, {"uk", true}, {"KK-kz", true}, {"bej", true},
                              {"en-US", false}, {"de", false}, {"", false}}) {
    const std::string page = stopped_page(tag, "appshell://localhost");
    // Both labels are compared with the flag, so a page showing the two languages together would
    // fail as well.
    EXPECT_EQ(page.find("Повторить") != std::string::npos, russian) << tag;
    EXPECT_EQ(page.find("Try again") != std::string::npos, !russian) << tag;
    EXPECT_NE(page.find("location.replace(\"appshell://localhost\")"), std::string::npos);
  }
  EXPECT_EQ(stopped_page("en", "http://x/</script><b>").find("</script><b>"), std::string::npos);
}

// CloseSequence returns the steps for the caller to carry out and takes none itself. The end step
// must be given only once, whichever of the unload, the page's end or the time bound comes first.
TEST(Closing, the_window_goes_at_once_and_a_remote_page_gets_its_goodbye_within_the_bound) {
  // With a goodbye the window hides at once but the end is left out; the armed bound makes sure it
  // comes even if the page never finishes. Without one, hiding and ending come in the same answer.
  const CloseSteps goodbye{.hide_window = true, .hide_page = true, .unload_page = true, .arm_bound = true};
  const CloseSteps at_once{.hide_window = true, .end = true};
  const CloseSteps end{.end = true};
  // What a close request does, by the facts either engine gives of the page.
  constexpr std::string_view stand = "https://play.pelloran.dev/ov/";
  // A goodbye needs all three facts: a web address that is not ours, a live view and a live
  // process. Waiting with one of them missing would delay the exit for a page that cannot answer.
  const std::tuple<PageAtClose, CloseSteps> requests[] = {
      {{.address = stand, .view_alive = true, .process_alive = true}, goodbye},
      {{.address = "http://127.0.0.1:47801/ov/", .view_alive = true, .process_alive = true}, goodbye},
      // Ours, or nothing on the web: nothing of the stand's to save.
      {{.address = "http://appshell.localhost/", .view_alive = true, .process_alive = true}, at_once},
      {{.address = "appshell://localhost/", .view_alive = true, .process_alive = true}, at_once},
      {{.address = "about:blank", .view_alive = true, .process_alive = true}, at_once},
      {{.address = "", .view_alive = true, .process_alive = true}, at_once},
      // A page whose process is gone, or is being replaced (a recovery, a reload from the hang prompt).
      {{.address = stand, .view_alive = true, .process_alive = false}, at_once},
      // A page that closed itself (window.close()): no view left to navigate.
      {{.address = stand, .view_alive = false, .process_alive = true}, at_once},
  };
  for (const auto& [page, steps] : requests) {
    CloseSequence close;
    EXPECT_EQ(close.request(page), steps) << page.address;
    EXPECT_TRUE(close.closing());
    // Empty steps on a repeat keep the caller from hiding, unloading or arming the bound twice.
    EXPECT_EQ(close.request(page), CloseSteps{}) << "a second request does it again";
  }
  const PageAtClose remote{.address = stand, .view_alive = true, .process_alive = true};

  // The goodbye ends on its own navigation's completion, not on another's.
  CloseSequence close;
  EXPECT_FALSE(close.closing());
  // Before a close is requested, an ordinary visit to the blank page must not be taken for the
  // goodbye.
  EXPECT_FALSE(close.is_goodbye(goodbye_address));
  EXPECT_EQ(close.unloaded(goodbye_address), CloseSteps{}) << "nothing to end before a close";
  close.request(remote);
  EXPECT_TRUE(close.is_goodbye("about:blank"));
  EXPECT_FALSE(close.is_goodbye("https://play.pelloran.dev/ov/"));
  // The stand's own navigation may still complete after the close began. Ending on it would cut
  // the goodbye short.
  EXPECT_EQ(close.unloaded("https://play.pelloran.dev/ov/"), CloseSteps{});
  EXPECT_EQ(close.unloaded(goodbye_address), end);
  EXPECT_EQ(close.gave_up(), CloseSteps{}) << "the bound after the end";
  EXPECT_TRUE(close.closing());

  // The bound, or the page's process ending, ends it too, once.
  CloseSequence spinning;
  // Here the page never finishes unloading, so the bound ends the close, and an unload that
  // arrives late adds nothing.
  spinning.request(remote);
  EXPECT_EQ(spinning.gave_up(), end);
  EXPECT_EQ(spinning.unloaded(goodbye_address), CloseSteps{});
  CloseSequence crashed;
  crashed.request(remote);
  EXPECT_EQ(crashed.page_ended(), end);
  EXPECT_EQ(crashed.gave_up(), CloseSteps{});
}

// Nobody can see a dialog once the window is hidden, so each one needs an answer or the page would
// stay blocked. Accepting beforeunload lets the page go; the other kinds are dismissed.
TEST(Closing, a_dialog_while_closing_is_answered_unseen_leave_for_beforeunload_dismissed_otherwise) {
  // The engine's kinds, and the DevTools protocol's event as the runtime
  // reports one (a page's message cannot pass for the kind).
  const std::tuple<std::string_view, bool> kinds[] = {
      {"beforeunload", true}, {"alert", false}, {"confirm", false}, {"prompt", false}, {"", false}};
  for (const auto& [kind, accept] : kinds) {
    EXPECT_EQ(accept_dialog_while_closing(kind), accept) << kind;
    // The event is built as real JSON, so the answer has to come from its type field.
    const std::string opening = nlohmann::json{{"url", "https://play.pelloran.dev/ov/"}, {"message", "Leave?"},
                                               {"type", kind}, {"hasBrowserHandler", true}}
                                    .dump();
    EXPECT_EQ(devtools_dialog_answer(opening), accept ? R"({"accept":true})" : R"({"accept":false})") << kind;
  }
  // The first row carries the beforeunload text inside its message while its real type is alert,
  // which a plain text search would get wrong. Text that is not JSON, is not an object or has a
  // type that is not a string is dismissed without throwing.
  const std::string_view odd[] = {R"({"message":"\"type\":\"beforeunload\"","type":"alert"})", "not json", "[]",
                                  R"({"type":1})"};
  for (std::string_view opening : odd) EXPECT_EQ(devtools_dialog_answer(opening), R"({"accept":false})") << opening;
}

TEST(Closing, where_the_last_requests_die_with_the_process_it_stays_until_the_bound) {
  // How the goodbye ends (its navigation, or the page's process), for each
  // engine: the runtime's processes outlive ours, the engine's do not.
  using Ends = CloseSteps (*)(CloseSequence&);
  // Lambdas without captures convert to the plain function pointer type, so both endings run
  // through the same checks.
  const std::tuple<const char*, Ends> endings[] = {
      {"unloaded", [](CloseSequence& c) { return c.unloaded(goodbye_address); }},
      {"page ended", [](CloseSequence& c) { return c.page_ended(); }},
  };
  for (const auto& [name, ending] : endings) {
    // When the requests survive our process there is nothing to wait for, and the first ending
    // closes at once.
    CloseSequence outliving(GoodbyeRequests::outlive_the_process);
    outliving.request({.address = "https://play.pelloran.dev/ov/", .view_alive = true, .process_alive = true});
    EXPECT_EQ(ending(outliving), CloseSteps{.end = true}) << name;

    CloseSequence dying(GoodbyeRequests::end_with_the_process);
    dying.request({.address = "https://play.pelloran.dev/ov/", .view_alive = true, .process_alive = true});
    // The goodbye is over but its last requests need our process, so the first ending gives no
    // steps and the close waits for the bound.
    EXPECT_EQ(ending(dying), CloseSteps{}) << name << ": the beacons still leaving";
    EXPECT_TRUE(dying.closing());
    // From here on the blank address is no longer let through as the goodbye, and neither a
    // repeated unload nor the page's end may finish the close early.
    EXPECT_FALSE(dying.is_goodbye(goodbye_address)) << name << ": no navigation passes any more";
    EXPECT_EQ(dying.unloaded(goodbye_address), CloseSteps{}) << name;
    EXPECT_EQ(dying.page_ended(), CloseSteps{}) << name;
    // Only the bound gives the end step in this mode, so a caller that did not arm it would never
    // exit.
    EXPECT_EQ(dying.gave_up(), CloseSteps{.end = true}) << name << ": the bound ends it";
    EXPECT_EQ(dying.gave_up(), CloseSteps{}) << name << ": once";
  }
  // A page with nothing to say goodbye with ends at once all the same.
  CloseSequence ours(GoodbyeRequests::end_with_the_process);
  // The waiting applies only after a goodbye, so a close from our own page does not sit out the
  // bound.
  EXPECT_EQ(ours.request({.address = "http://appshell.localhost/", .view_alive = true, .process_alive = true}),
            (CloseSteps{.hide_window = true, .end = true}));
}

}  // namespace
}  // namespace corvander
