#include "shell/window_shell.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "services/updater/updater.hpp"
#include "shared/log.hpp"
#include "shared/user_file.hpp"
#include "shared/window_events.hpp"
#include "shell/app_schemes.hpp"
#include "shell/ipc_bridge.hpp"
#include "shell/main_thread.hpp"
#include "shell/media_server.hpp"
#include "shell/page_api.hpp"
#include "shell/services.hpp"
#include "shell/startup_trace.hpp"
#include "shell/window_frame.hpp"

namespace tz::shell {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kLogTarget = "tessaly_zoriv_lib::shell";

namespace {

// A JavaScript string literal holding `s` (JSON string syntax, with the two line separators JS forbids
// escaped).
std::string js_string(const std::string& s) {
  std::string out = json(s).dump(-1, ' ', false, json::error_handler_t::replace);
  std::string fixed;
  fixed.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i + 2 < out.size() && static_cast<unsigned char>(out[i]) == 0xE2 &&
        static_cast<unsigned char>(out[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(out[i + 2]) == 0xA8 || static_cast<unsigned char>(out[i + 2]) == 0xA9)) {
      fixed += out[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      fixed += out[i];
    }
  }
  return fixed;
}

// The page watcher is injected for the smoke test (TZ_PAGE_PROBE) and the start-up benchmark.
bool page_probe_requested() {
  return g_getenv("TZ_PAGE_PROBE") != nullptr || startup_trace_on();
}

}  // namespace

bool gpu_requested() {
  static const bool on = g_getenv("TZ_WEBVIEW_GPU") != nullptr;
  return on;
}

// ---------------------------------------------------------------------------------------------------------------

struct WindowShell::Impl {
  WindowShell* owner = nullptr;
  ShellConfig config;
  Dispatcher& dispatcher;
  web::AssetScope scope;
  SchemeSources schemes;
  std::unique_ptr<LoopbackServer> loopback;
  std::unique_ptr<CommandBridge> bridge;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  int exit_code = 0;
  bool exiting = false;
  bool interface_loaded = false;
  std::optional<std::string> previous_note;
  std::unique_ptr<Services> services;

  Impl(ShellConfig c, Dispatcher& d)
      : config(std::move(c)), dispatcher(d), scope(web::AssetScope::standard(config.data_dir)) {}

  // --- a quit asked for outside the page (the tray)
  //
  // The page answers "quit-requested" as it answers its own exit: it stores the edits it owes and ends the
  // program, asking first when a save fails. The shell watches: the page must take the event within
  // kPageAnswerMs, or it is hung and the program ends without it; a page that took it but has not ended the
  // program kQuitQuestionMs later (its waits for keys and saves are shorter) is asked again whether it runs,
  // and if it does it is asking the user, so the window is shown for the question to be seen.
  static constexpr guint kPageAnswerMs = 3000;
  static constexpr guint kQuitQuestionMs = 10000;
  // Keys the window handed to the page since it was loaded; each event tells the page the count, so an exit
  // waits for keys still on their way.
  guint64 keys_handed = 0;
  int quit_code = 0;
  guint quit_timer = 0;     // the watch's current wait; 0: no quit on its way
  unsigned quit_round = 0;  // which wait a page's late answer belongs to

  struct PageAnswer {
    Impl* m;
    unsigned round;
    void (Impl::*next)(JSCValue*);
  };

  void watch(guint ms, GSourceFunc fire) {
    if (quit_timer) g_source_remove(quit_timer);
    ++quit_round;
    quit_timer = g_timeout_add(ms, fire, this);
  }

  static gboolean on_page_silent(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->quit_timer = 0;
    std::fprintf(stderr, "the page did not answer the quit in time: ending without it\n");
    self->owner->request_exit(self->quit_code);
    return G_SOURCE_REMOVE;
  }

  // Runs `script` in the page; its value goes to `next` unless the page stays silent past kPageAnswerMs.
  void ask_page(const char* script, void (Impl::*next)(JSCValue*)) {
    watch(kPageAnswerMs, &Impl::on_page_silent);
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<PageAnswer> answer(static_cast<PageAnswer*>(data));
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          Impl* self = answer->m;
          if (answer->round == self->quit_round && self->quit_timer && !self->exiting) {
            g_source_remove(self->quit_timer);
            self->quit_timer = 0;
            (self->*answer->next)(value);
          }
          if (value) g_object_unref(value);
        },
        new PageAnswer{this, quit_round, next});
  }

  void begin_quit(int code) {
    if (exiting || quit_timer) return;
    if (!view || !interface_loaded || config.self_test) return owner->request_exit(code);
    quit_code = code;
    const std::string dispatch = "window.__tzShellDispatch ? window.__tzShellDispatch(" +
                                 js_string(kEventQuitRequested) + ", 'null', " + std::to_string(keys_handed) +
                                 ") : 0";
    ask_page(dispatch.c_str(), &Impl::on_quit_taken);
  }

  void on_quit_taken(JSCValue* listeners) {
    // No page listens (the page is still loading, or it is not the interface): nothing is owed.
    if (!listeners || !jsc_value_is_number(listeners) || jsc_value_to_int32(listeners) <= 0) {
      owner->request_exit(quit_code);
      return;
    }
    watch(
        kQuitQuestionMs, +[](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          self->quit_timer = 0;
          self->ask_page("1", &Impl::on_page_asking);
          return G_SOURCE_REMOVE;
        });
  }

  // The page runs but has not ended the program: it waits for the user's answer, which is theirs to give.
  void on_page_asking(JSCValue*) { show_window(); }

  void show_window() {
    gtk_window_deiconify(GTK_WINDOW(window));
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
  }

  // --- a page process that ended on its own
  //
  // The interface is loaded again, which starts a new page process. One that dies at every start (a broken
  // graphics stack, memory that is never granted) would be restarted forever, each time with a blank window:
  // after kReloadsPerWindow reloads within kReloadWindowUs the shell stops, says so in the window and the
  // log, and lets the user try again or quit.
  static constexpr std::size_t kReloadsPerWindow = 3;
  static constexpr gint64 kReloadWindowUs = 60 * G_USEC_PER_SEC;
  std::deque<gint64> reloads;  // monotonic times of the recent reloads
  GtkWidget* crash_dialog = nullptr;

  void on_page_process_ended(WebKitWebProcessTerminationReason reason) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !interface_loaded || exiting || crash_dialog)
      return;
    const gint64 now = g_get_monotonic_time();
    while (!reloads.empty() && now - reloads.front() > kReloadWindowUs) reloads.pop_front();
    if (reloads.size() < kReloadsPerWindow) {
      reloads.push_back(now);
      log_warn(kLogTarget, "界面进程意外退出（" + std::string(termination_text(reason)) + "），重新加载界面");
      webkit_web_view_load_uri(view, "app://main/");
      return;
    }
    log_error(kLogTarget, "界面进程一分钟内意外退出 " + std::to_string(reloads.size() + 1) +
                              " 次（最近一次：" + termination_text(reason) + "），停止自动重新加载");
    show_crash_dialog();
  }

  static const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED:
        return "崩溃";
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "内存超限";
      default:
        return "结束";
    }
  }

  enum { kRetry = 1, kQuit = 2 };

  void show_crash_dialog() {
    show_window();
    crash_dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_NONE, "界面进程反复意外退出，已停止自动重新加载");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(crash_dialog),
        "一分钟内界面进程已退出 %zu 次。已保存的内容不受影响。可以重试，或退出后重新启动程序；详情见日志。",
        reloads.size() + 1);
    gtk_window_set_title(GTK_WINDOW(crash_dialog), kProductName);
    gtk_dialog_add_button(GTK_DIALOG(crash_dialog), "退出", kQuit);
    gtk_dialog_add_button(GTK_DIALOG(crash_dialog), "重试", kRetry);
    gtk_dialog_set_default_response(GTK_DIALOG(crash_dialog), kRetry);
    g_signal_connect(crash_dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       gtk_widget_destroy(GTK_WIDGET(d));
                       self->crash_dialog = nullptr;
                       if (response == kRetry) {
                         self->reloads.clear();
                         webkit_web_view_load_uri(self->view, "app://main/");
                       } else {
                         self->owner->request_exit(0);
                       }
                     }),
                     this);
    gtk_widget_show_all(crash_dialog);
  }

  // --- navigation, new windows, permissions, downloads

  static bool open_externally_allowed(const std::string& uri) {
    for (const char* s : {"http://", "https://", "mailto:", "tel:"}) {
      if (g_ascii_strncasecmp(uri.c_str(), s, strlen(s)) == 0) return true;
    }
    return false;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // No downloads: a response the view cannot show is dropped.
      auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
      if (!webkit_response_policy_decision_is_mime_type_supported(rd)) {
        webkit_policy_decision_ignore(d);
        return TRUE;
      }
      return FALSE;
    }
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_app_page(uri.c_str()) || uri == "about:blank")) {
      webkit_policy_decision_use(d);
      return TRUE;
    }
    // Leaving the app origin is refused; a link the user clicked goes to the system's handler instead.
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action) && open_externally_allowed(uri)) {
      self->services->open_url(uri, nullptr);
    }
    webkit_policy_decision_ignore(d);
    return TRUE;
  }

  // window.open arrives here, not in decide-policy; no second view is ever made.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  static void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
  }

  // --- page script

  std::string page_config_json() const {
    auto dir = [](GUserDirectory d) -> json {
      const char* p = g_get_user_special_dir(d);
      return p ? json(p) : json(nullptr);
    };
    json dirs = {
        {"appData", config.data_dir.string()},
        {"appConfig", (fs::path(g_get_user_config_dir()) / kIdentifier).string()},
        {"appCache", config.cache_dir.string()},
        {"appLog", (config.data_dir / "logs").string()},
        {"home", g_get_home_dir()},
        {"data", g_get_user_data_dir()},
        {"config", g_get_user_config_dir()},
        {"cache", g_get_user_cache_dir()},
        {"temp", g_get_tmp_dir()},
        {"download", dir(G_USER_DIRECTORY_DOWNLOAD)},
        {"document", dir(G_USER_DIRECTORY_DOCUMENTS)},
        {"desktop", dir(G_USER_DIRECTORY_DESKTOP)},
        {"picture", dir(G_USER_DIRECTORY_PICTURES)},
        {"video", dir(G_USER_DIRECTORY_VIDEOS)},
        {"audio", dir(G_USER_DIRECTORY_MUSIC)},
        {"public", dir(G_USER_DIRECTORY_PUBLIC_SHARE)},
        {"template", dir(G_USER_DIRECTORY_TEMPLATES)},
    };
    std::string shell_version = "webkitgtk-" + std::to_string(webkit_get_major_version()) + "." +
                                std::to_string(webkit_get_minor_version()) + "." +
                                std::to_string(webkit_get_micro_version());
    json cfg = {
      {"assetBase", loopback->media_base()},
      {"version", TZ_APP_VERSION},
      {"name", kProductName},
      {"identifier", kIdentifier},
      {"shellVersion", shell_version},
#if defined(__x86_64__)
      {"arch", "x86_64"},
#elif defined(__aarch64__)
      {"arch", "aarch64"},
#else
      {"arch", "unknown"},
#endif
      {"selftest", config.self_test},
      {"selftestMode", config.self_test_mode},
      {"dirs", dirs}
    };
    return cfg.dump(-1, ' ', false, json::error_handler_t::replace);
  }
};

// ---------------------------------------------------------------------------------------------------------------

WindowShell::WindowShell(ShellConfig config, Dispatcher& dispatcher)
    : impl_(std::make_unique<Impl>(std::move(config), dispatcher)) {
  impl_->owner = this;
}

WindowShell::~WindowShell() = default;

std::shared_ptr<WindowShell> WindowShell::create(ShellConfig config, Dispatcher& dispatcher) {
  return std::shared_ptr<WindowShell>(new WindowShell(std::move(config), dispatcher));
}

bool WindowShell::open_window(std::string* error) {
  Impl& m = *impl_;
  if (!m.config.files) m.config.files = &embedded::ui_files();
  if (m.config.self_test) {
    std::ifstream in(m.config.data_dir / "selftest-note.txt");
    if (in) {
      std::stringstream s;
      s << in.rdbuf();
      m.previous_note = s.str();
    }
  }
  startup_mark("open-window");
  m.loopback = LoopbackServer::start(m.scope, kAppOrigin, error);
  if (!m.loopback) return false;
  CommandBridge::Host bridge_host;
  bridge_host.dispatcher = &m.dispatcher;
  bridge_host.handle = [this] { return AppHandlePtr(shared_from_this()); };
  m.bridge = std::make_unique<CommandBridge>(std::move(bridge_host));
  if (!m.bridge->ready()) {
    if (error) *error = "no random source for the page key";
    return false;
  }
  m.schemes.files = m.config.files;
  m.schemes.scope = &m.scope;
  m.schemes.csp = web::app_csp(m.config.files->script_hashes, m.loopback->origin());
  startup_mark("asset-server");

  // Website data (local storage among it) lives in the data folder and survives restarts.
  std::string data = (m.config.data_dir / "webview").string();
  std::string cache = (m.config.cache_dir / "webview").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  startup_mark("data-manager");
  m.context = webkit_web_context_new_with_website_data_manager(manager);
  startup_mark("web-context");
  g_object_unref(manager);
  // The page extension beside the program carries large call data (see ipc_bridge.hpp).
  const fs::path extensions = m.config.program.parent_path() / "web-extensions";
  if (!m.config.program.empty())
    webkit_web_context_set_web_extensions_directory(m.context, extensions.c_str());
  g_signal_connect(m.context, "download-started", G_CALLBACK(&Impl::on_download), &m);
  webkit_web_context_set_cache_model(m.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_schemes(m.context, &m.schemes);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string source = std::string(page_api_source()) + "(" + js_string(m.bridge->page_key()) + ", " +
                       m.page_config_json() + ");";
  const char* allow[] = {"app://main/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  const bool probe = page_probe_requested();
  if (probe) {
    // The page watcher, for the interface's smoke test and the start-up benchmark: its reports go to standard
    // output as "tz-probe <report>", the first painted screen also as a start-up mark.
    // "shot NAME" saves what the window shows as NAME.png in the folder TZ_PROBE_SHOTS names, before the
    // next message from the page is handled.
    g_signal_connect(
        ucm, "script-message-received::tzProbe",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
          const std::string_view report = text ? text : "";
          if (report == "first-screen") startup_mark("first-screen");
          const char* shots = g_getenv("TZ_PROBE_SHOTS");
          if (report.starts_with("shot ") && shots && self->window) {
            std::string name;
            for (char c : report.substr(5)) name += g_ascii_isalnum(c) || c == '-' ? c : '_';
            save_window_png(self->window, std::filesystem::path(shots) / (name + ".png"));
          }
          std::printf("tz-probe %s\n", text ? text : "");
          std::fflush(stdout);
          g_free(text);
        }),
        &m);
    webkit_user_content_manager_register_script_message_handler(ucm, "tzProbe");
    const char* walk = g_getenv("TZ_PAGE_PROBE");
    const std::string watcher_source =
        "(" + std::string(page_probe_source()) + ")(" + js_string(walk ? walk : "") + ");";
    WebKitUserScript* watcher =
        webkit_user_script_new(watcher_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, watcher);
    webkit_user_script_unref(watcher);
    // A test's own walk through the interface, from a file (TZ_PAGE_PROBE_SCRIPT), after the watcher.
    if (const char* walk_file = g_getenv("TZ_PAGE_PROBE_SCRIPT")) {
      if (auto walk_source = user_file::read_all(walk_file, user_file::kMiB)) {
        WebKitUserScript* tour =
            webkit_user_script_new(walk_source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(ucm, tour);
        webkit_user_script_unref(tour);
      } else {
        std::printf("tz-probe problem script: %s: %s\n", walk_file, walk_source.error().display().c_str());
        std::fflush(stdout);
      }
    }
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // The inspector only on a developer's request.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("TZ_WEBVIEW_DEVTOOLS") != nullptr);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Pages are painted on the CPU: a writing workbench gains nothing from GPU compositing, and the GL
  // stack it brings costs about 100 MB in the page process (more under software GL). A developer can ask
  // for the GPU path to compare.
  webkit_settings_set_hardware_acceleration_policy(settings, gpu_requested()
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page's console reaches standard output in self-tests, or when a developer asks for it.
  if (m.config.self_test || probe || g_getenv("TZ_WEBVIEW_CONSOLE")) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }

  startup_mark("context-created");
  m.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m.context,
                                        "user-content-manager", ucm, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(m.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &m);
  g_signal_connect(m.view, "create", G_CALLBACK(&Impl::on_create), &m);
  g_signal_connect(m.view, "permission-request", G_CALLBACK(&Impl::on_permission_request), &m);
  // A crashed page process would leave a blank window: load the interface again (within limits, see
  // on_page_process_ended).
  g_signal_connect(m.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                     if (page_probe_requested()) {
                       std::printf("tz-probe problem crash: the page process ended (%d)\n",
                                   static_cast<int>(reason));
                       std::fflush(stdout);
                     }
                     static_cast<Impl*>(data)->on_page_process_ended(reason);
                   }),
                   &m);
  if (probe) {
    // WebKit's own tooltip is never to be shown (the interface draws its own): the watcher reports it.
    g_signal_connect(
        m.view, "notify::has-tooltip", G_CALLBACK(+[](GObject* v, GParamSpec*, gpointer) {
          if (!gtk_widget_get_has_tooltip(GTK_WIDGET(v))) return;
          std::printf("tz-probe problem native-tooltip: the window shows WebKit's own tooltip\n");
          std::fflush(stdout);
        }),
        nullptr);
  }
  if (startup_trace_on()) {
    g_signal_connect(m.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                       if (!is_app_page(webkit_web_view_get_uri(v))) return;
                       if (event == WEBKIT_LOAD_COMMITTED) startup_mark("page-committed");
                       if (event == WEBKIT_LOAD_FINISHED) startup_mark("page-finished");
                     }),
                     nullptr);
  }
  g_signal_connect(m.view, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     ++static_cast<Impl*>(data)->keys_handed;
                     return FALSE;
                   }),
                   &m);
  g_signal_connect(m.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->keys_handed = 0;
                   }),
                   &m);
  gtk_widget_add_events(GTK_WIDGET(m.view), GDK_BUTTON_PRESS_MASK);

  m.window = create_main_window(m.view, m.config.icon, this);

  ServicesHost host;
  host.window = m.window;
  host.view = m.view;
  host.self_test = m.config.self_test;
  host.screenshot = m.config.screenshot;
  host.data_dir = m.config.data_dir;
  host.previous_note = m.previous_note;
  host.handle = this;
  updater::Settings update_settings;
  update_settings.endpoint = TZ_UPDATE_ENDPOINT;
  update_settings.pubkey = TZ_UPDATE_PUBKEY;
  update_settings.current_version = TZ_APP_VERSION;
  update_settings.program = m.config.program;
  host.updater = std::make_shared<updater::Session>(
      std::move(update_settings),
      [this](const std::string& payload) { emit(updater::kProgressEvent, payload); });
  m.services = std::make_unique<Services>(host);
  m.bridge->attach(ucm, m.view, m.services.get());
  g_object_unref(ucm);

  follow_desktop_color_scheme();
  // Shown by load_interface, once the page has been asked for.
  return true;
}

void WindowShell::load_interface() {
  Impl& m = *impl_;
  if (!m.view || m.interface_loaded) return;
  m.interface_loaded = true;
  // The page first, the window after: showing the window (realizing it, the X round trips, the first
  // frame of an empty view) takes a while on the main thread, and the page process starts meanwhile.
  webkit_web_view_load_uri(m.view, "app://main/");
  startup_mark("web-process-asked");
  gtk_widget_show_all(m.window);
  gtk_window_present(GTK_WINDOW(m.window));
  startup_mark("window-shown");

  if (m.config.screenshot && !m.config.self_test) {
    // A developer's picture of the interface: taken a few seconds after start, the program keeps running.
    const char* delay = g_getenv("TZ_SCREENSHOT_DELAY");
    g_timeout_add_seconds(
        delay ? static_cast<guint>(std::atoi(delay)) : 6,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          save_window_png(self->window, *self->config.screenshot);
          return G_SOURCE_REMOVE;
        },
        &m);
  }

  if (m.config.self_test && m.config.self_test_mode == "full") {
    g_timeout_add_seconds(
        static_cast<guint>(m.config.self_test_timeout_s),
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          std::printf("self-test timed out\n0 passed, 1 failed\n");
          std::fflush(stdout);
          self->owner->request_exit(1);
          return G_SOURCE_REMOVE;
        },
        &m);
  }
}

int WindowShell::run() {
  gtk_main();
  return impl_->exit_code;
}

Result<fs::path> WindowShell::data_dir() const {
  return impl_->config.data_dir;
}

void WindowShell::emit(const std::string& event, const std::string& payload_json) {
  // The payload travels as a string and is parsed by the page, so text that is not JSON cannot run as script.
  std::string js = "window.__tzShellDispatch&&window.__tzShellDispatch(" + js_string(event) + "," +
                   js_string(payload_json) + ",";
  Impl* m = impl_.get();
  post_to_main([m, js = std::move(js)] {
    if (!m->view || m->exiting) return;
    const std::string call = js + std::to_string(m->keys_handed) + ")";
    webkit_web_view_evaluate_javascript(m->view, call.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  });
}

void WindowShell::reveal_main_window() {
  Impl* m = impl_.get();
  post_to_main([m] {
    if (m->window) m->show_window();
  });
}

void WindowShell::hide_main_window() {
  Impl* m = impl_.get();
  post_to_main([m] {
    if (m->window) gtk_widget_hide(m->window);
  });
}

void WindowShell::request_exit(int code) {
  Impl* m = impl_.get();
  post_to_main([m, code] {
    if (m->exiting) return;
    m->exiting = true;
    m->exit_code = code;
    gtk_main_quit();
  });
}

void WindowShell::request_exit_after_saves(int code) {
  Impl* m = impl_.get();
  post_to_main([m, code] { m->begin_quit(code); });
}

void WindowShell::request_relaunch() {
  Impl* m = impl_.get();
  post_to_main([m] {
    const std::vector<std::string> args(m->config.argv.begin() + (m->config.argv.empty() ? 0 : 1),
                                        m->config.argv.end());
    // Replaced in place, so the new program owns the single-instance port at once (our sockets are
    // close-on-exec) instead of finding this one still holding it.
    const AppError failed = updater::relaunch(m->config.program, args);
    std::fprintf(stderr, "%s\n", failed.display().c_str());
    m->owner->request_exit(0);
  });
}

}  // namespace tz::shell
