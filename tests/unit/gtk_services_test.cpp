// The dialog and window services against real GTK objects. Needs a display (the test runs
// under Xvfb in CI); without one it is skipped.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "shell/services/core.h"
#include "shell/services/dialog.h"
#include "tests/unit/service_fakes.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::Answer;

class WindowContext : public testing_support::FakeContext {
 public:
  GtkWindow* window() override { return window_; }
  GtkWindow* window_ = nullptr;
};

void drain() {
  for (int i = 0; i < 50; ++i) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(2000);
  }
}

// Runs the loop until `done` holds or five seconds passed (a file chooser checks the chosen
// name in the background before it responds).
template <class F>
bool drain_until(F done) {
  for (int i = 0; i < 2500 && !done(); ++i) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(2000);
  }
  return done();
}

// The toplevel of `type` other than the application window, or null.
GtkWidget* find_toplevel(GType type) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* it = all; it != nullptr; it = it->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(it->data, type) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      found = GTK_WIDGET(it->data);
    }
  }
  g_list_free(all);
  return found;
}

class GtkServices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { have_display = gtk_init_check(nullptr, nullptr); }
  void SetUp() override {
    if (!have_display) GTEST_SKIP() << "no display";
    ctx.window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(ctx.window_, "Tessaflow");
    gtk_window_set_default_size(ctx.window_, 600, 834);
    gtk_widget_show(GTK_WIDGET(ctx.window_));
    drain();
  }
  void TearDown() override {
    if (ctx.window_) gtk_widget_destroy(GTK_WIDGET(ctx.window_));
    drain();
  }

  // Starts `command`; the answer lands in the returned slot later.
  std::shared_ptr<std::optional<shell::Reply>> start(const shell::Service& service, const std::string& command, Json args) {
    auto slot = std::make_shared<std::optional<shell::Reply>>();
    shell::Responder responder([slot](shell::Reply r) { *slot = std::move(r); }, "1", "2");
    service.commands.at(command)(shell::Invoke{command, Json::parse(args.dump()), responder, {}}, ctx);
    return slot;
  }

  static inline bool have_display = false;
  WindowContext ctx;
  shell::Service dialog = shell::dialog_service();
};

TEST_F(GtkServices, MessageDialogAnswersThePressedButtonWithoutBlocking) {
  auto slot = start(dialog, "message", {{"message", "abc %s %n"}, {"title", "T"}, {"buttons", "OkCancel"}});
  // The command returned with the dialog up and no answer yet: no nested main loop ran.
  EXPECT_FALSE(slot->has_value());
  drain();
  GtkWidget* shown = find_toplevel(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(shown, nullptr);
  gchar* text = nullptr;
  g_object_get(shown, "text", &text, nullptr);
  EXPECT_STREQ(text, "abc %s %n");  // shown as written, not read as a format
  g_free(text);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shown)), "T");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(shown)), ctx.window_);

  gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_OK);
  drain();
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((*slot)->kind, shell::Reply::Kind::json);
  EXPECT_EQ((*slot)->json, "\"Ok\"");
  EXPECT_EQ(find_toplevel(GTK_TYPE_MESSAGE_DIALOG), nullptr);
}

TEST_F(GtkServices, ClosingAMessageDialogAnswersItsCancelButton) {
  auto slot = start(dialog, "message", {{"message", "m"}, {"buttons", {{"ok", "Go"}, {"cancel", "Stay"}}}});
  drain();
  GtkWidget* shown = find_toplevel(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(shown, nullptr);
  gtk_window_close(GTK_WINDOW(shown));
  drain();
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((*slot)->json, "\"Stay\"");
}

TEST_F(GtkServices, BadMessageArgumentsAreRejectedBeforeAnyDialog) {
  auto slot = start(dialog, "message", {{"message", "m"}, {"kind", "loud"}});
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((*slot)->kind, shell::Reply::Kind::error);
  drain();
  EXPECT_EQ(find_toplevel(GTK_TYPE_MESSAGE_DIALOG), nullptr);
}

TEST_F(GtkServices, SavePickJoinsTheFsScope) {
  char pattern[] = "/tmp/gtk-services-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  auto slot = start(dialog, "save", {{"defaultPath", (dir / "out.docx").string()}, {"title", "Save it"}});
  drain();
  GtkWidget* chooser = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(chooser, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Save it");
  EXPECT_FALSE(slot->has_value());
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(drain_until([&] { return slot->has_value(); }));
  EXPECT_EQ(Json::parse((*slot)->json), (dir / "out.docx").string());
  EXPECT_TRUE(ctx.scope.is_allowed(dir / "out.docx"));
  EXPECT_FALSE(ctx.scope.is_allowed(dir / "other.docx"));
  fs::remove_all(dir);
}

TEST_F(GtkServices, CancelledOpenAnswersNullAndAddsNothing) {
  auto slot = start(dialog, "open", {{"multiple", true}, {"defaultPath", "/tmp"}});
  drain();
  GtkWidget* chooser = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  drain();
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((*slot)->json, "null");
  EXPECT_FALSE(ctx.scope.is_allowed("/tmp"));
}

// A folder picked in an open dialog joins the scope with its direct entries, and with
// everything below it only when the call asks for a recursive pick.
TEST_F(GtkServices, FolderPickJoinsTheFsScopeRecursivelyOnlyWhenAsked) {
  char pattern[] = "/tmp/gtk-services-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "top.md") << "top";
  std::ofstream(dir / "sub" / "deep.md") << "deep";

  struct Case {
    bool recursive;
    bool deep_allowed;
  };
  // One level first: the scope only grows, so the recursive pick has to come second.
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.recursive ? "recursive" : "one level");
    auto slot = start(dialog, "open", {{"directory", true}, {"recursive", c.recursive}, {"defaultPath", dir.string()}});
    drain();
    GtkWidget* chooser = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(drain_until([&] { return slot->has_value(); }));
    EXPECT_EQ(Json::parse((*slot)->json), dir.string());
    EXPECT_TRUE(ctx.scope.is_allowed(dir));
    EXPECT_TRUE(ctx.scope.is_allowed(dir / "top.md"));
    EXPECT_EQ(ctx.scope.is_allowed(dir / "sub" / "deep.md"), c.deep_allowed);
    EXPECT_FALSE(ctx.scope.is_allowed(dir.parent_path() / "elsewhere.md"));
    drain();
  }
  fs::remove_all(dir);
}

TEST_F(GtkServices, WindowQueriesAndSetters) {
  auto services = shell::core_services();
  const shell::Service& window = *std::find_if(services.begin(), services.end(), [](auto& s) { return s.name == "window"; });
  auto ask = [&](const std::string& command, Json args = Json::object()) {
    return testing_support::call(window, ctx, command, std::move(args));
  };
  EXPECT_EQ(ask("title").json(), "Tessaflow");
  EXPECT_TRUE(ask("set_title", {{"value", "Renamed"}}).ok());
  EXPECT_EQ(ask("title").json(), "Renamed");
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(ctx.window_));
  EXPECT_EQ(ask("scale_factor").json(), static_cast<double>(scale));
  EXPECT_EQ(ask("inner_size").json(), (Json{{"width", 600 * scale}, {"height", 834 * scale}}));
  EXPECT_EQ(ask("is_resizable").json(), true);
  EXPECT_TRUE(ask("set_resizable", {{"value", false}}).ok());
  EXPECT_EQ(ask("is_resizable").json(), false);
  EXPECT_EQ(ask("is_visible").json(), true);
  EXPECT_EQ(ask("is_decorated").json(), true);
  EXPECT_TRUE(ask("available_monitors").json().is_array());
  EXPECT_EQ(ask("set_size", {{"value", "big"}}).error().rfind("invalid args `value` for command `set_size`: ", 0), 0u);
}

// Holds main-thread work until the test runs it, as the main loop would a moment later, and
// forgets the window once it is destroyed, as the application does.
class DeferringContext : public WindowContext {
 public:
  void on_main(std::function<void()> fn) override { queued.push_back(std::move(fn)); }
  void run_queued() {
    auto now = std::move(queued);
    queued.clear();
    for (auto& fn : now) fn();
  }
  std::vector<std::function<void()>> queued;
};

// Counts the warnings and criticals of GObject and GTK: a call on a window that is gone
// reports one ("invalid unclassed pointer in cast to 'GtkWindow'").
struct GLibWarnings {
  GLibWarnings() { previous = g_log_set_default_handler(count, this); }
  ~GLibWarnings() { g_log_set_default_handler(previous, nullptr); }
  static void count(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self) {
    const std::string_view from = domain ? domain : "";
    if ((level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) && (from == "GLib-GObject" || from == "Gtk")) {
      static_cast<GLibWarnings*>(self)->seen.emplace_back(message ? message : "");
    }
  }
  GLogFunc previous;
  std::vector<std::string> seen;
};

// "exit" closes the window as it is when the close runs: several exits, a window that closed
// in between, and a window never shown all end with the window destroyed and GTK untroubled.
TEST_F(GtkServices, ExitClosesTheWindowOnceWhateverHappensBeforeTheCloseRuns) {
  struct Case {
    const char* name;
    int exits;
    bool shown;
    bool destroyed_before;  // the user closed the window before the close ran
  };
  const Case cases[] = {
      {"one exit", 1, true, false},
      {"two exits at once", 2, true, false},
      {"three exits at once", 3, true, false},
      {"window closed meanwhile", 1, true, true},
      {"window never shown", 1, false, false},
  };
  auto services = shell::core_services();
  const shell::Service& app = *std::find_if(services.begin(), services.end(), [](auto& s) { return s.name == "app"; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeferringContext deferring;
    deferring.window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_signal_connect(deferring.window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       static_cast<DeferringContext*>(data)->window_ = nullptr;
                     }),
                     &deferring);
    if (c.shown) gtk_widget_show(GTK_WIDGET(deferring.window_));
    drain();
    GLibWarnings warnings;
    for (int i = 0; i < c.exits; ++i) EXPECT_TRUE(testing_support::call(app, deferring, "exit").ok());
    if (c.destroyed_before) gtk_widget_destroy(GTK_WIDGET(deferring.window_));
    deferring.run_queued();
    drain();
    EXPECT_EQ(deferring.window_, nullptr);
    EXPECT_TRUE(warnings.seen.empty()) << warnings.seen.front();
    if (deferring.window_) gtk_widget_destroy(GTK_WIDGET(deferring.window_));
  }
}

}  // namespace
