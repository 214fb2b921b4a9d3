/*
 * Carries out the operations a page asks for and answers each through its Responder, with a
 * success flag and JSON text. Services::call checks the permission table, then routes by name to
 * the window, dialog, opener, process, updater or self-test code. Most answers come before call
 * returns, but dialogs answer from their response signal and updater work from a detached thread.
 * Members carry state between calls, such as the last button press and the last save folder. The
 * free functions keep private variables out of launched programs and copy the desktop's colour
 * preference into the GTK setting that the theme query reads.
 */
#include "shell/services.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>

#include "shared/window_events.hpp"
#include "shell/file_choosers.hpp"
#include "shell/page_permissions.hpp"

namespace tz::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A missing key, a value of another type and arguments that are not an object all give an empty
// string, so callers test only for empty.
std::string str(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The text is sent as a quoted and escaped JSON string, because the second argument of a Responder
// is JSON for failures as well as for results.
void reject(const Responder& respond, const std::string& text) {
  respond(false, json(text).dump());
}

GtkWindow* toplevel(const ServicesHost& h) {
  return GTK_WINDOW(h.window);
}

// The explicit GTK preference wins; otherwise the theme's name decides. "Adwaita-dark" counts as
// dark and "Adwaita" does not; the suffix test is case-sensitive.
bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  if (dark) return true;
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
  bool named_dark = theme && g_str_has_suffix(theme, "-dark");
  // g_object_get hands back a copy of the string, which must be freed; g_free accepts null.
  g_free(theme);
  return named_dark;
}

}  // namespace

// Declared ahead because selftest_op calls it before its definition further down.
void apply_color_scheme(GVariant* value);

// Gives false when the window has no GdkWindow yet (it is not realized), when its pixels cannot be
// read or when the file cannot be written.
bool save_window_png(GtkWidget* window, const fs::path& file) {
  GdkWindow* gw = gtk_widget_get_window(window);
  if (!gw) return false;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
  if (!shot) return false;
  bool ok = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return ok;
}

// The signal handler keeps a pointer to press_, so this object must stay at the same address for
// as long as the view can deliver button presses.
Services::Services(ServicesHost host) : host_(std::move(host)) {
  g_signal_connect(host_.view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* ev, gpointer d) -> gboolean {
                     auto* p = static_cast<Press*>(d);
                     p->button = ev->button;
                     // Root coordinates, relative to the screen, are kept because
                     // gtk_window_begin_move_drag expects those and not positions within the view.
                     p->x_root = static_cast<int>(ev->x_root);
                     p->y_root = static_cast<int>(ev->y_root);
                     p->time = ev->time;
                     // FALSE lets the press travel on to the web view; TRUE would swallow every
                     // click on the page.
                     return FALSE;
                   }),
                   &press_);
}

// Anything outside the permission table stops at the first check, so the branches below see only
// permitted names. Each branch hands the responder on or answers itself, then returns, which gives
// one answer per call.
void Services::call(const std::string& op, const json& args, Responder respond) {
  if (!operation_allowed(op, host_.self_test)) {
    reject(respond, op + " not allowed");
    return;
  }
  // The prefix "window." is 7 characters long, so "window.minimize" reaches window_op as
  // "minimize". The selftest and updater prefixes are cut the same way, at 9 and 8.
  if (op.rfind("window.", 0) == 0) return window_op(op.substr(7), std::move(respond));
  if (op == "dialog.open") return file_dialog(false, args, std::move(respond));
  if (op == "dialog.save") return file_dialog(true, args, std::move(respond));
  if (op == "dialog.message") return message_dialog(args, std::move(respond));
  if (op == "opener.open_url") {
    // An explicit null for "with" counts as not given.
    if (args.contains("with") && !args["with"].is_null()) {
      // Naming a program to run is not offered: only the system's default handler opens URLs.
      reject(respond, "opening with a named program is not allowed");
      return;
    }
    // A pointer to the local responder is enough here, since open_url answers before it returns
    // and does not keep it.
    return open_url(str(args, "url"), &respond);
  }
  if (op == "opener.reveal_item_in_dir") return reveal_item(str(args, "path"), std::move(respond));
  if (op == "process.exit") {
    // A missing code, or one that is not a JSON integer, becomes 0: 3 exits with 3, while "3" or
    // 3.0 exits with 0.
    int code = args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    // The answer goes out before the exit is requested, so the page's call is not left open by the
    // shutdown. The restart branch keeps the same order.
    respond(true, "null");
    host_.handle->request_exit(code);
    return;
  }
  if (op == "process.restart") {
    respond(true, "null");
    host_.handle->request_relaunch();
    return;
  }
  if (op.rfind("selftest.", 0) == 0) return selftest_op(op.substr(9), args, std::move(respond));
  if (op.rfind("updater.", 0) == 0) return updater_op(op.substr(8), std::move(respond));
  // Every name now in the table has a branch above; this answers for one added to the table
  // without a handler.
  reject(respond, op + " not allowed");
}

// The thread takes its own copies of the session pointer and the name. The session therefore stays
// alive while the work runs, and the caller's temporary string may go away at once. Each call has
// a thread of its own, so a cancel need not wait for a running download to return.
void Services::updater_op(const std::string& op, Responder respond) {
  if (!host_.updater) return reject(respond, "updater not available");
  // Network and disk work: off the interface thread; the answer finds its way back by itself, after the
  // progress events the operation emitted.
  std::thread([session = host_.updater, op, respond = std::move(respond)] {
    // For operations without a result: success answers null, failure answers the error's display
    // text as a JSON string.
    auto answer = [&](const Status& done) {
      if (done)
        respond(true, "null");
      else
        respond(false, json(done.error().display()).dump());
    };
    if (op == "check") {
      // A successful check already yields JSON text, so it is passed on as it is; dumping it again
      // would turn it into a quoted string.
      auto found = session->check();
      if (found)
        respond(true, *found);
      else
        respond(false, json(found.error().display()).dump());
    } else if (op == "download") {
      answer(session->download());
    } else if (op == "install") {
      answer(session->install());
    } else if (op == "download_and_install") {
      answer(session->download_and_install());
    } else if (op == "cancel") {
      // Cancel and close report no failure: the answer is null whatever state the session was in.
      session->cancel();
      respond(true, "null");
    } else if (op == "close") {
      session->close();
      respond(true, "null");
    } else {
      respond(false, json("updater." + op + " not allowed").dump());
    }
  }).detach();
}

void Services::window_op(const std::string& op, Responder respond) {
  GtkWindow* w = toplevel(host_);
  GdkWindow* gw = gtk_widget_get_window(host_.window);
  // Before the window is realized there is no GdkWindow; the state is then 0, and the minimized
  // and fullscreen queries answer false.
  GdkWindowState state = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
  int scale = gtk_widget_get_scale_factor(host_.window);
  // The replace handler turns invalid UTF-8 into replacement characters, where a plain dump would
  // throw.
  auto ok = [&](const json& v) { respond(true, v.dump(-1, ' ', false, json::error_handler_t::replace)); };
  if (op == "minimize") {
    gtk_window_iconify(w);
    ok(nullptr);
  } else if (op == "maximize") {
    gtk_window_maximize(w);
    ok(nullptr);
  } else if (op == "toggle_maximize") {
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
    ok(nullptr);
  } else if (op == "close") {
    // A close request from the page is the same as one from the desktop: the interface decides.
    host_.handle->emit(kEventCloseRequested, "null");
    // The window is still open when this answer goes out, because the branch only emits the event.
    ok(nullptr);
  } else if (op == "hide") {
    gtk_widget_hide(host_.window);
    ok(nullptr);
  } else if (op == "start_dragging") {
    // GDK numbers real buttons from 1, so 0 means that no press has reached the view yet.
    if (press_.button == 0) {
      reject(respond, "no pointer press to drag from");
      return;
    }
    // The window manager takes the drag over from a real press, which is why the button, position
    // and time recorded by the constructor's handler are passed on.
    gtk_window_begin_move_drag(w, static_cast<gint>(press_.button), press_.x_root, press_.y_root,
                               press_.time);
    ok(nullptr);
  } else if (op == "is_maximized") {
    ok(static_cast<bool>(gtk_window_is_maximized(w)));
  } else if (op == "is_minimized") {
    ok((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  } else if (op == "is_fullscreen") {
    ok((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  } else if (op == "is_focused") {
    ok(static_cast<bool>(gtk_window_is_active(w)));
  } else if (op == "is_decorated") {
    ok(static_cast<bool>(gtk_window_get_decorated(w)));
  } else if (op == "is_resizable") {
    ok(static_cast<bool>(gtk_window_get_resizable(w)));
  } else if (op == "is_visible") {
    ok(static_cast<bool>(gtk_widget_get_visible(host_.window)));
  } else if (op == "title") {
    // GTK returns null for a window whose title was never set; the page gets an empty string
    // instead.
    ok(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
  } else if (op == "inner_size" || op == "outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    // GTK measures in logical pixels and the page is given device pixels: 1280 by 800 at scale 2
    // is answered as 2560 by 1600. Positions are converted the same way.
    ok(json{{"width", width * scale}, {"height", height * scale}});
  } else if (op == "inner_position" || op == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    ok(json{{"x", x * scale}, {"y", y * scale}});
  } else if (op == "scale_factor") {
    ok(scale);
  } else if (op == "theme") {
    ok(prefers_dark() ? "dark" : "light");
  } else {
    reject(respond, "window." + op + " not allowed");
  }
}

// Open and save dialogs: {title, defaultPath, filters: [{name, extensions}], multiple, directory}. Answers
// the chosen path, a list of paths when several may be chosen, or null when cancelled.
void Services::file_dialog(bool save, const json& args, Responder respond) {
  // Saving ignores both flags: a save dialog names one file, and GTK does not support multiple
  // selection in that mode.
  bool directory = !save && args.value("directory", false);
  bool multiple = !save && args.value("multiple", false);
  GtkFileChooserAction action =
      save ? GTK_FILE_CHOOSER_ACTION_SAVE
           : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  std::string title = str(args, "title");
  // Without a title from the page, one is derived from the kind of dialog and the first filter's
  // name, which stays empty if the filters are missing or malformed.
  if (title.empty()) {
    std::string filter_name;
    if (args.contains("filters") && args["filters"].is_array() && !args["filters"].empty() &&
        args["filters"][0].is_object()) {
      filter_name = str(args["filters"][0], "name");
    }
    title = chooser_title(save, directory, multiple, filter_name);
  }
  // A native chooser is not a widget that GTK destroys with its parent: this reference belongs to
  // us, and the response handler releases it.
  GtkFileChooserNative* dlg =
      gtk_file_chooser_native_new(title.c_str(), toplevel(host_), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // The result is read back as file names, so locations without a local path must not be
  // selectable.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (args.contains("filters") && args["filters"].is_array() && !directory) {
    for (const auto& f : args["filters"]) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      std::string name = str(f, "name");
      gtk_file_filter_set_name(filter, name.c_str());
      if (f.contains("extensions") && f["extensions"].is_array()) {
        for (const auto& e : f["extensions"]) {
          if (!e.is_string()) continue;
          std::string ext = e.get<std::string>();
          // A lone "*" must match every file; going through the code below it would become "*.*"
          // and miss names without a dot.
          if (ext == "*") {
            gtk_file_filter_add_pattern(filter, "*");
            continue;
          }
          // Case-insensitive pattern, since the chooser's patterns are case-sensitive.
          std::string pattern = "*.";
          // Each letter becomes a two-character set and the rest is copied: "mp4" gives
          // "*.[mM][pP]4", which also matches "CLIP.MP4".
          for (char c : ext) {
            if (g_ascii_isalpha(c)) {
              pattern += '[';
              pattern += g_ascii_tolower(c);
              pattern += g_ascii_toupper(c);
              pattern += ']';
            } else {
              pattern += c;
            }
          }
          gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
      }
      // The chooser takes over the filter's floating reference, so nothing is released here.
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  std::string def = str(args, "defaultPath");
  std::error_code ec;
  std::string start_folder;
  // An existing folder is used as the start for opening and saving alike. The error_code overload
  // makes an unreadable path count as "not a folder" instead of throwing.
  if (!def.empty() && fs::is_directory(def, ec)) {
    start_folder = def;
  } else if (save) {
    // Never the program's working folder: the folder of the suggestion, the last one saved into, documents.
    const gchar* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    // GLib returns null when no documents folder is configured, hence the empty string. Both
    // folder strings belong to GLib and must not be freed.
    SaveStart start = save_start(def, last_save_folder_, documents ? documents : "", g_get_home_dir());
    start_folder = start.folder.string();
    if (!start.name.empty()) gtk_file_chooser_set_current_name(chooser, start.name.c_str());
  } else if (!def.empty() && fs::exists(def, ec)) {
    // Selecting an existing file also moves the chooser to its folder, so start_folder stays empty
    // and the call below is skipped.
    gtk_file_chooser_set_filename(chooser, def.c_str());
  }
  if (!start_folder.empty()) gtk_file_chooser_set_current_folder(chooser, start_folder.c_str());
  last_chooser_ = {{"title", title}, {"folder", start_folder}};
  // Holds what the response handler needs after file_dialog has returned. The handler deletes it,
  // and through self it writes to this object, which must outlive the dialog.
  struct Pending {
    Services* self;
    Responder respond;
    bool multiple;
    bool save;
  };
  auto* pending = new Pending{this, std::move(respond), multiple, save};
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     // Stays null unless the dialog is accepted, so cancelling is a successful
                     // call with a null result, not an error.
                     json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The caller owns both the list and its strings: the loop frees each string
                       // once it is copied, then the list itself goes.
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       json list = json::array();
                       for (GSList* it = files; it; it = it->next) {
                         list.push_back(static_cast<char*>(it->data));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                       // Only an accepted save moves the remembered folder: "/home/u/a.txt" stores
                       // "/home/u", which the next save dialog passes to save_start.
                       if (p->save && !list.empty()) {
                         p->self->last_save_folder_ = fs::path(list[0].get<std::string>()).parent_path();
                       }
                       // When several may be chosen the answer is an array even for a single file,
                       // so its shape depends on the request and not on the selection.
                       if (p->multiple) {
                         result = list;
                       } else if (!list.empty()) {
                         result = list[0];
                       }
                     }
                     // Linux file names may hold bytes that are not UTF-8; replacing them keeps
                     // dump from throwing inside a GTK callback.
                     p->respond(true, result.dump(-1, ' ', false, json::error_handler_t::replace));
                     delete p;
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
  if (host_.self_test) {
    // Nobody clicks in a self-test: once the chooser is up, accept what its options preselected.
    struct Poll {
      int tries = 0;
    };
    // Looks every 300 ms and gives up after the 30th miss, about 9 seconds. The destroy callback
    // frees the counter whichever way the timer ends.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 300,
        +[](gpointer data) -> gboolean {
          auto* poll = static_cast<Poll*>(data);
          GList* tops = gtk_window_list_toplevels();
          GtkWidget* chooser = nullptr;
          // The native chooser does not expose its dialog, so the visible one is searched for
          // among the program's top-level windows.
          for (GList* it = tops; it; it = it->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
              chooser = GTK_WIDGET(it->data);
            }
          }
          g_list_free(tops);
          if (chooser) {
            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
            return G_SOURCE_REMOVE;
          }
          return ++poll->tries < 30 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new Poll, [](gpointer d) { delete static_cast<Poll*>(d); });
  }
}

// Message and confirmation dialogs: {message, title, kind: info|warning|error, buttons: ok|ok_cancel|yes_no,
// okLabel, cancelLabel}. Answers true for OK/Yes, false otherwise.
void Services::message_dialog(const json& args, Responder respond) {
  std::string kind = str(args, "kind"), buttons = str(args, "buttons");
  // A warning or error kind decides first. Otherwise the buttons do: "info" with "yes_no" shows
  // the question type, while "info" with "ok" or no buttons shows the information type.
  GtkMessageType type = kind == "warning"                    ? GTK_MESSAGE_WARNING
                        : kind == "error"                    ? GTK_MESSAGE_ERROR
                        : buttons == "ok" || buttons.empty() ? GTK_MESSAGE_INFO
                                                             : GTK_MESSAGE_QUESTION;
  std::string message = str(args, "message");
  // The message goes through "%s" so that a percent sign in it, as in "50% done", is not read as a
  // format.
  GtkWidget* dlg = gtk_message_dialog_new(
      toplevel(host_), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", message.c_str());
  std::string title = str(args, "title");
  gtk_window_set_title(GTK_WINDOW(dlg), title.empty() ? "TessalyAI漫剧创作" : title.c_str());
  std::string ok_label = str(args, "okLabel"), cancel_label = str(args, "cancelLabel");
  if (buttons == "yes_no") {
    gtk_dialog_add_button(GTK_DIALOG(dlg), cancel_label.empty() ? "否" : cancel_label.c_str(),
                          GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dlg), ok_label.empty() ? "是" : ok_label.c_str(), GTK_RESPONSE_YES);
  } else if (buttons == "ok_cancel") {
    gtk_dialog_add_button(GTK_DIALOG(dlg), cancel_label.empty() ? "取消" : cancel_label.c_str(),
                          GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dlg), ok_label.empty() ? "确定" : ok_label.c_str(), GTK_RESPONSE_OK);
  } else {
    // Any other buttons value, including none, gives a single confirming button.
    gtk_dialog_add_button(GTK_DIALOG(dlg), ok_label.empty() ? "确定" : ok_label.c_str(), GTK_RESPONSE_OK);
  }
  // Moved to the heap because the response arrives after this method has returned; the handler
  // deletes it after answering.
  auto* pending = new Responder(std::move(respond));
  // Closing the dialog without a button also arrives here, with a response that is neither OK nor
  // Yes, and answers false.
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* r = static_cast<Responder*>(data);
                     (*r)(true,
                          (response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES) ? "true" : "false");
                     delete r;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  gtk_widget_show_all(dlg);
  if (host_.self_test) {
    // Nobody clicks in a self-test: the default (affirmative) button answers shortly after the dialog shows,
    // or after the time the test asked for.
    const guint after = std::exchange(next_dialog_answer_ms_, 300);
    // The exchange above puts the delay back to 300 ms, so a delay set by the test applies to one
    // dialog only.
    g_timeout_add(
        after,
        +[](gpointer d) -> gboolean {
          GtkDialog* dialog = GTK_DIALOG(d);
          // Only a yes/no dialog has a button for the Yes response; finding it tells which
          // affirmative response to send.
          GtkWidget* yes = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_YES);
          gtk_dialog_response(dialog, yes ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
          return G_SOURCE_REMOVE;
        },
        dlg);
  }
}

// Being public, this can be reached without the permission check in call, so the scheme test is
// made here for every caller. With a null responder, refusals and failures are silent.
void Services::open_url(const std::string& url, const Responder* respond) {
  if (!opener_url_allowed(url)) {
    if (respond) reject(*respond, "opening this URL is not allowed: only http, https, mailto and tel");
    return;
  }
  if (host_.self_test) {
    // A self-test never starts outside programs.
    if (respond) (*respond)(true, "null");
    return;
  }
  GError* err = nullptr;
  // The default handler is started directly (no shell parses the URL).
  GAppLaunchContext* launch = child_launch_context();
  bool launched = g_app_info_launch_default_for_uri(url.c_str(), launch, &err);
  g_object_unref(launch);
  if (!launched) {
    // GIO's own text ("Operation not supported") tells the user nothing: say it, with the address to copy.
    if (err) g_error_free(err);
    if (respond) reject(*respond, link_open_failure(url));
    return;
  }
  if (respond) (*respond)(true, "null");
}

void Services::reveal_item(const std::string& path, Responder respond) {
  std::error_code ec;
  // A relative path is refused as well, since g_filename_to_uri accepts only absolute ones.
  if (path.empty() || !fs::path(path).is_absolute() || !fs::exists(path, ec)) {
    reject(respond, "no such file: " + path);
    return;
  }
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) {
    reject(respond, "invalid path");
    return;
  }
  // The file manager's own interface selects the item; without one, its folder is opened.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool shown = false;
  if (bus) {
    const gchar* uris[] = {uri, nullptr};
    // Blocks this thread for at most 2000 ms. A timeout, an error or an absent service all return
    // null and lead to the folder fallback below.
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1",
                                              "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                              "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r) {
      shown = true;
      g_variant_unref(r);
    }
    g_object_unref(bus);
  }
  g_free(uri);
  if (!shown) {
    // A folder is opened itself; for a file its parent is used, so "/tmp/a.png" opens "/tmp".
    fs::path parent = fs::is_directory(path, ec) ? fs::path(path) : fs::path(path).parent_path();
    gchar* dir_uri = g_filename_to_uri(parent.c_str(), nullptr, nullptr);
    GError* err = nullptr;
    GAppLaunchContext* launch = child_launch_context();
    // Without a URI the launch is skipped and err stays null, which is when the fixed text below
    // is used.
    bool ok = dir_uri && g_app_info_launch_default_for_uri(dir_uri, launch, &err);
    g_object_unref(launch);
    g_free(dir_uri);
    if (!ok) {
      reject(respond, err ? err->message : "no file manager");
      if (err) g_error_free(err);
      return;
    }
  }
  respond(true, "null");
}

// Reached only in a self-test run, since operation_allowed refuses the prefix otherwise.
void Services::selftest_op(const std::string& op, const json& args, Responder respond) {
  if (op == "log") {
    std::printf("%s\n", str(args, "text").c_str());
    // Output to a pipe is buffered, so without the flush a line could appear long after it was
    // logged.
    std::fflush(stdout);
    respond(true, "null");
  } else if (op == "note") {
    std::ofstream out(host_.data_dir / "selftest-note.txt", std::ios::trunc);
    out << str(args, "text");
    respond(true, "null");
  } else if (op == "emit_burst") {
    // Events emitted from another thread, as background tasks do; the page checks that all arrive in order.
    AppHandle* handle = host_.handle;
    std::thread([handle] {
      for (int i = 0; i < 40; ++i) handle->emit("selftest://tick", "{\"n\":" + std::to_string(i) + "}");
    }).detach();
    // The answer does not wait for the burst, so the page may receive it before, between or after
    // the ticks.
    respond(true, "null");
  } else if (op == "launch_env") {
    // What a program started by the window would get for the rendering switches, next to this process's own.
    GAppLaunchContext* launch = child_launch_context();
    // This is a newly allocated copy of the environment with the context's removals applied, so it
    // shows what a child would get without starting one.
    gchar** env = g_app_launch_context_get_environment(launch);
    json out = json::object();
    for (const char* name : {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER"}) {
      const gchar* child = g_environ_getenv(env, name);
      const gchar* own = g_getenv(name);
      out[name] = {{"own", own ? json(own) : json(nullptr)}, {"child", child ? json(child) : json(nullptr)}};
    }
    g_strfreev(env);
    g_object_unref(launch);
    respond(true, out.dump());
  } else if (op == "color_scheme") {
    // The same path as a change announced by the desktop.
    apply_color_scheme(g_variant_ref_sink(g_variant_new_uint32(args.value("dark", false) ? 1 : 2)));
    respond(true, "null");
  } else if (op == "main_loop_stall") {
    // The longest time the interface thread was held in one go since the previous reading, in ms: a timer
    // due every millisecond notes how late it runs. The first reading starts it.
    struct Probe {
      gint64 last = 0;
      gint64 worst = 0;
    };
    // Kept for the life of the process, because the repeating timer goes on writing to it between
    // readings.
    static Probe* probe = nullptr;
    if (!probe) {
      probe = new Probe{g_get_monotonic_time(), 0};
      g_timeout_add_full(
          G_PRIORITY_HIGH, 1,
          [](gpointer) -> gboolean {
            const gint64 now = g_get_monotonic_time();
            // Times are in microseconds and the timer is due after 1000: a gap of 51000 since the
            // last tick means it ran 50000 late, a stall of 50 ms.
            probe->worst = std::max(probe->worst, now - probe->last - 1000);
            probe->last = now;
            return G_SOURCE_CONTINUE;
          },
          nullptr, nullptr);
    }
    const gint64 now = g_get_monotonic_time();
    // A stall that ends just as this call runs has not been seen by the timer yet, so the time
    // since its last tick is counted too.
    const gint64 worst = std::max(probe->worst, now - probe->last - 1000);
    // Both fields are reset so that the next reading covers only the time after this one.
    probe->worst = 0;
    probe->last = now;
    respond(true, json(static_cast<double>(worst) / 1000.0).dump());
  } else if (op == "last_chooser") {
    respond(true, last_chooser_.dump(-1, ' ', false, json::error_handler_t::replace));
  } else if (op == "answer_next_dialog_after") {
    // A dialog left up for a while, as a user reading it would.
    next_dialog_answer_ms_ = static_cast<guint>(std::clamp(args.value("ms", 300L), 0L, 120000L));
    respond(true, "null");
  } else if (op == "previous_note") {
    respond(true, host_.previous_note ? json(*host_.previous_note).dump() : "null");
  } else if (op == "report") {
    if (args.contains("lines") && args["lines"].is_array()) {
      for (const auto& l : args["lines"]) {
        if (l.is_string()) std::printf("%s\n", l.get<std::string>().c_str());
      }
    }
    // Taken before the exit is requested, while the window still exists. A failed screenshot does
    // not change the result.
    if (host_.screenshot) save_window_png(host_.window, *host_.screenshot);
    long passed = args.value("passed", 0L), failed = args.value("failed", 0L),
         skipped = args.value("skipped", 0L);
    // The count line is the last thing printed: helpers of the session bus may write to stdout before it.
    if (skipped > 0) {
      std::printf("%ld passed, %ld failed, %ld skipped\n", passed, failed, skipped);
    } else {
      std::printf("%ld passed, %ld failed\n", passed, failed);
    }
    std::fflush(stdout);
    respond(true, "null");
    // Skipped checks do not fail the run: the exit code is 1 only when the failed count is not 0.
    host_.handle->request_exit(failed == 0 ? 0 : 1);
  } else {
    reject(respond, "selftest." + op + " not allowed");
  }
}

// ---------------------------------------------------------------------------------------------------------------

// Takes ownership of `value`.
void apply_color_scheme(GVariant* value) {
  // The portal's value is wrapped in one or two variants; 1 means the desktop prefers dark.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    // The inner value comes with a reference of its own, so the wrapper can be released at once. A
    // 1 wrapped in two variants takes two rounds to reach the number.
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (!value) return;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    // 0 (no preference) and 2 (prefers light) both clear the dark setting. A value of another type
    // leaves it as it was.
    gboolean dark = g_variant_get_uint32(value) == 1;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  }
  g_variant_unref(value);
}

namespace {
std::vector<std::string>& private_env_names() {
  static std::vector<std::string> names;
  return names;
}
}  // namespace

// A variable that is already set is neither changed nor listed, so the user's own value still
// reaches launched programs. A repeated call for one name stops here too, which keeps the list
// free of duplicates.
void set_private_env(const char* name, const char* value) {
  if (g_getenv(name)) return;
  g_setenv(name, value, TRUE);
  private_env_names().emplace_back(name);
}

// Both ways of creating the context give the caller a reference. The removals affect only programs
// launched with it; this process keeps its variables.
GAppLaunchContext* child_launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* ctx = display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                                   : g_app_launch_context_new();
  for (const auto& name : private_env_names()) g_app_launch_context_unsetenv(ctx, name.c_str());
  return ctx;
}

// Returns at once, and the rest happens in callbacks on the main loop. Without a session bus the
// GTK setting keeps its present value.
void follow_desktop_color_scheme() {
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* res, gpointer) {
        GDBusConnection* bus = g_bus_get_finish(res, nullptr);
        if (!bus) return;
        // The portal is asked only if it is already running, as this flag does not start it. With
        // no reply the setting stays unchanged.
        g_dbus_connection_call(
            bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.Settings", "Read",
            g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
            +[](GObject* source, GAsyncResult* r, gpointer) {
              GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), r, nullptr);
              if (!reply) return;
              GVariant* v = nullptr;
              g_variant_get(reply, "(v)", &v);
              // Takes over the reference that "(v)" produced, so only the reply is left to release
              // here.
              apply_color_scheme(v);
              g_variant_unref(reply);
            },
            nullptr);
        // Subscribed whatever the read returns, so later changes are followed even if the first
        // value could not be fetched.
        g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings", "SettingChanged",
            "/org/freedesktop/portal/desktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                gpointer) {
              const gchar *ns = nullptr, *key = nullptr;
              GVariant* v = nullptr;
              // The "&s" strings point into params and must not be freed, but v is a new
              // reference. Each branch below has to dispose of it: apply_color_scheme consumes it,
              // the other releases it.
              g_variant_get(params, "(&s&sv)", &ns, &key, &v);
              // The signal announces changes of any desktop setting, so everything but the colour
              // scheme is filtered out.
              if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
                apply_color_scheme(v);
              } else if (v) {
                g_variant_unref(v);
              }
            },
            nullptr, nullptr);
        // The connection stays for the life of the program, watching the setting.
      },
      nullptr);
}

}  // namespace tz::shell
