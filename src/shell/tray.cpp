#include "shell/tray.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <system_error>

#include "shared/log.hpp"

namespace tz::shell {

namespace fs = std::filesystem;

namespace {

// The part of the AppIndicator interface the tray uses, resolved from the library at run time. The values
// of the two enumerations are the library's.
struct AppIndicatorApi {
  using Indicator = void;
  enum { kCategoryApplicationStatus = 0 };
  enum { kStatusActive = 1 };
  Indicator* (*new_with_path)(const char* id, const char* icon_name, int category,
                              const char* icon_theme_path);
  void (*set_status)(Indicator*, int status);
  void (*set_menu)(Indicator*, GtkMenu* menu);
  void (*set_title)(Indicator*, const char* title);
};

// Debian's AppIndicator library, or the older one with the same interface.
constexpr const char* kLibraries[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};

Result<AppIndicatorApi> load_app_indicator() {
  std::string errors;
  for (const char* name : kLibraries) {
    void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* e = dlerror();
      if (!errors.empty()) errors += "; ";
      errors += e ? e : name;
      continue;
    }
    AppIndicatorApi api{};
    bool ok = true;
    auto bind = [&](auto& fn, const char* symbol) {
      void* p = dlsym(lib, symbol);
      if (!p) ok = false;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    bind(api.new_with_path, "app_indicator_new_with_path");
    bind(api.set_status, "app_indicator_set_status");
    bind(api.set_menu, "app_indicator_set_menu");
    bind(api.set_title, "app_indicator_set_title");
    if (ok) return api;  // the library stays loaded for the life of the program
    dlclose(lib);
    if (!errors.empty()) errors += "; ";
    errors += std::string(name) + " lacks the AppIndicator functions";
  }
  return fail(AppError::custom("无法加载系统托盘库: " + errors));
}

// What a menu item's handler needs; lives as long as the item.
bool tray_built = false;  // on the GTK main thread only

struct MenuChoice {
  AppHandlePtr app;
  std::string id;
};

GtkWidget* menu_item(const AppHandlePtr& app, const char* id, const char* text) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  g_signal_connect_data(
      item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* choice = static_cast<MenuChoice*>(data);
        on_tray_menu_event(*choice->app, choice->id);
      }),
      new MenuChoice{app, id}, +[](gpointer data, GClosure*) { delete static_cast<MenuChoice*>(data); },
      GConnectFlags{});
  return item;
}

}  // namespace

Status setup_tray(const AppHandlePtr& app, GdkPixbuf* icon, const fs::path& icon_dir) {
  GtkWidget* show = menu_item(app, kTrayShowId, kTrayShowText);
  GtkWidget* quit = menu_item(app, kTrayQuitId, kTrayQuitText);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);
  g_object_ref_sink(menu);  // the menu lives as long as the tray: for the rest of the program

  if (!icon) return fail(AppError::custom("应用图标未配置"));

  auto api = load_app_indicator();
  if (!api) return fail(api.error());

  // Tray hosts read the icon by name from a folder, so it is written there as a file.
  std::error_code ec;
  fs::create_directories(icon_dir, ec);
  if (ec) return fail(AppError::io(icon_dir.string() + ": " + ec.message(), ec.value()));
  const std::string icon_name = kTrayIndicatorId;
  const fs::path icon_file = icon_dir / (icon_name + ".png");
  GError* error = nullptr;
  if (!gdk_pixbuf_save(icon, icon_file.c_str(), "png", &error, nullptr)) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(AppError::io(icon_file.string() + ": " + text));
  }

  void* indicator = api->new_with_path(kTrayIndicatorId, icon_name.c_str(),
                                       AppIndicatorApi::kCategoryApplicationStatus, icon_dir.c_str());
  if (!indicator) return fail(AppError::custom("创建系统托盘图标失败"));
  api->set_title(indicator, kTrayTooltip);
  api->set_menu(indicator, GTK_MENU(menu));
  api->set_status(indicator, AppIndicatorApi::kStatusActive);
  // The indicator is kept (never released): one tray icon for the life of the program.
  tray_built = true;

  log_info("tessaly_zoriv_lib", "系统托盘初始化完成");
  return {};
}

void flush_tray_bus() {
  if (!tray_built) return;
  // The indicator's connection is the shared session bus: this takes another reference, it opens nothing.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace tz::shell
