/* A bare WebKitGTK window: the baseline against which the window benchmarks measure Tessaflow.
 *
 * One 600 by 834 GTK window with one web view that loads the URL given as the first argument
 * (default http://localhost:5173/). It registers a script message handler with reply named
 * "bench": the page calls window.webkit.messageHandlers.bench.postMessage(value) and the promise
 * resolves with a small JSON object, which is WebKitGTK's own page-to-native round trip.
 * It also registers the "ipc" URI scheme as Tessaflow does (CORS-enabled and secure), with a
 * bare handler: it answers a preflight, reads the body of any other request and sends it back
 * as the answer, with the request's origin allowed. That is the transport of a page call with
 * nothing of the shell's own in it.
 * Closing the window ends the program. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean on_bench_message(WebKitUserContentManager *manager, JSCValue *value,
                                 WebKitScriptMessageReply *reply, gpointer user_data) {
  (void)manager;
  (void)user_data;
  /* Read the argument as the shell reads its payload (as JSON text), then answer an object of
   * the size of a rejected conversion's result. */
  char *json = jsc_value_to_json(value, 0);
  gboolean has_args = json != NULL && json[0] == '{';
  g_free(json);
  JSCContext *context = jsc_value_get_context(value);
  JSCValue *answer = jsc_value_new_from_json(
      context, has_args ? "{\"success\":false,\"message\":\"unsupported: bad -> x\",\"output_path\":\"\"}"
                        : "{\"success\":false,\"message\":\"no arguments\",\"output_path\":\"\"}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static void on_ipc_request(WebKitURISchemeRequest *request, gpointer user_data) {
  (void)user_data;
  SoupMessageHeaders *in = webkit_uri_scheme_request_get_http_headers(request);
  const char *origin = in ? soup_message_headers_get_one(in, "Origin") : NULL;
  const char *method = webkit_uri_scheme_request_get_http_method(request);
  gboolean preflight = method != NULL && g_strcmp0(method, "OPTIONS") == 0;

  GBytes *body = NULL;
  GInputStream *stream = preflight ? NULL : webkit_uri_scheme_request_get_http_body(request);
  if (stream != NULL) {
    const char *length = soup_message_headers_get_one(in, "Content-Length");
    gsize size = 0, capacity = (length ? (gsize)g_ascii_strtoull(length, NULL, 10) : 0) + 65536;
    char *data = g_malloc(capacity);
    for (;;) {
      if (capacity - size < 65536) data = g_realloc(data, capacity *= 2);
      gssize n = g_input_stream_read(stream, data + size, capacity - size, NULL, NULL);
      if (n <= 0) break;
      size += (gsize)n;
    }
    body = g_bytes_new_take(data, size);
    g_object_unref(stream);
  } else {
    body = g_bytes_new(NULL, 0);
  }

  GInputStream *answer = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(answer, (gint64)g_bytes_get_size(body));
  SoupMessageHeaders *out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (origin != NULL) soup_message_headers_append(out, "Access-Control-Allow-Origin", origin);
  if (preflight) {
    webkit_uri_scheme_response_set_status(response, 204, NULL);
    soup_message_headers_append(out, "Access-Control-Allow-Headers",
                                "Content-Type, Invoke-Key, Invoke-Callback, Invoke-Error");
    soup_message_headers_append(out, "Access-Control-Allow-Methods", "POST, OPTIONS");
    soup_message_headers_append(out, "Access-Control-Max-Age", "600");
  } else {
    webkit_uri_scheme_response_set_status(response, 200, NULL);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    soup_message_headers_replace(out, "Content-Type", "application/json");
  }
  webkit_uri_scheme_response_set_http_headers(response, out);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(answer);
  g_bytes_unref(body);
}

int main(int argc, char **argv) {
  const char *url = argc > 1 ? argv[1] : "http://localhost:5173/";
  gtk_init(NULL, NULL);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 834);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  /* The web context as Tessaflow makes its own: ephemeral, document-viewer cache model. */
  WebKitWebContext *context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");

  WebKitUserContentManager *manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_bench_message),
                   NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", NULL);

  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", manager, NULL));
  g_object_unref(manager);
  g_object_unref(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);

  gtk_main();
  return 0;
}
