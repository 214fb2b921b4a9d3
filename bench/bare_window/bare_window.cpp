// A bare WebKitGTK window for comparison with the program's start: the same window size and web view
// defaults, a one-line page served from a custom scheme that makes one reply-carrying call as soon as it
// runs, and reports its first painted frame the way the program's page watcher reports the first screen (two
// animation frames after its text is laid out). Prints the same start-up marks as the program
// (TZ_STARTUP_TRACE), so bench/startup.sh can measure both alike.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

void mark(const char* name) {
  if (!std::getenv("TZ_STARTUP_TRACE")) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::fprintf(stderr, "tz-startup %s %lld\n", name,
               static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
  std::fflush(stderr);
}

constexpr char kPage[] =
    "<!doctype html><meta charset=utf-8><title>bare</title><body>bare window<script>"
    "const ipc=window.webkit.messageHandlers.ipc;ipc.postMessage('ping').then(r=>document.title=r);"
    "requestAnimationFrame(()=>requestAnimationFrame(()=>ipc.postMessage('painted')))</script>";

void on_app(WebKitURISchemeRequest* rq, gpointer) {
  GInputStream* in = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(rq, in, sizeof kPage - 1, "text/html");
  g_object_unref(in);
}

gboolean on_ipc(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(msg);
  const bool painted = text && std::strcmp(text, "painted") == 0;
  g_free(text);
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(msg), "pong");
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  mark(painted ? "first-paint" : "first-reply");
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  mark("main");
  gtk_init(&argc, &argv);
  mark("gtk-init");
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "app", on_app, nullptr, nullptr);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ipc", nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1330, 830);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  mark("window");
  webkit_web_view_load_uri(view, "app://main/");
  gtk_main();
  return 0;
}
