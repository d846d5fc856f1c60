/* Test helper for the end-to-end tests, run under Xvfb:
 *   tavu-e2e-x11 drag-source URI...   shows a small window at the top-left corner that offers the URIs as a
 *                                     text/uri-list drag (xdotool then drags from it onto the app); it prints
 *                                     "ready" once mapped and exits after a drop or after 60 seconds
 *   tavu-e2e-x11 close WINDOW_ID      asks a window to close the way a window manager does (WM_DELETE_WINDOW)
 */
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char** drag_uris;

static void on_drag_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info,
                             guint time, gpointer user) {
  (void)widget; (void)context; (void)info; (void)time; (void)user;
  gtk_selection_data_set_uris(data, drag_uris);
}

static void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer user) {
  (void)widget; (void)context; (void)user;
  gtk_main_quit();
}

static gboolean on_mapped(gpointer user) {
  (void)user;
  printf("ready\n");
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

static int drag_source(int count, char** uris) {
  drag_uris = calloc((size_t)count + 1, sizeof(char*));
  for (int i = 0; i < count; ++i) drag_uris[i] = uris[i];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "tavu-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target = {(gchar*)"text/uri-list", 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  g_timeout_add(300, on_mapped, NULL);
  g_timeout_add_seconds(60, (GSourceFunc)gtk_main_quit, NULL);
  gtk_main();
  return 0;
}

static int close_window(const char* id_text) {
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  Window window = (Window)strtoul(id_text, NULL, 0);
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "close") == 0) return close_window(argv[2]);
  if (argc >= 3 && strcmp(argv[1], "drag-source") == 0) {
    gtk_init(&argc, &argv);
    return drag_source(argc - 2, argv + 2);
  }
  fprintf(stderr, "usage: tavu-e2e-x11 drag-source URI... | close WINDOW_ID\n");
  return 2;
}
