// The window "main" itself: its size, minimum size, position, undecorated frame with resize borders of our
// own, and the window events the page is told about (close requests, size, position, focus).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shared/app_handle.hpp"

namespace tz::shell {

inline constexpr const char* kWindowTitle = "TessalyAI漫剧创作";
inline constexpr int kWindowWidth = 1330;
inline constexpr int kWindowHeight = 830;
inline constexpr int kMinWidth = 900;
inline constexpr int kMinHeight = 600;

// Creates the window "main" around `view` (not shown yet). Its events are emitted through `events`, which
// must outlive the window; `icon` may be null.
GtkWidget* create_main_window(WebKitWebView* view, GdkPixbuf* icon, AppHandle* events);

}  // namespace tz::shell
