#include "config/app_context.h"

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "config/access_grants.h"
#include "config/icon.h"
#include "config/permission_manifests.h"
#include "config/version.h"
#include "shell/fatal.h"

namespace tessaflow {
namespace {

// The configuration values of the application: the only place they are written down.
constexpr std::string_view kProductName = "Tessaflow";
constexpr std::string_view kVersion = "1.0.0";
constexpr std::string_view kIdentifier = "io.tessaflow.converter";
constexpr std::string_view kWindowLabel = "main";
constexpr std::string_view kWindowPage = "index.html";
constexpr double kWindowWidth = 600;
constexpr double kWindowHeight = 834;
constexpr std::string_view kDevUrl = "http://localhost:5173/";
constexpr std::string_view kFrontendDist = "../dist";
constexpr std::string_view kPackageName = "qv-converter";

}  // namespace

AppContext build_app_context(std::unique_ptr<shell::Assets> assets) {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);

  WindowSettings window;
  window.label = std::string(kWindowLabel);
  window.url = std::string(kWindowPage);
  window.title = std::string(kProductName);
  window.width = kWindowWidth;
  window.height = kWindowHeight;
  config.app.windows.push_back(std::move(window));

  auto dev_url = shell::parse_url(kDevUrl);
  if (!dev_url) {
    throw shell::FatalError{"invalid development server URL \"" + std::string(kDevUrl) + "\": " + dev_url.error(),
                            std::source_location::current()};
  }
  config.build.dev_url = std::move(*dev_url);
  config.build.frontend_dist = std::filesystem::path(kFrontendDist);
  // Packaging, security and per-service settings keep the shell's defaults.

  std::unique_ptr<shell::Assets> owned_assets = std::move(assets);

  shell::PackageInfo package;
  package.name = std::string(kProductName);
  {
    const std::string version_text(kVersion);
    auto version = parse_version(version_text);
    if (!version) {
      throw shell::FatalError{"invalid version \"" + version_text + "\": " + version.error(),
                              std::source_location::current()};
    }
    package.version = std::move(*version);
  }
  package.authors = std::string_view();
  package.description = std::string_view();
  package.crate_name = kPackageName;

  GrantAuthority authority;
  authority.manifests = build_permission_manifests();
  authority.grants = build_access_grants();
  // The file-system service's global scope exists, with nothing allowed or denied.
  authority.grants.global_scopes.try_emplace("fs");
  // The two scope state stores start empty: the shell fills a slot with a scope's converted
  // form when a command first needs it (an empty slot would read as converted already).
  authority.has_app_manifest = false;

  AppContext context{
      .config = std::move(config),
      .package = std::move(package),
      .project_dir = std::nullopt,
      .extra_bytes = std::nullopt,
      .icon = window_icon(),
      .authority = std::move(authority),
      .assets = std::move(owned_assets),
      .page_scripts = std::nullopt,
  };
  context.project_dir = std::filesystem::path(TESSAFLOW_PROJECT_DIR);
  return context;
}

AppContext context_thread_body(std::unique_ptr<shell::Assets> assets) {
  return build_app_context(std::move(assets));
}

}  // namespace tessaflow
