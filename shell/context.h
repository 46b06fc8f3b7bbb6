// The compiled-in application context that the program hands to the shell.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/acl.h"

namespace shell {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release, without the "-"
  std::string build;  // build metadata, without the "+"
  [[nodiscard]] std::string to_string() const;
  bool operator==(const Version&) const = default;
};

// An absolute URL, split into the parts the shell uses.
struct Url {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;  // unset when it is the scheme's default or absent
  std::string path;
  std::string query;     // without "?"; empty when none
  std::string fragment;  // without "#"; empty when none
  // The scheme's default port when none is given (80 for http, 443 for https).
  [[nodiscard]] std::optional<std::uint16_t> port_or_default() const;
  [[nodiscard]] std::string to_string() const;
  // scheme://host[:port]
  [[nodiscard]] std::string origin() const;
  bool operator==(const Url&) const = default;
};

// Parses an absolute URL (http, https and other special schemes as browsers do: lower-cased
// scheme and host, default port dropped, empty path "/").
std::expected<Url, std::string> parse_url(std::string_view text);

// The settings of one window. Defaults are the shell's own.
struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";  // an application page, resolved against the front-end root
  std::string title = "";
  double width = 800;
  double height = 600;
  std::optional<double> x, y;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool focus = true;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool devtools = false;
  bool drag_drop = true;
  bool operator==(const WindowSettings&) const = default;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool operator==(const SecuritySettings&) const = default;
};

struct AppSettings {
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool with_global_bridge = false;
};

struct BundleSettings {
  bool active = false;
  std::vector<std::string> icons;
  std::vector<std::string> resources;
};

struct BuildSettings {
  std::optional<Url> dev_url;
  std::optional<std::filesystem::path> frontend_dist;
};

struct AppConfig {
  AppSettings app;
  BundleSettings bundle;
  std::string identifier;
  BuildSettings build;
  std::optional<std::string> schema;
  std::optional<std::string> product_name;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> version;
  std::map<std::string, nlohmann::json, std::less<>> plugins;
};

struct PackageInfo {
  std::string name;  // product display name
  Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view crate_name;
};

// 256 by 256 RGBA pixels, referenced where they lie.
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The table of front-end files embedded in the program.
class Assets {
 public:
  virtual ~Assets() = default;
  [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
  virtual void for_each(const std::function<void(std::string_view path,
                                                 const std::vector<std::uint8_t>& content)>& fn) const = 0;
  // The hash values of a page's scripts and styles: its own and those for all pages.
  [[nodiscard]] virtual std::vector<std::string_view> page_hashes(std::string_view page) const = 0;
};

// A table with no files in it.
class EmptyAssets final : public Assets {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view) const override { return std::nullopt; }
  void for_each(const std::function<void(std::string_view, const std::vector<std::uint8_t>&)>&) const override {}
  std::vector<std::string_view> page_hashes(std::string_view) const override { return {}; }
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::optional<std::filesystem::path> project_dir;
  std::optional<std::vector<std::uint8_t>> extra_bytes;
  std::optional<Icon> icon;
  GrantAuthority authority;
  std::unique_ptr<Assets> assets;
  std::optional<std::vector<std::string_view>> page_scripts;
};

}  // namespace shell
