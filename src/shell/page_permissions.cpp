#include "shell/page_permissions.hpp"

#include <glib.h>

#include <set>

namespace tz::shell {

namespace {

const std::set<std::string>& allowed_operations() {
  // What the page's capability grants: the window's queries and six actions, the dialogs, the opener and the
  // process service. Setters such as show, focus, set_title or set_size are deliberately absent.
  static const std::set<std::string> ops = {
      "window.minimize",
      "window.maximize",
      "window.toggle_maximize",
      "window.close",
      "window.hide",
      "window.start_dragging",
      "window.is_maximized",
      "window.is_minimized",
      "window.is_fullscreen",
      "window.is_focused",
      "window.is_decorated",
      "window.is_resizable",
      "window.is_visible",
      "window.title",
      "window.inner_size",
      "window.outer_size",
      "window.inner_position",
      "window.outer_position",
      "window.scale_factor",
      "window.theme",
      "dialog.open",
      "dialog.save",
      "dialog.message",
      "opener.open_url",
      "opener.reveal_item_in_dir",
      "process.exit",
      "process.restart",
      "updater.check",
      "updater.download",
      "updater.install",
      "updater.download_and_install",
      "updater.cancel",
      "updater.close",
  };
  return ops;
}

}  // namespace

bool operation_allowed(const std::string& op, bool self_test) {
  if (self_test && op.rfind("selftest.", 0) == 0) return true;
  return allowed_operations().count(op) > 0;
}

bool opener_url_allowed(const std::string& url) {
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return false;
  std::string s = scheme;
  g_free(scheme);
  for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

}  // namespace tz::shell
