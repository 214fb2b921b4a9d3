// The window's web process extension: the page's side of the command bridge's lane for large call data.
// Large data travels between the program and the page as one sealed memory file per message, handed over
// whole with a short message, instead of through the interface thread of the program (where turning tens of
// megabytes into a script value and back holds the window for seconds) or through a streamed HTTP answer
// (which the web engine cuts into thousands of small pieces).
//
//   program -> page: the user message "tz-bulk-reply" (id) with the memory file of a reply's JSON text; its
//                    text is handed to the page's __tzBulkReply(id, text).
//   page -> program: __tzBulkSend(id, text), defined here for the page's top frame, writes the text into a
//                    memory file and sends it as the user message "tz-bulk-args" (id).
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>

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

// A sealed memory file holding `bytes`; -1 on failure.
int sealed_file_of(const char* data, gsize size) {
  int fd = ::memfd_create("tz-bulk", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  gsize done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<gsize>(n);
  }
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kReplyMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(s)")) || !fds ||
      g_unix_fd_list_get_length(fds) != 1) {
    return TRUE;
  }
  const gchar* id = nullptr;
  g_variant_get(params, "(&s)", &id);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return TRUE;
  GBytes* bytes = map_whole(fd);
  ::close(fd);
  if (!bytes) return TRUE;
  auto* js = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kPageContext));
  if (!js) {
    g_bytes_unref(bytes);
    return TRUE;
  }
  JSCValue* deliver = jsc_context_get_value(js, "__tzBulkReply");
  if (jsc_value_is_function(deliver)) {
    JSCValue* text = jsc_value_new_string_from_bytes(js, bytes);
    JSCValue* result = jsc_value_function_call(deliver, G_TYPE_STRING, id, JSC_TYPE_VALUE, text, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(text);
  }
  g_object_unref(deliver);
  g_bytes_unref(bytes);
  return TRUE;
}

// __tzBulkSend(id, text): true once the text is on its way to the program.
gboolean bulk_send(const char* id, JSCValue* text, gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  if (!id || !jsc_value_is_string(text)) return FALSE;
  GBytes* bytes = jsc_value_to_string_as_bytes(text);
  gsize size = 0;
  const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  int fd = sealed_file_of(raw, size);
  g_bytes_unref(bytes);
  if (fd < 0) return FALSE;
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list(kArgsMessage, g_variant_new("(s)", id), fds);
  g_object_unref(fds);
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
  return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function(js, "__tzBulkSend", G_CALLBACK(&bulk_send), page, nullptr,
                                        G_TYPE_BOOLEAN, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
  jsc_context_set_value(js, "__tzBulkSend", fn);
  g_object_unref(fn);
  // The top frame's scripts of the current document, where replies are handed over.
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
