// The events the window itself sends the page, and their payloads; the services name theirs beside their
// emitters.
#pragma once

#include <string>

namespace tz {

// Payload null: the desktop or the page asked to close the window; the interface decides what that means.
inline constexpr const char* kEventCloseRequested = "close-requested";
// Payload null: the user ended the program from outside the page (the tray's quit); the page stores what it
// owes and ends it.
inline constexpr const char* kEventQuitRequested = "quit-requested";
// Payload {width, height} in device pixels, after each change of size.
inline constexpr const char* kEventWindowResized = "tz://resize";
// Payload {x, y}, after each move.
inline constexpr const char* kEventWindowMoved = "tz://move";
// Payload true when the window gained the focus, false when it lost it.
inline constexpr const char* kEventWindowFocus = "tz://focus";

std::string window_size_json(int width, int height);
std::string window_position_json(int x, int y);

}  // namespace tz
