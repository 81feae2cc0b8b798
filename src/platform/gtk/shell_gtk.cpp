// The small helpers every part of the GTK backend shares.

#include "shell_gtk.h"

#include <cstdio>

namespace corvander::gtk {

void write_diagnostic(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void add_button_with_access_key(GtkDialog* dialog, std::string_view label, gint response) {
  std::string text = "_";
  text.append(label);
  gtk_dialog_add_button(dialog, text.c_str(), response);
}

}  // namespace corvander::gtk
