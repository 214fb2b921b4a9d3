// The tray icon: "显示窗口" and "退出" for a window that may be hidden, through the desktop's AppIndicator
// (StatusNotifierItem) facility. The library is loaded when the tray is built, so the program links
// without it.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>

#include "shared/app_handle.hpp"
#include "shared/error.hpp"
#include "shell/tray_events.hpp"

namespace tz::shell {

inline constexpr const char* kTrayTooltip = "TessalyAI漫剧创作";
inline constexpr const char* kTrayShowText = "显示窗口";
inline constexpr const char* kTrayQuitText = "退出";
// The indicator's id; the desktop sees it in the item's object path.
inline constexpr const char* kTrayIndicatorId = "tessaly_zoriv";

// Builds the tray icon for the life of the program: the two-item menu, `icon` (the default window icon;
// none fails with "应用图标未配置"), the tooltip, and the handlers. The icon is written as a PNG file under
// `icon_dir`, where the desktop's tray host reads it. Call once, on the GTK main thread.
Status setup_tray(const AppHandlePtr& app, GdkPixbuf* icon, const std::filesystem::path& icon_dir);

// Sends what the tray still has queued for the desktop before the program leaves: the answer to the
// "退出" click that ended it goes out on the bus's own thread, which does not outlive the process. Does
// nothing when no tray was built.
void flush_tray_bus();

}  // namespace tz::shell
