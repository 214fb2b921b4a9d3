/*
 * Builds the undecorated top-level window around the web view and turns its GTK events into events
 * for the page. A single heap-allocated Frame, attached to the window, is handed to every
 * window-level handler: it holds the event sink, the resize strips and the last geometry reported.
 * The strips sit above the view in an overlay and start window-manager resize drags, while the
 * window-state handler hides and shows them. The window is returned unshown, with the handlers
 * already connected, so its first size and position reach the page too.
 */
#include "shell/window_frame.hpp"

#include <algorithm>
#include <vector>

#include "shared/window_events.hpp"

namespace tz::shell {

namespace {

// What the handlers remember between events; owned by the window.
struct Frame {
  AppHandle* events = nullptr;
  std::vector<GtkWidget*> borders;
  // Starting values no real size matches, so the first configure event reports the size; the
  // position is reported too unless it is exactly -1, -1.
  int last_width = 0, last_height = 0, last_x = -1, last_y = -1;
};

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // Closing is the interface's decision: the window stays as it is and the page is told.
  static_cast<Frame*>(data)->events->emit(kEventCloseRequested, "null");
  // TRUE stops GTK's default handling, which would destroy the window.
  return TRUE;
}

gboolean on_configure(GtkWidget* w, GdkEventConfigure* ev, gpointer data) {
  auto* f = static_cast<Frame*>(data);
  // Without a window manager nobody enforces the minimum size on outside resizes; do it here.
  if (ev->width < kMinWidth || ev->height < kMinHeight) {
    // Each dimension is raised on its own: 800x700 becomes 900x700. The undersized values are
    // still recorded and sent below; the corrected size arrives with a later configure event.
    gtk_window_resize(GTK_WINDOW(w), std::max(ev->width, kMinWidth), std::max(ev->height, kMinHeight));
  }
  // GTK sends configure events for moves as well as resizes, so size and position are compared
  // separately and the page hears only of what changed.
  if (ev->width != f->last_width || ev->height != f->last_height) {
    f->last_width = ev->width;
    f->last_height = ev->height;
    int scale = gtk_widget_get_scale_factor(w);
    // GTK sizes are logical; the page gets device pixels, so 1330x830 at scale 2 goes out as
    // 2660x1660.
    f->events->emit(kEventWindowResized, window_size_json(ev->width * scale, ev->height * scale));
  }
  if (ev->x != f->last_x || ev->y != f->last_y) {
    f->last_x = ev->x;
    f->last_y = ev->y;
    f->events->emit(kEventWindowMoved, window_position_json(ev->x, ev->y));
  }
  // FALSE lets GTK's own handler run, which lays out the contents for the new size.
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  // No resize borders while maximized or fullscreen.
  bool free = !(ev->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN));
  // Judged by the whole new state, not by what changed: leaving fullscreen while still maximized
  // keeps the strips hidden.
  for (GtkWidget* b : static_cast<Frame*>(data)->borders) gtk_widget_set_visible(b, free);
  return FALSE;
}

gboolean on_focus_change(GtkWidget*, GdkEventFocus* ev, gpointer data) {
  static_cast<Frame*>(data)->events->emit(kEventWindowFocus, ev->in ? "true" : "false");
  return FALSE;
}

// The cursor belongs to the GdkWindow, which exists only once the strip is realized. If no cursor
// can be made for the name, the strip keeps the inherited one.
void on_border_realize(GtkWidget* w, gpointer) {
  auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "tz-cursor"));
  GdkCursor* cur = gdk_cursor_new_from_name(gtk_widget_get_display(w), name);
  if (cur) {
    gdk_window_set_cursor(gtk_widget_get_window(w), cur);
    g_object_unref(cur);
  }
}

gboolean on_border_press(GtkWidget* w, GdkEventButton* ev, gpointer) {
  // A double click also delivers a GDK_2BUTTON_PRESS event; only the plain left press starts a
  // drag.
  if (ev->button != 1 || ev->type != GDK_BUTTON_PRESS) return FALSE;
  auto edge = static_cast<GdkWindowEdge>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "tz-edge")));
  // The window manager takes over the drag, so it needs root coordinates and the time of the
  // press.
  gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(w)), edge, 1, static_cast<int>(ev->x_root),
                               static_cast<int>(ev->y_root), ev->time);
  return TRUE;
}

// Our own resize borders for the undecorated window: thin strips over the page's edges.
void add_resize_borders(GtkOverlay* overlay, Frame* frame) {
  struct Edge {
    GdkWindowEdge edge;
    GtkAlign h, v;
    int w, hgt;
    const char* cursor;
  };
  const int t = 5, c = 12;
  // Sides stretch along their edge (-1 requests no length). Corners come last because later
  // overlay children lie on top: a press at (8, 2) is inside both the top strip and the 12-pixel
  // corner, and the corner gets it.
  const Edge edges[] = {
      {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, -1, t, "n-resize"},
      {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, t, "s-resize"},
      {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, t, -1, "w-resize"},
      {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, t, -1, "e-resize"},
      {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, c, c, "nw-resize"},
      {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, c, c, "ne-resize"},
      {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, c, c, "sw-resize"},
      {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, c, c, "se-resize"},
  };
  for (const Edge& e : edges) {
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_halign(box, e.h);
    gtk_widget_set_valign(box, e.v);
    gtk_widget_set_size_request(box, e.w, e.hgt);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    // GDK_WINDOW_EDGE_NORTH_WEST is 0 and is stored as a null pointer; reading it back gives null,
    // which converts to 0 again, so that corner still works.
    g_object_set_data(G_OBJECT(box), "tz-edge", GINT_TO_POINTER(static_cast<int>(e.edge)));
    // Stored without a copy, which holds because the names are string literals that outlive the
    // local table.
    g_object_set_data(G_OBJECT(box), "tz-cursor", const_cast<char*>(e.cursor));
    g_signal_connect(box, "realize", G_CALLBACK(&on_border_realize), nullptr);
    g_signal_connect(box, "button-press-event", G_CALLBACK(&on_border_press), nullptr);
    gtk_overlay_add_overlay(overlay, box);
    frame->borders.push_back(box);
  }
}

}  // namespace

GtkWidget* create_main_window(WebKitWebView* view, GdkPixbuf* icon, AppHandle* events) {
  auto* frame = new Frame;
  frame->events = events;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Ties the Frame's life to the window: it is deleted when the window's data is cleared, so the
  // handlers below can take the raw pointer.
  g_object_set_data_full(G_OBJECT(window), "tz-frame", frame,
                         [](gpointer d) { delete static_cast<Frame*>(d); });
  GtkWindow* win = GTK_WINDOW(window);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(win, kWindowTitle);
  gtk_window_set_role(win, "main");
  gtk_window_set_default_size(win, kWindowWidth, kWindowHeight);
  GdkGeometry geometry{};
  geometry.min_width = kMinWidth;
  geometry.min_height = kMinHeight;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(win, FALSE);
  gtk_window_set_resizable(win, TRUE);
  if (icon) gtk_window_set_icon(win, icon);
  g_signal_connect(window, "delete-event", G_CALLBACK(&on_delete), frame);
  g_signal_connect(window, "configure-event", G_CALLBACK(&on_configure), frame);
  g_signal_connect(window, "window-state-event", G_CALLBACK(&on_window_state), frame);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&on_focus_change), frame);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&on_focus_change), frame);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  add_resize_borders(GTK_OVERLAY(overlay), frame);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  return window;
}

}  // namespace tz::shell
