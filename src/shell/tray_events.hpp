// What the tray's menu and icon events do to the window. Kept apart from the tray itself, which needs GTK.
#pragma once

#include <string>
#include <string_view>

#include "shared/app_handle.hpp"

namespace tz::shell {

inline constexpr const char* kTrayShowId = "show";
inline constexpr const char* kTrayQuitId = "quit";

enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };

// An event on the icon itself, as a tray facility reports it.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  TrayButton button = TrayButton::Left;
  TrayButtonState state = TrayButtonState::Up;
  double x = 0, y = 0;
  std::string id;
};

// A menu choice: "show" reveals the window, "quit" ends the program with status 0 once the page has stored
// the edits it owes (running jobs are not waited for: they end with the process), anything else is ignored.
inline void on_tray_menu_event(AppHandle& app, std::string_view id) {
  if (id == kTrayShowId) {
    app.reveal_main_window();
  } else if (id == kTrayQuitId) {
    app.request_exit_after_saves(0);
  }
}

// Only a released left click reveals the window; every other event on the icon does nothing.
inline void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayButton::Left &&
      event.state == TrayButtonState::Up) {
    app.reveal_main_window();
  }
}

}  // namespace tz::shell
