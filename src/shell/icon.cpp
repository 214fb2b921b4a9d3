// The default window icon: a teal disc with a white open book above a strip of film frames, drawn once at
// 32x32.
#include <cairo.h>
#include <gdk/gdk.h>

#include <cmath>

#include "shell/window_shell.hpp"

namespace tz::shell {

GdkPixbuf* default_icon() {
  const int size = 32;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);

  cairo_pattern_t* teal = cairo_pattern_create_linear(0, 0, size, size);
  cairo_pattern_add_color_stop_rgb(teal, 0, 0x2d / 255.0, 0xd4 / 255.0, 0xbf / 255.0);
  cairo_pattern_add_color_stop_rgb(teal, 1, 0x0d / 255.0, 0x94 / 255.0, 0x88 / 255.0);
  cairo_arc(cr, 16, 16, 15.5, 0, 2 * M_PI);
  cairo_set_source(cr, teal);
  cairo_fill(cr);
  cairo_pattern_destroy(teal);

  // Open book: two pages meeting at the spine.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, 16, 10.5);
  cairo_curve_to(cr, 13, 8.5, 9.5, 8.5, 7, 9.5);
  cairo_line_to(cr, 7, 18);
  cairo_curve_to(cr, 9.5, 17, 13, 17, 16, 19);
  cairo_curve_to(cr, 19, 17, 22.5, 17, 25, 18);
  cairo_line_to(cr, 25, 9.5);
  cairo_curve_to(cr, 22.5, 8.5, 19, 8.5, 16, 10.5);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0x0d / 255.0, 0x94 / 255.0, 0x88 / 255.0);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, 16, 10.5);
  cairo_line_to(cr, 16, 19);
  cairo_stroke(cr);

  // Film strip: a white band with three frames cut out.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, 7, 21, 18, 5);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0x0d / 255.0, 0x94 / 255.0, 0x88 / 255.0);
  for (int i = 0; i < 3; ++i) {
    cairo_rectangle(cr, 8.5 + i * 5.6, 22, 4, 3);
    cairo_fill(cr);
  }

  cairo_destroy(cr);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

}  // namespace tz::shell
