#pragma once
// The main window's WebKitGTK web view: its profile, the app origin and
// bridge schemes, the page scripts, its settings and its policy.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "closing.h"
#include "gobject_ptr.h"
#include "navigation.h"
#include "web_downloads.h"
#include "recovery.h"
#include "site_permission_prompts.h"
#include "window.h"

namespace corvander::platform {
class Shell;
}

namespace corvander::gtk {

class MainWindow;

class WebView {
 public:
  static std::expected<std::unique_ptr<WebView>, std::string> create(platform::Shell& shell, const WindowEntry& entry,
                                                                     const std::string& data_folder,
                                                                     MainWindow& window);
  ~WebView();

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  // The download notices, over the page's foot.
  void add_notices(GtkOverlay* layers) { downloads_->lie_over(layers); }
  void load_start_page();
  void load(std::string_view address);
  // What the close finds: whose page it is, and whether its process runs.
  PageAtClose page_at_close() const;
  // From now on nothing reacts to the page but the goodbye: no prompt, no
  // dialog, no page of ours, no recovery.
  void prepare_goodbye();

 private:
  WebView(platform::Shell& shell, MainWindow& window) : shell_(shell), window_(window) {}

  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static void serve_bridge(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_enter_full_screen(WebKitWebView*, gpointer self);
  static gboolean on_leave_full_screen(WebKitWebView*, gpointer self);
  static void on_close(WebKitWebView*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_view_destroyed(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_resource_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request,
                                       gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static void answer_unseen(WebKitScriptDialog* dialog);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError* error,
                                 gpointer self);
  static gboolean on_load_failed_with_tls_errors(WebKitWebView*, const char* failing_uri, GTlsCertificate*,
                                                 GTlsCertificateFlags, gpointer self);
  void reload(ReloadKind kind);
  static void on_responsiveness_changed(GObject*, GParamSpec*, gpointer self);
  static void on_prompt_response(GtkDialog*, gint response, gpointer self);
  void hang_check();
  void stop_hang_tick();
  void show_prompt();
  void close_prompt();
  void run_recovery(RecoveryAction action);
  static constexpr gint prompt_wait = 1;
  static constexpr gint prompt_reload = 2;
  void show_failure_page(LoadFailurePage kind, const char* failing_uri, const char* reason);

  platform::Shell& shell_;
  MainWindow& window_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;  // owned by the window it is in
  std::string start_address_;
  std::string language_;
  bool zoom_keys_ = false;
  CrashRecovery recovery_;
  HangWatch hang_;
  guint hang_tick_ = 0;
  bool process_gone_ = false;  // until the next page commits
  GtkWidget* prompt_ = nullptr;  // the unresponsive page's prompt, while it shows
  // The page's last script dialog (the engine's own), held so that a close
  // can answer it if it is still open.
  WebKitScriptDialog* script_dialog_ = nullptr;
  std::unique_ptr<SitePermissionPrompts> permissions_;
  std::unique_ptr<WebDownloads> downloads_;
};

}  // namespace corvander::gtk
