// "tray": icons in the desktop's status area, through its status-notifier service
// (libayatana-appindicator3). Every icon is a resource.
//   new {id?, icon?, title?, tooltip?, menu?, menuOnLeftClick?, tempDirPath?} -> {rid, id}
//   get_by_id {id} -> rid or null        remove_by_id {id} -> null
//   set_icon {rid, icon}  set_menu {rid, menu}  set_title {rid, title}  set_tooltip {rid, tooltip}
//   set_visible {rid, visible}  set_show_menu_on_left_click {rid, onLeft}  set_temp_dir_path {rid, path}
// The status-notifier protocol draws icons from files, so the icon's pixels are written as a PNG
// file into the temporary directory and removed with the icon. The tooltip becomes the icon's
// accessible description, the one hover text the indicator library carries.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "shell/gobject.h"
#include "shell/services/command_lists.h"
#include "shell/services/core_menu.h"
#include "shell/services/core_parts.h"
#include "shell/services/core_support.h"

namespace shell {

namespace {

// The bus name whose owner decides whether tray icons can be shown.
constexpr std::string_view kWatcher = "org.kde.StatusNotifierWatcher";
// The longest time the NameHasOwner call may block the calling thread.
constexpr int kBusTimeoutMs = 1000;

// Whether a status-notifier service runs on the session bus. Never starts a bus: only one named
// by DBUS_SESSION_BUS_ADDRESS or the user's bus socket counts.
std::expected<void, std::string> status_notifier_running() {
  const std::string none = "tray icons need the desktop's status-notifier service (" + std::string(kWatcher) +
                           " on the session bus), and ";
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    const std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
    struct stat st {};
    if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::unexpected(none + "there is no session bus");
  }
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!bus) return std::unexpected(none + "the session bus cannot be reached: " + error->message);
  // The shared connection must not end the program when the bus goes away.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", std::string(kWatcher).c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kBusTimeoutMs, nullptr, &raw);
  // The same GError slot serves both calls, so the first call's error is freed here before the
  // second one is read.
  error.reset(raw);
  if (reply == nullptr) return std::unexpected(none + "the session bus does not answer: " + error->message);
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) return std::unexpected(none + "none runs");
  return {};
}

// Declared early so the list of live trays can hold pointers to it.
class TrayIcon;

// Every TrayIcon that exists, used to look trays up by id. The constructor and destructor keep it
// current, so a tray dropped halfway through cmd_new leaves it too.
std::vector<TrayIcon*>& live_trays() {
  static std::vector<TrayIcon*> trays;
  return trays;
}

// One counter for the whole process, shared by default ids, indicator names and icon file names,
// so each kind of name skips the numbers the others took. The first value is 1.
std::uint64_t next_serial() {
  static std::uint64_t serial = 0;
  return ++serial;
}

// A tray lives as long as something holds it; the resource table holds it once cmd_new has kept
// it. The destructor drops the indicator before the menu it shows, then deletes the icon file.
class TrayIcon : public Resource {
 public:
  TrayIcon(ServiceContext& ctx, std::string id) : ctx_(ctx), id_(std::move(id)) { live_trays().push_back(this); }
  ~TrayIcon() override {
    std::erase(live_trays(), this);
    indicator_.reset();  // before the menu it shows
    menu_.reset();
    remove_icon_file();
  }
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  [[nodiscard]] const std::string& id() const { return id_; }
  // Set by cmd_new only after keep_resource succeeds, and 0 until then. get_by_id answers with it
  // and remove_by_id closes it.
  ResourceTable::Id rid = 0;

  // Creates the indicator; the icon file and the menu are made first.
  std::expected<void, std::string> create(const std::string& title, const std::string& tooltip) {
    const std::string name = "tessaflow_" + std::to_string(getpid()) + "_" + std::to_string(next_serial());
    tooltip_ = tooltip;
    indicator_ = adopt(app_indicator_new_with_path(name.c_str(), icon_name_.c_str(),
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir_.c_str()));
    if (!indicator_) return std::unexpected(std::string("the tray icon could not be created"));
    app_indicator_set_title(indicator_.get(), title.c_str());
    app_indicator_set_icon_full(indicator_.get(), icon_name_.c_str(), tooltip_.c_str());
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_->widget()));
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  // Shows `icon` (or, when null, the window's icon).
  std::expected<void, std::string> set_icon(const std::shared_ptr<Image>& icon) {
    GObjectPtr<GdkPixbuf> pixbuf;
    if (icon) {
      pixbuf = adopt(gdk_pixbuf_new_from_data(icon->rgba().data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                              static_cast<int>(icon->width()), static_cast<int>(icon->height()),
                                              static_cast<int>(icon->width() * 4), nullptr, nullptr));
    } else if (GtkWindow* window = ctx_.window(); window && gtk_window_get_icon(window)) {
      pixbuf = retain(gtk_window_get_icon(window));
    }
    if (!pixbuf) {
      png_.clear();
      return replace_icon("application-x-executable", "");
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* raw = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &raw, nullptr)) {
      GErrorPtr error(raw);
      return std::unexpected(std::string("the tray icon could not be encoded: ") + error->message);
    }
    GCharPtr png(buffer);
    // The old bytes are kept so a failed write can restore them; png_ then still matches the file
    // being shown.
    std::string previous = std::exchange(png_, std::string(png.get(), size));
    auto written = write_icon();
    if (!written) png_ = std::move(previous);
    return written;
  }

  // Where the icon files go; the present icon moves there.
  std::expected<void, std::string> set_dir(std::string dir) {
    std::error_code ec;
    if (dir.empty() || dir.front() != '/' || !std::filesystem::is_directory(dir, ec)) {
      return std::unexpected("the tray's temporary directory must be an existing absolute directory: " + dir);
    }
    if (dir == dir_) return {};
    std::string previous = std::exchange(dir_, std::move(dir));
    if (png_.empty()) return {};
    auto written = write_icon();
    if (!written) dir_ = std::move(previous);
    return written;
  }

  // A null node becomes an empty menu, so the indicator always has a GtkMenu. The view has no
  // accel group, so accelerators are only drawn. The indicator switches to the new menu before the
  // old view is destroyed.
  void set_menu(std::shared_ptr<menu::Node> node) {
    if (!node) node = std::make_shared<menu::Node>(menu::Kind::menu, "");
    auto view = std::make_unique<MenuView>(ctx_, std::move(node), gtk_menu_new(), nullptr);
    if (indicator_) app_indicator_set_menu(indicator_.get(), GTK_MENU(view->widget()));
    menu_ = std::move(view);
  }

  // These three setters use indicator_ unchecked. They are reached only through on_tray, which
  // finds trays in the resource table; cmd_new adds a tray there only after create succeeded, so
  // indicator_ is set.
  void set_title(const std::string& title) { app_indicator_set_title(indicator_.get(), title.c_str()); }
  void set_tooltip(std::string tooltip) {
    tooltip_ = std::move(tooltip);
    // The tooltip travels as the icon's description, so it is passed again together with the
    // current icon name.
    app_indicator_set_icon_full(indicator_.get(), icon_name_.c_str(), tooltip_.c_str());
  }
  void set_visible(bool visible) {
    app_indicator_set_status(indicator_.get(), visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  }
  // The system temporary directory, which every tray starts with before any tempDirPath is
  // applied.
  void set_dir_default() { dir_ = g_get_tmp_dir(); }
  // Kept for the page; the status area of this desktop opens the menu on any click.
  bool menu_on_left_click = true;

 private:
  // A new file name each time, so that the desktop reloads the picture.
  std::expected<void, std::string> write_icon() {
    const std::string name = "tessaflow-tray-" + std::to_string(getpid()) + "-" + std::to_string(next_serial());
    const std::string path = dir_ + "/" + name + ".png";
    GError* raw = nullptr;
    if (!g_file_set_contents_full(path.c_str(), png_.data(), static_cast<gssize>(png_.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw)) {
      GErrorPtr error(raw);
      return std::unexpected("the tray icon could not be written to " + dir_ + ": " + error->message);
    }
    return replace_icon(name, path);
  }

  // Deletes the previous file before recording the new one. Before create, only the fields change,
  // and create then uses them. It always succeeds; failures come only from the callers.
  std::expected<void, std::string> replace_icon(std::string name, std::string file) {
    remove_icon_file();
    icon_name_ = std::move(name);
    icon_file_ = std::move(file);
    if (indicator_) {
      app_indicator_set_icon_theme_path(indicator_.get(), dir_.c_str());
      app_indicator_set_icon_full(indicator_.get(), icon_name_.c_str(), tooltip_.c_str());
    }
    return {};
  }

  // A failed unlink is ignored. Clearing the path makes a second call do nothing.
  void remove_icon_file() {
    if (!icon_file_.empty()) ::unlink(icon_file_.c_str());
    icon_file_.clear();
  }

  ServiceContext& ctx_;
  std::string id_;
  std::string dir_;
  std::string icon_name_;
  std::string icon_file_;
  std::string tooltip_;
  std::string png_;  // the icon as a PNG file's bytes; empty for a themed icon
  std::unique_ptr<MenuView> menu_;
  GObjectPtr<AppIndicator> indicator_;
};

// A linear search. At most one tray has a given id, because new rejects an id in use.
TrayIcon* tray_named(std::string_view id) {
  auto it = std::find_if(live_trays().begin(), live_trays().end(), [&](TrayIcon* t) { return t->id() == id; });
  return it == live_trays().end() ? nullptr : *it;
}

// A missing rid rejects, and so does one naming another kind of resource, with "resource id N is
// not a tray icon".
std::expected<std::shared_ptr<TrayIcon>, std::string> tray_arg(const Invoke& call, ServiceContext& ctx) {
  auto rid = call.arg<std::uint64_t>("rid");
  if (!rid) return std::unexpected(rid.error());
  return resource_as<TrayIcon>(ctx, *rid, "a tray icon");
}

// No "icon" argument gives a null image, which set_icon turns into the window's icon.
std::expected<std::shared_ptr<Image>, std::string> image_of(ServiceContext& ctx, const std::optional<std::uint64_t>& rid) {
  if (!rid) return nullptr;
  return resource_as<Image>(ctx, *rid, "an image");
}

// No "menu" argument gives a null node, which set_menu turns into an empty menu. A given menu must
// be a menu or submenu, not an item.
std::expected<std::shared_ptr<menu::Node>, std::string> menu_of(const Invoke& call, ServiceContext& ctx) {
  auto given = call.optional_arg<Json>("menu");
  if (!given) return std::unexpected(given.error());
  if (!*given) return nullptr;
  auto resource = menu_resource_arg(call, ctx, "menu", true);
  if (!resource) return std::unexpected(resource.error());
  return (*resource)->node;
}

// A command on one icon ("rid") that answers null.
using TrayFn = std::function<std::expected<void, std::string>(const Invoke&, ServiceContext&, TrayIcon&)>;

// Finds the tray, runs fn, and resolves null on success. A failure in either step rejects with its
// text.
CommandFn on_tray(TrayFn fn) {
  return [fn = std::move(fn)](Invoke call, ServiceContext& ctx) {
    auto tray = tray_arg(call, ctx);
    if (!tray) return call.responder.reject(tray.error());
    if (auto done = fn(call, ctx, **tray); !done) return call.responder.reject(done.error());
    call.responder.resolve(nullptr);
  };
}

// Every argument is read and checked before anything is built, so a bad argument never leaves a
// half-made tray. After that come the duplicate-id check and the bus check, and only then the
// build. An absent or empty id becomes "tray-N".
void cmd_new(Invoke call, ServiceContext& ctx) {
  auto id = call.optional_arg<std::string>("id");
  if (!id) return call.responder.reject(id.error());
  auto icon_rid = call.optional_arg<std::uint64_t>("icon");
  if (!icon_rid) return call.responder.reject(icon_rid.error());
  auto icon = image_of(ctx, *icon_rid);
  if (!icon) return call.responder.reject(icon.error());
  auto title = call.optional_arg<std::string>("title");
  if (!title) return call.responder.reject(title.error());
  auto tooltip = call.optional_arg<std::string>("tooltip");
  if (!tooltip) return call.responder.reject(tooltip.error());
  auto menu = menu_of(call, ctx);
  if (!menu) return call.responder.reject(menu.error());
  auto left = call.optional_arg<bool>("menuOnLeftClick");
  if (!left) return call.responder.reject(left.error());
  auto dir = call.optional_arg<std::string>("tempDirPath");
  if (!dir) return call.responder.reject(dir.error());

  std::string name = id->value_or("");
  if (name.empty()) name = "tray-" + std::to_string(next_serial());
  if (tray_named(name) != nullptr) return call.responder.reject("a tray icon with id \"" + name + "\" exists already");
  if (auto running = status_notifier_running(); !running) return call.responder.reject(running.error());

  // The tray is registered as soon as it is built. If any later step rejects, the last reference
  // goes, and its destructor unregisters it and deletes any icon file it wrote.
  auto tray = std::make_shared<TrayIcon>(ctx, name);
  tray->set_dir_default();
  if (*dir) {
    if (auto done = tray->set_dir(**dir); !done) return call.responder.reject(done.error());
  }
  tray->menu_on_left_click = left->value_or(true);
  tray->set_menu(*menu);
  if (auto done = tray->set_icon(*icon); !done) return call.responder.reject(done.error());
  // create comes last because it reads the menu view, the icon name and the directory set just
  // above.
  if (auto done = tray->create(title->value_or(""), tooltip->value_or("")); !done) {
    return call.responder.reject(done.error());
  }
  auto rid = keep_resource(ctx, tray);
  if (!rid) return call.responder.reject(rid.error());
  // The rid is stored on the tray so that get_by_id and remove_by_id can answer by id.
  tray->rid = *rid;
  call.responder.resolve(Json{{"rid", *rid}, {"id", name}});
}

}  // namespace

Service tray_core_service() {
  // Template icons have no meaning on this desktop, so those commands succeed and change nothing.
  auto other_desktop = [](Invoke call, ServiceContext&) { call.responder.resolve(nullptr); };
  std::map<std::string_view, CommandFn> handlers{
      {"new", cmd_new},
      {"get_by_id",
       [](Invoke call, ServiceContext&) {
         auto id = call.arg<std::string>("id");
         if (!id) return call.responder.reject(id.error());
         TrayIcon* tray = tray_named(*id);
         call.responder.resolve(tray ? Json(tray->rid) : Json(nullptr));
       }},
      {"remove_by_id",
       [](Invoke call, ServiceContext& ctx) {
         auto id = call.arg<std::string>("id");
         if (!id) return call.responder.reject(id.error());
         TrayIcon* tray = tray_named(*id);
         if (tray == nullptr) return call.responder.reject("no tray icon has id \"" + *id + "\"");
         // Closing the resource drops the table's reference. When nothing else holds the tray, its
         // destructor takes down the indicator, the menu and the icon file.
         ctx.resources().close(tray->rid);
         call.responder.resolve(nullptr);
       }},
      {"set_icon", on_tray([](const Invoke& call, ServiceContext& ctx, TrayIcon& tray) -> std::expected<void, std::string> {
         auto rid = call.optional_arg<std::uint64_t>("icon");
         if (!rid) return std::unexpected(rid.error());
         auto icon = image_of(ctx, *rid);
         if (!icon) return std::unexpected(icon.error());
         return tray.set_icon(*icon);
       })},
      {"set_menu", on_tray([](const Invoke& call, ServiceContext& ctx, TrayIcon& tray) -> std::expected<void, std::string> {
         auto menu = menu_of(call, ctx);
         if (!menu) return std::unexpected(menu.error());
         tray.set_menu(*menu);
         return {};
       })},
      {"set_title", on_tray([](const Invoke& call, ServiceContext&, TrayIcon& tray) -> std::expected<void, std::string> {
         auto title = call.optional_arg<std::string>("title");
         if (!title) return std::unexpected(title.error());
         tray.set_title(title->value_or(""));
         return {};
       })},
      {"set_tooltip", on_tray([](const Invoke& call, ServiceContext&, TrayIcon& tray) -> std::expected<void, std::string> {
         auto tooltip = call.optional_arg<std::string>("tooltip");
         if (!tooltip) return std::unexpected(tooltip.error());
         tray.set_tooltip(tooltip->value_or(""));
         return {};
       })},
      {"set_visible", on_tray([](const Invoke& call, ServiceContext&, TrayIcon& tray) -> std::expected<void, std::string> {
         auto visible = call.arg<bool>("visible");
         if (!visible) return std::unexpected(visible.error());
         tray.set_visible(*visible);
         return {};
       })},
      {"set_show_menu_on_left_click",
       on_tray([](const Invoke& call, ServiceContext&, TrayIcon& tray) -> std::expected<void, std::string> {
         auto left = call.arg<bool>("onLeft");
         if (!left) return std::unexpected(left.error());
         tray.menu_on_left_click = *left;
         return {};
       })},
      {"set_temp_dir_path", on_tray([](const Invoke& call, ServiceContext&, TrayIcon& tray) -> std::expected<void, std::string> {
         auto path = call.optional_arg<std::string>("path");
         if (!path) return std::unexpected(path.error());
         // An absent path returns the tray to the system temporary directory, moving a PNG icon
         // there.
         if (!*path) {
           return tray.set_dir(g_get_tmp_dir());
         }
         return tray.set_dir(**path);
       })},
      {"set_icon_as_template", other_desktop},
      {"set_icon_with_as_template", other_desktop},
  };
  // Only names in the tray command list are registered; a listed name with no handler here is
  // rejected as not supported.
  return Service{"tray", "", command_table(commands::tray, handlers), {}};
}

}  // namespace shell
