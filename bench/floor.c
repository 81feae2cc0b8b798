/* The floor: a GTK window with a WebKitGTK web view that loads one URL,
   and nothing else. Options after the URL: --sandbox runs its page process
   in WebKit's bubblewrap sandbox; --never-composite sets the hardware
   acceleration policy to NEVER; --no-canvas-acceleration turns the 2D
   canvas's GL drawing off (the settings a machine's rendering may want). */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void on_destroy(GtkWidget *widget, gpointer data) {
  (void)widget;
  (void)data;
  gtk_main_quit();
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  WebKitSettings *settings = webkit_settings_new();
  for (int i = 2; i < argc; i++) {
    if (strcmp(argv[i], "--sandbox") == 0)
      webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    else if (strcmp(argv[i], "--never-composite") == 0)
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    else if (strcmp(argv[i], "--no-canvas-acceleration") == 0) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 860);
  GtkWidget *view = webkit_web_view_new_with_settings(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
