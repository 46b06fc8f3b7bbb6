// The dialog service. Dialogs are shown without a nested main loop: each call keeps its dialog
// and its responder until GTK reports the response, then answers and lets the dialog go.
#include "shell/services/dialog.h"

#include <memory>

#include <gtk/gtk.h>

#include "shell/fs_scope.h"
#include "shell/gobject.h"
#include "shell/services/command_lists.h"
#include "shell/services/core_support.h"
#include "shell/services/dialog_options.h"

namespace shell {

namespace {

// alert() returns at once and leaves the dialog to the native side. confirm() sends its call
// too, which nothing grants, and answers false at once: the call's promise would read as yes.
// Its refusal is caught through the `then` captured here, so no unhandled rejection shows.
constexpr std::string_view kPageScript = R"js((() => {
  const bridge = window.bridge;
  if (!bridge) return;
  const apply = Reflect.apply;
  const then = Promise.prototype.then;
  const toText = String;
  const ignore = () => {};
  window.alert = (text = '') => { bridge.invoke('plugin:dialog|message', { message: String(text) }); };
  window.confirm = (text = '') => {
    apply(then, bridge.invoke('plugin:dialog|confirm', { message: toText(text) }), [undefined, ignore]);
    return false;
  };
})();
)js";

GtkResponseType response_of(MessageButton::Role role) {
  switch (role) {
    case MessageButton::Role::yes: return GTK_RESPONSE_YES;
    case MessageButton::Role::no: return GTK_RESPONSE_NO;
    case MessageButton::Role::ok: return GTK_RESPONSE_OK;
    case MessageButton::Role::cancel: return GTK_RESPONSE_CANCEL;
  }
  return GTK_RESPONSE_NONE;
}

// The text on a button: GTK's own wording for the standard ones, the page's label otherwise
// (underscores doubled, since button labels read "_" as a mnemonic mark).
std::string button_text(const MessageButton& button) {
  if (!button.custom) {
    switch (button.role) {
      case MessageButton::Role::yes: return "_Yes";
      case MessageButton::Role::no: return "_No";
      case MessageButton::Role::ok: return "_OK";
      case MessageButton::Role::cancel: return "_Cancel";
    }
  }
  std::string text;
  for (char c : button.answer) {
    text += c;
    if (c == '_') text += '_';
  }
  return text;
}

// Owned by the dialog's "response" handler; freed when GTK drops the handler, which happens
// when the dialog is destroyed. A dialog that goes away unanswered drops the responder, so
// the page's call is still rejected rather than left waiting.
struct PendingMessage {
  Responder responder;
  MessageOptions options;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingMessage*>(data);
  const MessageButton* pressed = &pending->options.on_close();
  for (const auto& button : pending->options.buttons) {
    if (response_of(button.role) == response) pressed = &button;
  }
  pending->responder.resolve(pressed->answer);
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `pending` once the handler has returned
}

void cmd_message(Invoke call, ServiceContext& ctx) {
  auto options = parse_message_options(call);
  if (!options) {
    call.responder.reject(options.error());
    return;
  }
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (options->kind == MessageKind::warning) type = GTK_MESSAGE_WARNING;
  if (options->kind == MessageKind::error) type = GTK_MESSAGE_ERROR;
  GtkWindow* parent = ctx.window();
  // "%s": the page's text is shown as it is, never read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                             GTK_BUTTONS_NONE, "%s", options->message.c_str());
  if (options->title) gtk_window_set_title(GTK_WINDOW(dialog), options->title->c_str());
  for (const auto& button : options->buttons) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), button_text(button).c_str(), response_of(button.role));
  }
  for (auto role : {MessageButton::Role::ok, MessageButton::Role::yes}) {
    for (const auto& button : options->buttons) {
      if (button.role == role) gtk_dialog_set_default_response(GTK_DIALOG(dialog), response_of(role));
    }
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), parent != nullptr);
  auto pending = std::make_unique<PendingMessage>(PendingMessage{call.responder, std::move(*options)});
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), pending.release(),
                        +[](gpointer data, GClosure*) { delete static_cast<PendingMessage*>(data); },
                        GConnectFlags(0));
  gtk_widget_show(dialog);
}

// One open or save dialog in progress. Owns the native dialog: released after the response.
struct PendingPick {
  Responder responder;
  FileDialogOptions options;
  bool save = false;
  ServiceContext* ctx = nullptr;
  GObjectPtr<GtkFileChooserNative> dialog;
};

std::vector<std::string> chosen_files(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = names; it != nullptr; it = it->next) {
    out.emplace_back(static_cast<const char*>(it->data));
  }
  g_slist_free_full(names, g_free);
  return out;
}

void on_pick_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<PendingPick> pending(static_cast<PendingPick*>(data));
  g_signal_handlers_disconnect_by_data(native, data);
  std::vector<std::string> picked;
  if (response == GTK_RESPONSE_ACCEPT) picked = chosen_files(GTK_FILE_CHOOSER(native));
  // What the user picked becomes reachable for the fs service.
  FsScope& scope = pending->ctx->fs_scope();
  for (const auto& path : picked) {
    if (pending->options.directory) {
      scope.allow_directory(path, pending->options.recursive);
    } else {
      scope.allow_file(path);
    }
  }
  if (pending->save) {
    resolve_lossy(pending->responder, picked.empty() ? Json(nullptr) : Json(picked.front()));
  } else {
    resolve_lossy(pending->responder, open_answer(pending->options, picked));
  }
  gtk_native_dialog_hide(native);
  // `pending` goes here and with it the last reference of the dialog; the emission keeps its
  // own until the handler returns.
}

void show_file_dialog(Invoke call, ServiceContext& ctx, bool save) {
  auto options = save ? parse_save_options(call) : parse_open_options(call);
  if (!options) {
    call.responder.reject(options.error());
    return;
  }
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  if (save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
  } else if (options->directory) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  }
  auto pending = std::make_unique<PendingPick>(PendingPick{call.responder, std::move(*options), save, &ctx, nullptr});
  const FileDialogOptions& opts = pending->options;
  const char* title = opts.title ? opts.title->c_str() : nullptr;
  pending->dialog = adopt(gtk_file_chooser_native_new(title, ctx.window(), action, nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->dialog.get());
  gtk_file_chooser_set_select_multiple(chooser, !save && opts.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!opts.directory || save) {
    for (const auto& filter : opts.filters) {
      GtkFileFilter* f = gtk_file_filter_new();  // floating: the chooser takes it
      gtk_file_filter_set_name(f, filter.name.c_str());
      for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, extension_pattern(ext).c_str());
      gtk_file_chooser_add_filter(chooser, f);
    }
  }
  if (opts.default_path) {
    StartPlace place = start_place(*opts.default_path);
    if (place.folder) gtk_file_chooser_set_current_folder(chooser, place.folder->c_str());
    if (place.name && save) {
      gtk_file_chooser_set_current_name(chooser, place.name->c_str());
    } else if (place.name && place.folder) {
      std::string full = *place.folder + "/" + *place.name;
      gtk_file_chooser_set_filename(chooser, full.c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->dialog.get()), ctx.window() != nullptr);
  GtkNativeDialog* native = GTK_NATIVE_DIALOG(pending->dialog.get());
  g_signal_connect(native, "response", G_CALLBACK(on_pick_response), pending.release());
  gtk_native_dialog_show(native);
}

}  // namespace

Service dialog_service() {
  const std::map<std::string_view, CommandFn> handlers{
      {"message", cmd_message},
      {"open", [](Invoke call, ServiceContext& ctx) { show_file_dialog(std::move(call), ctx, false); }},
      {"save", [](Invoke call, ServiceContext& ctx) { show_file_dialog(std::move(call), ctx, true); }},
  };
  Service service;
  service.name = "dialog";
  service.page_script = std::string(kPageScript);
  service.commands = command_table(commands::dialog, handlers);
  return service;
}

}  // namespace shell
