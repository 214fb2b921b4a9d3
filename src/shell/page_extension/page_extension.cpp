// The window's web process extension: the page's side of the command bridge's lane for large call data.
// Large data travels between the program and the page as one sealed memory file per message, handed over
// with a short message, instead of through the interface thread of the program (where turning tens of
// megabytes into a script value and back holds the window for seconds) or through a streamed HTTP answer
// (which the web engine cuts into thousands of small pieces). Neither side turns a long text into one script
// string at once: that alone holds the page for a long chapter's text, so the page writes and reads such data
// in pieces, each in a task of its own.
//
//   program -> page: the user message "tz-bulk-reply" (id, cuts) with the memory file of a reply's JSON text;
//                    the page is told through __tzBulkReply(id, size, cuts) and reads the text a piece at a
//                    time with __tzBulkPiece(id, from, to) (byte offsets; the cuts say where pieces may
//                    start and end), then lets it go with __tzBulkDone(id).
//   page -> program: __tzBulkWrite(id, text, last), defined here for the page's top frame, appends the text
//   to
//                    the parcel `id` (a memory file), and with `last` sends it as the user message
//                    "tz-bulk-args" (id); a parcel that could not be written goes without its file, and the
//                    call is refused.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>

namespace {

constexpr const char* kReplyMessage = "tz-bulk-reply";
constexpr const char* kArgsMessage = "tz-bulk-args";
constexpr const char* kPageContext = "tz-page-context";

// The whole memory file, mapped read-only; the mapping is released with the bytes.
GBytes* map_whole(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return nullptr;
  const auto size = static_cast<gsize>(st.st_size);
  if (size == 0) return g_bytes_new_static("", 0);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return nullptr;
  struct Mapping {
    void* data;
    gsize size;
  };
  auto* m = new Mapping{data, size};
  return g_bytes_new_with_free_func(
      data, size,
      [](gpointer p) {
        auto* mapping = static_cast<Mapping*>(p);
        ::munmap(mapping->data, mapping->size);
        delete mapping;
      },
      m);
}

// What the page holds of the bulk lane: replies it is still reading and parcels it is still writing. Dropped
// with the page's document.
struct Lane {
  std::map<std::string, GBytes*> replies;
  std::map<std::string, int> parcels;  // -1: the parcel failed
  ~Lane() {
    for (auto& [id, bytes] : replies) g_bytes_unref(bytes);
    for (auto& [id, fd] : parcels)
      if (fd >= 0) ::close(fd);
  }
};
constexpr const char* kLane = "tz-bulk-lane";

Lane* lane_of(WebKitWebPage* page) {
  auto* lane = static_cast<Lane*>(g_object_get_data(G_OBJECT(page), kLane));
  if (!lane) {
    lane = new Lane;
    g_object_set_data_full(G_OBJECT(page), kLane, lane, [](gpointer p) { delete static_cast<Lane*>(p); });
  }
  return lane;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kReplyMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sat)")) || !fds ||
      g_unix_fd_list_get_length(fds) != 1) {
    return TRUE;
  }
  const gchar* id = nullptr;
  GVariant* cuts_variant = nullptr;
  g_variant_get(params, "(&s@at)", &id, &cuts_variant);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  GBytes* bytes = fd >= 0 ? map_whole(fd) : nullptr;
  if (fd >= 0) ::close(fd);
  auto* js = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kPageContext));
  if (!bytes || !js) {
    if (bytes) g_bytes_unref(bytes);
    g_variant_unref(cuts_variant);
    return TRUE;
  }
  gsize count = 0;
  const auto* cuts =
      static_cast<const guint64*>(g_variant_get_fixed_array(cuts_variant, &count, sizeof(guint64)));
  GPtrArray* list = g_ptr_array_new_with_free_func(g_object_unref);
  for (gsize i = 0; i < count; ++i)
    g_ptr_array_add(list, jsc_value_new_number(js, static_cast<double>(cuts[i])));
  JSCValue* cut_array = jsc_value_new_array_from_garray(js, list);
  g_ptr_array_unref(list);
  g_variant_unref(cuts_variant);
  auto& replies = lane_of(page)->replies;
  if (auto old = replies.find(id); old != replies.end()) g_bytes_unref(old->second);
  replies[id] = bytes;
  JSCValue* deliver = jsc_context_get_value(js, "__tzBulkReply");
  if (jsc_value_is_function(deliver)) {
    JSCValue* result = jsc_value_function_call(deliver, G_TYPE_STRING, id, G_TYPE_DOUBLE,
                                               static_cast<double>(g_bytes_get_size(bytes)), JSC_TYPE_VALUE,
                                               cut_array, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  g_object_unref(cut_array);
  g_object_unref(deliver);
  return TRUE;
}

// __tzBulkPiece(id, from, to): the reply's bytes [from, to) as a string (UTF-8); undefined when there is no
// such reply or range. The program's cuts never split a character.
JSCValue* bulk_piece(const char* id, double from, double to, gpointer data) {
  JSCContext* js = jsc_context_get_current();
  auto& replies = lane_of(static_cast<WebKitWebPage*>(data))->replies;
  auto it = id ? replies.find(id) : replies.end();
  if (it == replies.end() || !(from >= 0) || !(to >= from) ||
      to > static_cast<double>(g_bytes_get_size(it->second)))
    return jsc_value_new_undefined(js);
  GBytes* piece = g_bytes_new_from_bytes(it->second, static_cast<gsize>(from), static_cast<gsize>(to - from));
  JSCValue* text = jsc_value_new_string_from_bytes(js, piece);
  g_bytes_unref(piece);
  return text;
}

// __tzBulkDone(id): the page has read the reply.
void bulk_done(const char* id, gpointer data) {
  auto& replies = lane_of(static_cast<WebKitWebPage*>(data))->replies;
  if (auto it = id ? replies.find(id) : replies.end(); it != replies.end()) {
    g_bytes_unref(it->second);
    replies.erase(it);
  }
}

bool write_all(int fd, const char* data, gsize size) {
  gsize done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<gsize>(n);
  }
  return true;
}

// __tzBulkWrite(id, text, last): true while the parcel is written; with `last` it goes to the program.
gboolean bulk_write(const char* id, JSCValue* text, gboolean last, gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  if (!id || !jsc_value_is_string(text)) return FALSE;
  auto& parcels = lane_of(page)->parcels;
  auto it = parcels.find(id);
  if (it == parcels.end()) {
    int fd = ::memfd_create("tz-bulk", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    it = parcels.emplace(id, fd).first;
  }
  int& fd = it->second;
  if (fd >= 0) {
    GBytes* bytes = jsc_value_to_string_as_bytes(text);
    gsize size = 0;
    const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (!write_all(fd, raw, size)) {
      ::close(fd);
      fd = -1;
    }
    g_bytes_unref(bytes);
  }
  const bool ok = fd >= 0;
  if (!last) return ok;
  GUnixFDList* fds = nullptr;
  if (ok) {
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  }
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list(kArgsMessage, g_variant_new("(s)", id), fds);
  if (fds) g_object_unref(fds);
  parcels.erase(it);
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
  return ok;
}

// __tzBulkSend(id, text): the whole parcel at once.
gboolean bulk_send(const char* id, JSCValue* text, gpointer data) {
  return bulk_write(id, text, TRUE, data);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  // A new document: what the last one held of the lane goes.
  g_object_set_data(G_OBJECT(page), kLane, nullptr);
  auto define = [&](const char* name, GCallback fn, GType result, unsigned n, auto... types) {
    JSCValue* value = jsc_value_new_function(js, name, fn, page, nullptr, result, n, types...);
    jsc_context_set_value(js, name, value);
    g_object_unref(value);
  };
  define("__tzBulkSend", G_CALLBACK(&bulk_send), G_TYPE_BOOLEAN, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
  define("__tzBulkWrite", G_CALLBACK(&bulk_write), G_TYPE_BOOLEAN, 3, G_TYPE_STRING, JSC_TYPE_VALUE,
         G_TYPE_BOOLEAN);
  define("__tzBulkPiece", G_CALLBACK(&bulk_piece), JSC_TYPE_VALUE, 3, G_TYPE_STRING, G_TYPE_DOUBLE,
         G_TYPE_DOUBLE);
  define("__tzBulkDone", G_CALLBACK(&bulk_done), G_TYPE_NONE, 1, G_TYPE_STRING);
  // The top frame's scripts of the current document, where replies are announced.
  g_object_set_data_full(G_OBJECT(page), kPageContext, js, g_object_unref);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(&on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(&on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&on_window_object_cleared), nullptr);
}
