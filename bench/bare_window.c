/* A bare WebKitGTK window: the baseline against which the window benchmarks measure Tessaflow.
 *
 * One 600 by 834 GTK window with one web view that loads the URL given as the first argument
 * (default http://localhost:5173/). It registers a script message handler with reply named
 * "bench": the page calls window.webkit.messageHandlers.bench.postMessage(value) and the promise
 * resolves with a small JSON object, which is WebKitGTK's own page-to-native round trip.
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

int main(int argc, char **argv) {
  const char *url = argc > 1 ? argv[1] : "http://localhost:5173/";
  gtk_init(NULL, NULL);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 834);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitUserContentManager *manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_bench_message),
                   NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", NULL);

  GtkWidget *view = webkit_web_view_new_with_user_content_manager(manager);
  g_object_unref(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);

  gtk_main();
  return 0;
}
