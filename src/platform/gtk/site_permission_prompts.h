#pragma once
// Asking the user before a site uses the camera, the microphone, the
// location, notifications or the clipboard: a prompt modal to the window,
// one at a time, and the answer kept per site in the profile.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "gobject_ptr.h"
#include "held_keys.h"
#include "site_permissions.h"

namespace corvander::gtk {

class SitePermissionPrompts {
 public:
  // Reads the kept answers from `store_path`; a damaged file is set aside
  // and a fresh store started, as with the cookie store.
  // `keyboard` is the keys down as the shell sees them: a key down when a
  // prompt appears answers nothing in it until let go.
  SitePermissionPrompts(std::string store_path, std::string language, const KeysDown& keyboard);
  ~SitePermissionPrompts();
  SitePermissionPrompts(const SitePermissionPrompts&) = delete;
  SitePermissionPrompts& operator=(const SitePermissionPrompts&) = delete;

  // Connects to the web view's requests and queries and gives the context
  // the kept notification answers.
  void attach(WebKitWebContext* context, WebKitWebView* view);
  // The page's process is gone: what it asked is blocked, the prompt closed.
  void drop_all();

  // What the user answered `site` about `capability` before, if anything.
  std::optional<SiteAnswer> kept(const std::string& site, SiteCapability capability) const;
  // Asks the user as a page's own request is asked (one prompt at a time,
  // the answer kept); `done` gets it, or a block when the page goes first.
  void ask(std::string site, SiteCapability capability, std::function<void(SiteAnswer)> done);

 private:
  struct Pending {
    std::function<void(SiteAnswer)> done;
    std::string site;
    SiteCapability capability;
  };
  static gboolean on_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_query(WebKitWebView* view, WebKitPermissionStateQuery* query, gpointer self);
  static void on_initialize_notifications(WebKitWebContext* context, gpointer self);
  static void on_response(GtkDialog* dialog, gint response, gpointer self);
  static gboolean on_prompt_key(GtkWidget* dialog, GdkEventKey* event, gpointer self);
  static gboolean on_prompt_delete(GtkWidget* dialog, GdkEvent* event, gpointer self);
  static gboolean on_guard_tick(gpointer self);
  void set_answers_sensitive(bool sensitive);
  void close_prompt();
  void give_notification_answers();
  void show_next();
  void settle(const std::string& site, SiteCapability capability, SiteAnswer answer);
  void save();

  std::string store_path_;
  std::string language_;
  SitePermissionStore store_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::deque<Pending> pending_;
  GtkWidget* prompt_ = nullptr;
  guint guard_ = 0;                // the prompt's first moment, while it takes no input
  gint64 shown_us_ = 0;            // when the prompt appeared
  gint64 last_press_us_ = 0;       // the last click on it in its first moment
  const KeysDown& keyboard_;
  PromptKeys keys_;                // what the keyboard may answer in the prompt
};

}  // namespace corvander::gtk
