/*
 * Turns window geometry into compact JSON text, with ordered_json keeping keys as inserted.
 */
#include "shared/window_events.hpp"

#include <nlohmann/json.hpp>

namespace tz {

std::string window_size_json(int width, int height) {
  return nlohmann::ordered_json{{"width", width}, {"height", height}}.dump();
}

std::string window_position_json(int x, int y) {
  // Negatives stay signed: (-8, 0) gives {"x":-8,"y":0}.
  return nlohmann::ordered_json{{"x", x}, {"y", y}}.dump();
}

}  // namespace tz
