// The page watch of the main window: a page's process that failed is
// recovered from (the start page again, or the page that waits for the
// user when it keeps failing), and a page that stops responding is
// probed and, after a while, asked about.

#include <algorithm>
#include <cstdio>

#include "fatal.h"
#include "hang_prompt.h"
#include "main_window.h"
#include "platform/shell.h"
#include "shell_win32.h"
#include "web_view.h"

namespace corvander::win32 {

void MainWindow::recover_from_failed_process(int kind) {
  if (!web_view_ || recovering_) return;  // emptied by the page, or a recovery already runs
  recovering_ = true;
  // A process that ended takes its hang with it, and its prompt.
  KillTimer(hwnd_, hang_timer);
  hang_.begin_recovery();
  dismiss_hang_prompt();
  const RecoveryAction action = recovery_.on_content_process_ended(CrashRecovery::Clock::now());
  if (kind == wv2::browser_process_exited) {
    // The whole engine is gone, and the runtime closed the controller: a
    // new environment and web view in the same window, which start at the
    // start page, once the old browser has let go of the data folder (or a
    // bounded wait says it will not tell).
    web_view_.reset();
    if (browser_ && !browser_->wait_for_exit(browser_exit_wait_ms)) return;  // closed meanwhile
    retire_browser();
    if (!replace_web_view(action)) return;
  } else {
    web_view_->recover(action);
  }
  hang_.end_recovery();
  recovering_ = false;
}

bool MainWindow::replace_web_view(RecoveryAction action) {
  // The new web view first, then the old one goes: the browser process is
  // never left without a web view, so it stays, with its environment.
  auto web_view = make_web_view();
  if (!web_view && web_view.error() == creation_abandoned) {
    web_view_.reset();
    return false;
  }
  if (!web_view) platform::fail(window_failure_message(web_view.error()));
  web_view_ = std::move(*web_view);
  if (action == RecoveryAction::show_stopped_page) web_view_->recover(action);
  if (GetForegroundWindow() == hwnd_) web_view_->focus();
  return true;
}

void MainWindow::on_hang_message() {
  if (!web_view_) return;
  // The message carries nothing: the web view says what happened.
  auto settle = [this](HangAction action) {
    if (action == HangAction::close_prompt) dismiss_hang_prompt();
  };
  if (web_view_->take_navigation()) settle(hang_.on_page_changed());
  while (auto result = web_view_->take_probe_result()) settle(hang_.on_probe_completed(result->first, result->second));
  if (web_view_->take_unresponsive_report() && !hang_.recovering()) {
    // Between the runtime's reports, a tick asks the page whether it answers.
    SetTimer(hwnd_, hang_timer, 1000, nullptr);
    check_hang();
  }
  if (!hang_.unresponsive()) KillTimer(hwnd_, hang_timer);
}

void MainWindow::on_hang_tick() {
  if (!web_view_ || !hang_.unresponsive()) {
    KillTimer(hwnd_, hang_timer);
    return;
  }
  check_hang();
}

void MainWindow::check_hang() {
  if (hang_.should_probe()) web_view_->probe_responsiveness(hang_.start_probe());
  // Not over a minimised window, nor over another modal dialog: a later tick asks.
  const PromptWindow window{.minimised = IsIconic(hwnd_) != FALSE, .disabled = !IsWindowEnabled(hwnd_)};
  if (hang_.on_unresponsive(HangWatch::Clock::now(), window) == HangAction::show_prompt) ask_about_hang();
}

void MainWindow::ask_about_hang() {
  if (asking_) return;
  asking_ = true;
  std::fprintf(stderr, "corvander: the page is not responding; asking the user\n");
  std::fflush(stderr);
  // The prompt runs its own loop: ticks and the page's answer still come.
  const HangChoice choice = show_hang_prompt(hwnd_, unresponsive_prompt(narrow(user_language())));
  asking_ = false;
  const auto now = HangWatch::Clock::now();
  // Gone by itself: the page answered, it ended, or another recovery runs.
  if (!web_view_ || !hang_.prompting() || hang_.recovering()) return;
  if (choice != HangChoice::reload) {
    hang_.on_wait(now);
    return;
  }
  KillTimer(hwnd_, hang_timer);
  const RecoveryAction action = hang_.on_reload(now, recovery_);
  std::fprintf(stderr, "corvander: the page did not respond; the user chose to reload\n");
  std::fflush(stderr);
  // As Microsoft's guidance for a renderer that does not answer: the web
  // view is made again, from the same environment, and the road runs from
  // the start page.
  hang_.begin_recovery();
  if (replace_web_view(action)) hang_.end_recovery();
}

}  // namespace corvander::win32
