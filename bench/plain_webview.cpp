// The baseline of the start-up benchmark: a GTK window with one web view that
// loads the address given on the command line, and nothing else. With
// --sandbox its web processes run in WebKit's sandbox, as the shell's do.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool sandbox = argc == 3 && std::strcmp(argv[1], "--sandbox") == 0;
  if (argc != (sandbox ? 3 : 2)) {
    std::fprintf(stderr, "usage: %s [--sandbox] URL\n", argv[0]);
    return 64;
  }
  if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[argc - 1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
