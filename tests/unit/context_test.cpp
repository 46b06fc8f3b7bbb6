/*
 * Checks the application context that build_app_context assembles from an assets table: a single
 * main window, shell defaults elsewhere in the configuration, a local development server, package
 * data, an icon that points at compiled-in pixels, the grants record and the project directory.
 * Most tests build a fresh context through make_context with an EmptyAssets table. The tests that
 * must see which table ends up in the context pass their own table instead. The last test checks
 * that context_thread_body yields a context that matches build_app_context on every field it
 * compares.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/icon.h"
#include "config/version.h"

namespace {

using tessaflow::build_app_context;

// Shared builder for tests that do not care which assets table goes in; ownership of the
// EmptyAssets passes into the context.
shell::AppContext make_context() { return build_app_context(std::make_unique<shell::EmptyAssets>()); }

TEST(AppContext, HasExactlyTheOneMainWindowWithItsOwnSettings) {
  const auto context = make_context();
  // ASSERT rather than EXPECT, because the front() call below needs a non-empty list.
  ASSERT_EQ(context.config.app.windows.size(), 1u);
  const auto& window = context.config.app.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Tessaflow");
  EXPECT_EQ(window.width, 600.0);
  EXPECT_EQ(window.height, 834.0);

  // Everything else is what the shell gives an empty settings object.
  shell::WindowSettings rest = window;
  const shell::WindowSettings defaults{};
  // Resetting the five checked fields to their default values leaves only the unchecked fields
  // able to differ, so the single equality below covers every other field of WindowSettings,
  // including fields not named here.
  rest.label = defaults.label;
  rest.url = defaults.url;
  rest.title = defaults.title;
  rest.width = defaults.width;
  rest.height = defaults.height;
  EXPECT_EQ(rest, defaults);
}

TEST(AppContext, ConfigurationKeepsTheShellDefaultsElsewhere) {
  const auto context = make_context();
  const auto& config = context.config;
  // The whole struct is compared with a default-constructed one; the two CSP lines spell out that
  // both optionals stay empty.
  EXPECT_EQ(config.app.security, shell::SecuritySettings{});
  EXPECT_FALSE(config.app.security.csp.has_value());
  EXPECT_FALSE(config.app.security.dev_csp.has_value());
  EXPECT_FALSE(config.app.with_global_bridge);
  EXPECT_FALSE(config.bundle.active);
  EXPECT_TRUE(config.bundle.icons.empty());
  EXPECT_TRUE(config.bundle.resources.empty());
  EXPECT_TRUE(config.plugins.empty());
  EXPECT_FALSE(config.schema.has_value());
  EXPECT_FALSE(config.main_binary_name.has_value());
  EXPECT_EQ(config.product_name, "Tessaflow");
  EXPECT_EQ(config.version, "1.0.0");
  // frontend_dist is held as an optional path, so it is compared against a path here and reached
  // through -> on the next line.
  EXPECT_EQ(config.build.frontend_dist, std::filesystem::path("../dist"));
  EXPECT_TRUE(config.build.frontend_dist->is_relative());
  EXPECT_FALSE(context.extra_bytes.has_value());
  EXPECT_FALSE(context.page_scripts.has_value());
}

TEST(AppContext, IdentifierIsAReverseDomainName) {
  const std::string identifier = make_context().config.identifier;
  // At least one dot is required, so a single bare label fails here before the loop runs.
  ASSERT_NE(identifier.find('.'), std::string::npos) << identifier;
  std::size_t start = 0;
  // Walks each dot-separated label; with <= a trailing empty label after a final dot is still
  // visited and rejected. Example: "a.b" gives start 0, end 1, label "a"; then start 2, npos
  // clamped to 3, label "b"; then start 4 ends the loop.
  while (start <= identifier.size()) {
    const std::size_t end = std::min(identifier.find('.', start), identifier.size());
    const std::string label = identifier.substr(start, end - start);
    SCOPED_TRACE(label);
    // Leading, trailing or doubled dots produce empty labels.
    ASSERT_FALSE(label.empty());
    // The cast to unsigned char keeps isalnum defined for bytes above 127.
    for (char c : label) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-');
    start = end + 1;
  }
}

TEST(AppContext, DevelopmentServerIsLocalPlainHttpOnPort5173) {
  const auto context = make_context();
  ASSERT_TRUE(context.config.build.dev_url.has_value());
  const auto& url = *context.config.build.dev_url;
  EXPECT_EQ(url.scheme, "http");
  EXPECT_EQ(url.host, "localhost");
  EXPECT_EQ(url.port, 5173);
  EXPECT_EQ(url.path, "/");
  EXPECT_TRUE(url.query.empty());
  EXPECT_TRUE(url.fragment.empty());
  // origin() joins scheme, host and port and leaves out the path.
  EXPECT_EQ(url.origin(), "http://localhost:5173");
}

TEST(AppContext, PackageInformation) {
  const auto context = make_context();
  const auto& package = context.package;
  EXPECT_EQ(package.name, "Tessaflow");
  // Compared as one whole Version, so the two trailing string parts must be empty too.
  EXPECT_EQ(package.version, (shell::Version{1, 0, 0, "", ""}));
  EXPECT_EQ(package.version.to_string(), "1.0.0");
  // The package version and the configuration's version string must print the same text.
  EXPECT_EQ(package.version.to_string(), context.config.version);
  EXPECT_TRUE(package.authors.empty());
  EXPECT_TRUE(package.description.empty());
  EXPECT_EQ(package.crate_name, "qv-converter");
  // The display name is the context's own copy, not shared with the configuration's.
  ASSERT_TRUE(context.config.product_name.has_value());
  // Different buffer addresses show that the package name is its own string and not a view into
  // the configuration's product name.
  EXPECT_NE(package.name.data(), context.config.product_name->data());
}

TEST(AppContext, IconRefersToTheCompiledInPixels) {
  const auto context = make_context();
  ASSERT_TRUE(context.icon.has_value());
  const auto& icon = *context.icon;
  EXPECT_EQ(icon.width, 256u);
  EXPECT_EQ(icon.height, 256u);
  // 262144 is 256 × 256 pixels × 4 bytes per RGBA pixel.
  EXPECT_EQ(icon.rgba.size(), 262144u);
  EXPECT_EQ(icon.rgba.size(), std::size_t{icon.width} * icon.height * 4);
  // In place: the span is the constant array itself, not a copy of it.
  EXPECT_EQ(icon.rgba.data(), tessaflow::kIconRgba);
  // A second, independent context points at the same array, so no context holds a copy of its own.
  EXPECT_EQ(make_context().icon->rgba.data(), icon.rgba.data());
}

TEST(AppContext, IconIsARenderedPicture) {
  // The picture has a transparent margin and opaque sheets; a failed or blank rendering has
  // neither.
  const auto pixel = [](std::size_t x, std::size_t y) { return tessaflow::kIconRgba + (y * 256 + x) * 4; };
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(255, 0)[3], 0);
  EXPECT_EQ(pixel(255, 255)[3], 0);
  std::size_t opaque = 0, transparent = 0;
  // Starting at 3 and stepping by 4 visits only the alpha bytes.
  for (std::size_t i = 3; i < tessaflow::kIconBytes; i += 4) {
    opaque += tessaflow::kIconRgba[i] == 255;
    transparent += tessaflow::kIconRgba[i] == 0;
  }
  // More than a quarter of the 65536 pixels (16384) must be fully opaque, and more than a tenth
  // (6553 after integer division) fully transparent.
  EXPECT_GT(opaque, 256u * 256u / 4);
  EXPECT_GT(transparent, 256u * 256u / 10);
  // Inside the back sheet the colour is a saturated blue, so the channels are in RGBA order.
  const auto* blue = pixel(36, 40);
  EXPECT_EQ(blue[3], 255);
  // Blue above red by more than 100 holds only if the third byte is blue, so a BGRA layout would
  // fail here.
  EXPECT_GT(blue[2], blue[0] + 100);
}

// An assets table that reports nothing; it only gives the test a distinct object whose address can
// be tracked through the move.
class MarkerAssets final : public shell::Assets {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view) const override { return std::nullopt; }
  void for_each(const std::function<void(std::string_view, const std::vector<std::uint8_t>&)>&) const override {}
  std::vector<std::string_view> page_hashes(std::string_view) const override { return {}; }
};

TEST(AppContext, FrontEndTableIsMovedInUnchangedAndFindsNothing) {
  auto table = std::make_unique<MarkerAssets>();
  const shell::Assets* original = table.get();
  // The table is moved in, so the context's pointer must be the very object created above.
  const auto context = build_app_context(std::move(table));
  EXPECT_EQ(context.assets.get(), original);

  const auto empty = make_context();
  ASSERT_NE(empty.assets, nullptr);
  // Paths with and without a leading slash, and the empty path, must all miss.
  for (const char* path : {"index.html", "/index.html", "", "assets/app.js"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(empty.assets->get(path).has_value());
    EXPECT_TRUE(empty.assets->page_hashes(path).empty());
  }
  int files = 0;
  // Counting the callbacks shows that for_each visits no entry.
  empty.assets->for_each([&](std::string_view, const std::vector<std::uint8_t>&) { ++files; });
  EXPECT_EQ(files, 0);
}

TEST(AppContext, GrantsRecord) {
  const auto context = make_context();
  const auto& authority = context.authority;
  EXPECT_FALSE(authority.has_app_manifest);
  // There is exactly one global scope, fs, and both its allow and deny lists are empty.
  ASSERT_EQ(authority.grants.global_scopes.size(), 1u);
  const auto fs = authority.grants.global_scopes.find("fs");
  ASSERT_NE(fs, authority.grants.global_scopes.end());
  EXPECT_TRUE(fs->second.allow.empty());
  EXPECT_TRUE(fs->second.deny.empty());
  EXPECT_TRUE(authority.grants.denied.empty());
  EXPECT_TRUE(authority.grants.command_scopes.empty());
  // ASSERT, because the lines below dereference both scope-state pointers.
  ASSERT_NE(authority.scope_state, nullptr);
  ASSERT_NE(authority.global_scope_state, nullptr);
  EXPECT_TRUE(authority.scope_state->converted.empty());
  EXPECT_TRUE(authority.global_scope_state->converted.empty());

  // The manifests and the allowed commands are built into the context.
  EXPECT_EQ(authority.manifests.size(), 12u);
  EXPECT_TRUE(authority.manifests.contains("core"));
  EXPECT_EQ(authority.grants.allowed.size(), 106u);
  // Every entry of every allowed command must be local, bound to exactly the main window, and have
  // no scope.
  for (const auto& [command, entries] : authority.grants.allowed) {
    SCOPED_TRACE(command);
    for (const auto& entry : entries) {
      EXPECT_TRUE(entry.context.local);
      ASSERT_EQ(entry.windows.size(), 1u);
      EXPECT_TRUE(entry.windows.front().matches("main"));
      EXPECT_FALSE(entry.scope.has_value());
    }
  }
}

TEST(AppContext, ProjectDirectoryIsTheAbsoluteSourceRoot) {
  const auto context = make_context();
  ASSERT_TRUE(context.project_dir.has_value());
  EXPECT_TRUE(context.project_dir->is_absolute());
  // weakly_canonical on both sides folds away differences such as . or .. parts before the paths
  // from the context and the TESSAFLOW_SOURCE_DIR macro are compared.
  EXPECT_EQ(std::filesystem::weakly_canonical(*context.project_dir),
            std::filesystem::weakly_canonical(TESSAFLOW_SOURCE_DIR));
}

TEST(AppContext, ThreadBodyBuildsTheSameContext) {
  auto table = std::make_unique<shell::EmptyAssets>();
  const shell::Assets* original = table.get();
  // context_thread_body takes the table by move, just as build_app_context does. Only selected
  // fields are compared with the reference, and the grants and manifests are compared by count.
  const auto context = tessaflow::context_thread_body(std::move(table));
  const auto reference = make_context();
  EXPECT_EQ(context.assets.get(), original);
  EXPECT_EQ(context.config.identifier, reference.config.identifier);
  EXPECT_EQ(context.config.app.windows, reference.config.app.windows);
  EXPECT_EQ(context.config.build.dev_url, reference.config.build.dev_url);
  EXPECT_EQ(context.package.version, reference.package.version);
  EXPECT_EQ(context.authority.grants.allowed.size(), reference.authority.grants.allowed.size());
  EXPECT_EQ(context.authority.manifests.size(), reference.authority.manifests.size());
}

}  // namespace
