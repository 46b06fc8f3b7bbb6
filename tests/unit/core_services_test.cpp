/*
 * Checks the shell's core services by sending single commands through a fake context and comparing
 * the answers. The fixture builds the service list from shell::core_services() and a FakeContext
 * with a package name, version and identifier set. run looks a service up by name and passes one
 * command with JSON arguments to testing_support::call, which returns an Answer to read as json,
 * bytes, error or ok. Image cases either encode real PNGs with GdkPixbuf or assemble PNG headers
 * by hand, and refer to stored images by the rid the resource table hands out. One test swaps in a
 * context that queues worker and main-thread steps so they can be run one at a time.
 */
#include "shell/services/core.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "shell/gobject.h"
#include "shell/services/command_lists.h"
#include "shell/services/core_parts.h"
#include "tests/unit/service_fakes.h"

namespace {

using shell::Json;
using testing_support::Answer;
using testing_support::FakeContext;

// Throws instead of returning end(), so a misspelt service name fails the test at once rather than
// dereferencing an invalid iterator.
const shell::Service& find(const std::vector<shell::Service>& services, std::string_view name) {
  auto it = std::find_if(services.begin(), services.end(), [&](const auto& s) { return s.name == name; });
  if (it == services.end()) throw std::runtime_error("no service " + std::string(name));
  return *it;
}

// A PNG of `width` by `height` pixels of one colour, as the array of bytes the page sends.
Json png_bytes(int width, int height, gboolean alpha, guint32 rgba) {
  auto pixbuf = shell::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height));
  // gdk_pixbuf_fill takes the colour as 0xRRGGBBAA, so 0x10203000 fills every pixel with red 0x10,
  // green 0x20 and blue 0x30.
  gdk_pixbuf_fill(pixbuf.get(), rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  // The buffer is allocated by GdkPixbuf and must be released with g_free once its bytes have been
  // copied out.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr));
  Json bytes = Json::array();
  // The cast to uint8_t keeps bytes at or above 0x80 in the range 0–255 when gchar is signed,
  // because a negative number would not read back as a byte.
  for (gsize i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(buffer[i]));
  g_free(buffer);
  return bytes;
}

class CoreServices : public ::testing::Test {
 protected:
  // The version carries the prerelease "beta.2", so the app version answer becomes "1.0.0-beta.2".
  CoreServices() {
    ctx.app.package.name = "Tessaflow";
    ctx.app.package.version = shell::Version{1, 0, 0, "beta.2", ""};
    ctx.app.config.identifier = "org.example.tessaflow";
  }
  // args defaults to an empty object; passing nullptr sends a null payload instead.
  Answer run(std::string_view service, const std::string& command, Json args = Json::object()) {
    return testing_support::call(find(services, service), ctx, command, std::move(args));
  }
  std::vector<shell::Service> services = shell::core_services();
  FakeContext ctx;
};

// Requires exactly these nine services in this order. Each service's command map must match its
// entry in shell::commands::core in both size and membership, so a command added to only one side
// fails here. None of these services may carry a page script.
TEST_F(CoreServices, EveryListedCommandHasAnEntry) {
  std::vector<std::string> names;
  for (const auto& s : services) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"app", "event", "image", "menu", "path", "resources", "tray",
                                             "webview", "window"}));
  for (const auto& listed : shell::commands::core) {
    const auto& service = find(services, listed.service);
    EXPECT_EQ(service.commands.size(), listed.commands.size()) << listed.service;
    for (auto command : listed.commands) {
      EXPECT_EQ(service.commands.count(command), 1u) << listed.service << "|" << command;
    }
    EXPECT_TRUE(service.page_script.empty()) << listed.service;
  }
}

// These commands are registered, but each one answers with a fixed error that names the command.
TEST_F(CoreServices, CommandsThatMakeNoSenseHereSaySo) {
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"app", "restart"}, {"app", "set_dock_visibility"}, {"window", "activity_name"},
      {"window", "scene_identifier"}, {"webview", "create_webview_window"}, {"webview", "print"}};
  for (const auto& [service, command] : calls) {
    EXPECT_EQ(run(service, command).error(), command + " is not supported by this shell") << service;
  }
}

TEST_F(CoreServices, AppAnswersFromTheApplicationContext) {
  EXPECT_EQ(run("app", "name").json(), "Tessaflow");
  EXPECT_EQ(run("app", "version").json(), "1.0.0-beta.2");
  EXPECT_EQ(run("app", "identifier").json(), "org.example.tessaflow");
  EXPECT_EQ(run("app", "shell_version").json(), "1.0.0");
  EXPECT_EQ(run("app", "bundle_type").json(), nullptr);
  EXPECT_EQ(run("app", "supports_multiple_windows").json(), false);
  // Arguments are not needed, and a null payload (no arguments at all) is fine.
  EXPECT_EQ(run("app", "name", nullptr).json(), "Tessaflow");
}

// The FakeContext has no open window, so commands that show or hide it fail; exit is refused for
// the nonzero code 3.
TEST_F(CoreServices, AppWindowCommandsNeedTheWindow) {
  EXPECT_EQ(run("app", "app_show").error(), "the window is closed");
  EXPECT_EQ(run("app", "app_hide").error(), "the window is closed");
  EXPECT_EQ(run("app", "exit", {{"code", 3}}).error(), "exit codes other than 0 are not supported by this shell");
}

// remove_listener matches on channelId, which equals the handler number given at registration, so
// removing 7 a second time reports it as gone. Leaving out handler gives the shell's standard
// missing-key text.
TEST_F(CoreServices, AppListenersAreRegisteredAndRemoved) {
  EXPECT_TRUE(run("app", "register_listener", {{"event", "back-button"}, {"handler", 7}}).ok());
  EXPECT_TRUE(run("app", "remove_listener", {{"event", "back-button"}, {"channelId", 7}}).ok());
  EXPECT_EQ(run("app", "remove_listener", {{"event", "back-button"}, {"channelId", 7}}).error(),
            "no listener 7 for event back-button");
  EXPECT_EQ(run("app", "register_listener", {{"event", "x"}}).error(),
            "invalid args `handler` for command `register_listener`: command register_listener missing required key handler");
}

// With no icon set the answer is null. With an icon, its pixels are stored as an image resource
// and the answer is the rid; here that is 2 by 1 pixels with 4 bytes each, 8 bytes in all.
TEST_F(CoreServices, DefaultWindowIconIsAnImageOrNull) {
  EXPECT_EQ(run("app", "default_window_icon").json(), nullptr);
  static const std::uint8_t pixels[2 * 1 * 4] = {1, 2, 3, 4, 5, 6, 7, 8};
  ctx.app.icon = shell::Icon{pixels, 2, 1};
  auto rid = run("app", "default_window_icon").json();
  ASSERT_TRUE(rid.is_number_unsigned());
  EXPECT_EQ(run("image", "size", {{"rid", rid}}).json(), (Json{{"width", 2}, {"height", 1}}));
  EXPECT_EQ(run("image", "rgba", {{"rid", rid}}).bytes(), (shell::Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

// listen returns a distinct event id for each registration. emit calls every listener of that name
// in registration order with event, id and payload, so handler 13 on "other" is not called and
// exactly two callbacks arrive.
TEST_F(CoreServices, EventsReachTheirListenersUntilUnlistened) {
  auto first = run("event", "listen", {{"event", "file/picked"}, {"handler", 11}}).json();
  auto second = run("event", "listen", {{"event", "file/picked"}, {"handler", 12}}).json();
  run("event", "listen", {{"event", "other"}, {"handler", 13}});
  EXPECT_NE(first, second);

  EXPECT_EQ(run("event", "emit", {{"event", "file/picked"}, {"payload", {{"path", "/a"}}}}).json(), nullptr);
  ASSERT_EQ(ctx.callbacks.size(), 2u);
  EXPECT_EQ(ctx.callbacks[0].first, 11u);
  EXPECT_EQ(ctx.callbacks[0].second,
            (Json{{"event", "file/picked"}, {"id", first}, {"payload", {{"path", "/a"}}}}));
  EXPECT_EQ(ctx.callbacks[1].first, 12u);

  // unlisten by eventId can be repeated without error, and an emit without a payload delivers a
  // null payload.
  ctx.callbacks.clear();
  EXPECT_TRUE(run("event", "unlisten", {{"event", "file/picked"}, {"eventId", first}}).ok());
  EXPECT_TRUE(run("event", "unlisten", {{"event", "file/picked"}, {"eventId", first}}).ok());  // twice is fine
  run("event", "emit", {{"event", "file/picked"}});
  ASSERT_EQ(ctx.callbacks.size(), 1u);
  EXPECT_EQ(ctx.callbacks[0].first, 12u);
  EXPECT_EQ(ctx.callbacks[0].second["payload"], nullptr);
}

// The fake's only window is labelled "main". A target is either a plain label or a {kind, label}
// object, and kind "Any" reaches it regardless of label.
TEST_F(CoreServices, EmitToReachesOnlyThisWindow) {
  run("event", "listen", {{"event", "ping"}, {"handler", 5}});
  const std::vector<std::pair<Json, bool>> targets = {
      {"main", true}, {"other", false}, {Json{{"kind", "Any"}}, true},
      {Json{{"kind", "WebviewWindow"}, {"label", "main"}}, true},
      {Json{{"kind", "Window"}, {"label", "settings"}}, false}};
  for (const auto& [target, reached] : targets) {
    ctx.callbacks.clear();
    EXPECT_TRUE(run("event", "emit_to", {{"target", target}, {"event", "ping"}}).ok()) << target;
    EXPECT_EQ(ctx.callbacks.size(), reached ? 1u : 0u) << target;
  }
  EXPECT_EQ(run("event", "emit_to", {{"target", 4}, {"event", "ping"}}).error(),
            "invalid args `target` for command `emit_to`: expected a label or {kind, label}, found integer `4`");
}

// rfind(prefix, 0) == 0 works as a starts-with test. The accepted name shows that letters, digits
// and '-', '/', ':' and '_' are allowed, while an empty name, a space, a semicolon or a dot is
// refused.
TEST_F(CoreServices, EventNamesAreChecked) {
  for (const char* bad : {"", "has space", "semi;colon", "dot.ted"}) {
    EXPECT_EQ(run("event", "listen", {{"event", bad}, {"handler", 1}}).error().rfind("invalid event name ", 0), 0u)
        << bad;
  }
  EXPECT_TRUE(run("event", "listen", {{"event", "a-b/c:d_e9"}, {"handler", 1}}).ok());
}

struct PathCase {
  const char* command;
  Json args;
  Json expected;
};

// join drops empty parts and trailing slashes and folds "..": "/a" + "b" + "../c" gives "/a/c",
// and no parts gives ".". normalize cannot climb above "/", so "/../x" becomes "/x", but it keeps
// a leading ".." on relative paths. extname has no dot and is empty for dotfiles. basename strips
// ext with or without its dot. resolve restarts at every absolute part: "/a", "/b", "c", "../d"
// gives "/b/c" and then "/b/d".
TEST_F(CoreServices, PathTextOperations) {
  const std::vector<PathCase> cases = {
      {"join", {{"paths", {"/a", "b", "../c"}}}, "/a/c"},
      {"join", {{"paths", {"a", "", "b/"}}}, "a/b"},
      {"join", {{"paths", Json::array()}}, "."},
      {"join", {{"paths", {"..", "x"}}}, "../x"},
      {"normalize", {{"path", "/a//b/./c/.."}}, "/a/b"},
      {"normalize", {{"path", "/../x"}}, "/x"},
      {"normalize", {{"path", "a/../../b"}}, "../b"},
      {"normalize", {{"path", ""}}, "."},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "/a/b/"}}, "/a"},
      {"dirname", {{"path", "/a"}}, "/"},
      {"dirname", {{"path", "name"}}, "."},
      {"extname", {{"path", "/a/report.final.md"}}, "md"},
      {"extname", {{"path", "/a/.bashrc"}}, ""},
      {"extname", {{"path", "/a.d/file"}}, ""},
      {"basename", {{"path", "/a/b.md"}}, "b.md"},
      {"basename", {{"path", "/a/b.md"}, {"ext", ".md"}}, "b"},
      {"basename", {{"path", "/a/b.md"}, {"ext", "md"}}, "b"},
      {"basename", {{"path", "/a/dir/"}}, "dir"},
      {"is_absolute", {{"path", "/x"}}, true},
      {"is_absolute", {{"path", "x/y"}}, false},
      {"resolve", {{"paths", {"/a", "/b", "c", "../d"}}}, "/b/d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("path", c.command, c.args).json(), c.expected) << c.command << " " << c.args;
  }
  // A path that stays relative after resolving is anchored at the process's current directory.
  EXPECT_EQ(run("path", "resolve", {{"paths", {"rel"}}}).json(), (std::filesystem::current_path() / "rel").string());
  EXPECT_EQ(run("path", "join", {{"paths", {"a", 1}}}).error(),
            "invalid args `paths` for command `join`: invalid type: integer `1`, expected a string");
}

// Directory names match regardless of case ("Home"), and an appended path is normalised, so
// "docs/../notes" becomes "/notes". The app folders are the user config and cache directories with
// the identifier appended.
TEST_F(CoreServices, PathResolvesWellKnownFolders) {
  const std::string home = g_get_home_dir();
  EXPECT_EQ(run("path", "resolve_directory", {{"directory", "home"}}).json(), home);
  EXPECT_EQ(run("path", "resolve_directory", {{"directory", "Home"}, {"path", "docs/../notes"}}).json(), home + "/notes");
  EXPECT_EQ(run("path", "resolve_directory", {{"directory", "appConfig"}}).json(),
            std::string(g_get_user_config_dir()) + "/org.example.tessaflow");
  EXPECT_EQ(run("path", "resolve_directory", {{"directory", "appCache"}}).json(),
            std::string(g_get_user_cache_dir()) + "/org.example.tessaflow");
  EXPECT_EQ(run("path", "resolve_directory", {{"directory", "temp"}}).json(), std::string(g_get_tmp_dir()));
  EXPECT_EQ(run("path", "resolve_directory", {{"directory", "attic"}}).error(), "unknown directory attic");
}

// Closing frees the rid. A second close reports it as not open, and an image lookup then reports
// it as not an image; both print the id in its JSON form.
TEST_F(CoreServices, ResourcesCloseOnce) {
  static const std::uint8_t pixels[4] = {0, 0, 0, 255};
  ctx.app.icon = shell::Icon{pixels, 1, 1};
  auto rid = run("app", "default_window_icon").json();
  EXPECT_EQ(run("resources", "close", {{"rid", rid}}).json(), nullptr);
  EXPECT_EQ(run("resources", "close", {{"rid", rid}}).error(), "resource id " + rid.dump() + " is not open");
  EXPECT_EQ(run("image", "size", {{"rid", rid}}).error(), "resource id " + rid.dump() + " is not an image");
}

// new requires the rgba length to equal width × height × 4, so 3 bytes for a 1 by 1 image is
// refused.
TEST_F(CoreServices, ImagesFromPixelsAndEncodedBytes) {
  auto rid = run("image", "new", {{"rgba", Json::array({9, 8, 7, 6})}, {"width", 1}, {"height", 1}}).json();
  EXPECT_EQ(run("image", "rgba", {{"rid", rid}}).bytes(), (shell::Bytes{9, 8, 7, 6}));
  EXPECT_EQ(run("image", "new", {{"rgba", Json::array({1, 2, 3})}, {"width", 1}, {"height", 1}}).error(),
            "the image's pixels do not match its size: 3 bytes for 1 by 1");

  // A 3 by 2 PNG without alpha: the image gets an opaque alpha channel.
  auto png = run("image", "from_bytes", {{"bytes", png_bytes(3, 2, FALSE, 0x10203000)}}).json();
  EXPECT_EQ(run("image", "size", {{"rid", png}}).json(), (Json{{"width", 3}, {"height", 2}}));
  shell::Bytes rgba = run("image", "rgba", {{"rid", png}}).bytes();
  // 3 × 2 pixels at 4 bytes each gives 24 bytes.
  ASSERT_EQ(rgba.size(), 24u);
  EXPECT_EQ((shell::Bytes(rgba.begin(), rgba.begin() + 4)), (shell::Bytes{0x10, 0x20, 0x30, 0xff}));

  // Only the prefix is compared, because the rest of the message comes from the decoder.
  EXPECT_EQ(run("image", "from_bytes", {{"bytes", Json::array({1, 2, 3})}}).error().rfind("failed to decode the image: ", 0), 0u);
}

// from_path checks the file scope before reading. Once the file is allowed the read goes ahead,
// and it then fails as an image instead.
TEST_F(CoreServices, ImageFromPathOnlyReadsHandedOverFiles) {
  EXPECT_EQ(run("image", "from_path", {{"path", "/etc/passwd"}}).error(), "forbidden path: /etc/passwd");
  ctx.scope.allow_file("/etc/passwd");
  EXPECT_EQ(run("image", "from_path", {{"path", "/etc/passwd"}}).error().rfind("failed to read the image /etc/passwd: ", 0), 0u);
}

// A PNG whose header claims `width` by `height` pixels, with a few bytes of image data after it.
Json png_header(std::uint32_t width, std::uint32_t height) {
  // The standard eight-byte signature that every PNG file starts with.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Appends one chunk as length, type, data and CRC, with the numbers big-endian and the CRC
  // covering type plus data, as the PNG format lays chunks out.
  const auto chunk = [&](const char* type, std::vector<std::uint8_t> data) {
    const auto u32 = [&](std::uint32_t v) {
      for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    u32(static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> crc_input(type, type + 4);
    crc_input.insert(crc_input.end(), data.begin(), data.end());
    png.insert(png.end(), crc_input.begin(), crc_input.end());
    // Bitwise CRC-32 as PNG uses it: start from all ones, shift right with the reflected
    // polynomial, and invert the result at the end.
    std::uint32_t crc = 0xffffffffu;
    for (std::uint8_t byte : crc_input) {
      crc ^= byte;
      // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
      // is xored in only for odd values, with no branch.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    u32(crc ^ 0xffffffffu);
  };
  std::vector<std::uint8_t> ihdr;
  // Width and then height, each as four big-endian bytes, open the header data.
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  chunk("IHDR", ihdr);
  chunk("IDAT", {0x78, 0x9c, 0x62, 0x00, 0x00});
  chunk("IEND", {});
  // Returns the bytes as a JSON array of numbers, the same form png_bytes produces.
  return Json(png);
}

// Counts what GdkPixbuf logs (criticals from bad arguments, warnings) while it lives.
struct PixbufLog {
  // The handler takes every level of the GdkPixbuf domain plus the fatal flag and stores each
  // message in messages.
  PixbufLog() {
    id = g_log_set_handler("GdkPixbuf", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL),
                           +[](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
                             static_cast<PixbufLog*>(data)->messages.emplace_back(message);
                           },
                           this);
  }
  // Removing the handler in the destructor stops later log calls from writing into an object that
  // no longer exists.
  ~PixbufLog() { g_log_remove_handler("GdkPixbuf", id); }
  guint id = 0;
  std::vector<std::string> messages;
};

// The limit is 100,000,000 pixels: 12000 × 12000 = 144,000,000 and 10001 × 10000 = 100,010,000 are
// both over it. The refusals must come without any GdkPixbuf log message, and nothing may be
// stored under id 1.
TEST_F(CoreServices, ImageDecodingRefusesEmptyDataAndOversizedPictures) {
  PixbufLog log;
  struct Case {
    const char* what;
    Json bytes;
    std::string error;
  };
  const Case cases[] = {
      {"empty", Json::array(), "failed to decode the image: the image data is empty"},
      {"12000 by 12000", png_header(12000, 12000),
       "failed to decode the image: the image is 12000 by 12000 pixels, more than the limit of 100000000 pixels"},
      {"just over the limit", png_header(10001, 10000),
       "failed to decode the image: the image is 10001 by 10000 pixels, more than the limit of 100000000 pixels"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("image", "from_bytes", {{"bytes", c.bytes}}).error(), c.error) << c.what;
  }
  EXPECT_EQ(log.messages, std::vector<std::string>{});
  EXPECT_TRUE(ctx.table.get(1) == nullptr);
}

// Sets up a fresh directory that the scope allows recursively. Inside it, a FIFO must be refused
// as not a regular file, a symlink to a file outside the directory is forbidden, and a file with
// an oversized PNG header gets the same size error as from_bytes.
TEST_F(CoreServices, ImageFromPathReadsAsTheFsServiceDoes) {
  char pattern[] = "/tmp/core-image-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/etc/passwd", root / "out");
  {
    std::ofstream huge(root / "huge.png", std::ios::binary);
    // Each JSON number is read back as an int and written out as one byte.
    for (const auto& byte : png_header(12000, 12000)) huge.put(static_cast<char>(byte.get<int>()));
  }
  ctx.scope.allow_directory(root, true);
  const std::pair<std::string, std::string> cases[] = {
      {"fifo", "failed to read the image " + (root / "fifo").string() + ": not a regular file but a FIFO"},
      {"out", "forbidden path: " + (root / "out").string()},
      {"huge.png", "failed to read the image " + (root / "huge.png").string() +
                       ": the image is 12000 by 12000 pixels, more than the limit of 100000000 pixels"},
  };
  ::alarm(30);  // a blocking read ends the test
  // The alarm set just before this loop ends the process if a read of the FIFO blocks instead of
  // failing.
  for (const auto& [name, error] : cases) {
    EXPECT_EQ(run("image", "from_path", {{"path", (root / name).string()}}).error(), error) << name;
  }
  ::alarm(0);
  std::filesystem::remove_all(root);
}

// Decoding runs on a worker; the image is handed out on the main thread.
TEST_F(CoreServices, ImagesDecodeOffTheCallingThread) {
  // Recording overrides spawn and on_main to queue their work instead of running it, so the test
  // can run each stage by hand and check what exists in between.
  struct Recording : FakeContext {
    void spawn(std::function<void()> work) override { work_queue.push_back(std::move(work)); }
    void on_main(std::function<void()> fn) override { main_queue.push_back(std::move(fn)); }
    std::vector<std::function<void()>> work_queue, main_queue;
  } recording;
  Answer answer = testing_support::call(find(services, "image"), recording, "from_bytes",
                                        Json{{"bytes", png_bytes(1, 1, TRUE, 0)}});
  // The call has not been answered yet; an answer can only follow once both queued stages have
  // run.
  EXPECT_FALSE(answer.reply) << answer.describe();
  ASSERT_EQ(recording.work_queue.size(), 1u);
  EXPECT_TRUE(recording.main_queue.empty());
  // Runs the decode step; it must queue a main-thread step rather than touch the table itself.
  recording.work_queue.front()();
  EXPECT_EQ(recording.table.size(), 0u);  // nothing is added off the main thread
  ASSERT_EQ(recording.main_queue.size(), 1u);
  recording.main_queue.front()();
  // Numbers are never reused in the process, so the image's is the one the table now holds.
  ASSERT_EQ(recording.table.size(), 1u);
  bool found = false;
  // The image's id is found by scanning ids 1 to 99999 for one that holds a shell::Image.
  for (shell::ResourceTable::Id id = 1; id < 100000 && !found; ++id) {
    found = recording.table.get_as<shell::Image>(id) != nullptr;
  }
  EXPECT_TRUE(found);
}

// The fake has a single window and webview, both labelled "main". Unknown labels answer "not
// found", while "main" exists but is closed. webview_size without a label reports the closed
// webview.
TEST_F(CoreServices, WindowAndWebviewCommandsNameTheirWindow) {
  EXPECT_EQ(run("window", "get_all_windows").json(), Json::array({"main"}));
  EXPECT_EQ(run("webview", "get_all_webviews").json(), Json::parse(R"([{"label":"main","windowLabel":"main"}])"));
  EXPECT_EQ(run("window", "title", {{"label", "other"}}).error(), "window not found: other");
  EXPECT_EQ(run("window", "title", {{"label", "main"}}).error(), "the window is closed");
  EXPECT_EQ(run("webview", "webview_size", {{"label", "x"}}).error(), "webview not found: x");
  EXPECT_EQ(run("webview", "webview_size").error(), "the webview is closed");
}

}  // namespace
