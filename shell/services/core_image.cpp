// "image": pictures held by number for other commands (window icons and the like).
//   new {rgba: [bytes], width, height} -> rid      from_bytes {bytes: [bytes]} -> rid
//   from_path {path} -> rid                          rgba {rid} -> raw bytes
//   size {rid} -> {width, height}
// Decoding goes through GdkPixbuf; every image is kept as 8-bit RGBA.
#include <limits>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/fs_scope.h"
#include "shell/gobject.h"
#include "shell/services/command_lists.h"
#include "shell/services/core_parts.h"
#include "shell/services/core_support.h"

namespace shell {

namespace {

std::expected<Bytes, std::string> bytes_arg(const Invoke& call, std::string_view key) {
  auto value = call.arg<Json>(key);
  if (!value) return std::unexpected(value.error());
  Bytes out;
  if (value->is_array()) {
    out.reserve(value->size());
    for (const auto& v : *value) {
      if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255) {
        out.clear();
        break;
      }
      out.push_back(static_cast<std::uint8_t>(v.get<std::int64_t>()));
    }
    if (out.size() == value->size()) return out;
  }
  return std::unexpected(invalid_args(call.command, key,
                                      "invalid type: " + describe_found(*value) + ", expected an array of bytes (0 to 255)"));
}

// RGBA rows without padding, from any 8-bit RGB or RGBA pixbuf.
Bytes rgba_of(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  Bytes out(static_cast<std::size_t>(width) * height * 4);
  std::size_t at = 0;
  for (int y = 0; y < height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guint8* p = row + x * channels;
      out[at++] = p[0];
      out[at++] = p[1];
      out[at++] = p[2];
      out[at++] = channels == 4 ? p[3] : 255;
    }
  }
  return out;
}

std::expected<ResourceTable::Id, std::string> keep(ServiceContext& ctx, GdkPixbuf* pixbuf) {
  return ctx.resources().add(std::make_shared<Image>(rgba_of(pixbuf), gdk_pixbuf_get_width(pixbuf),
                                                     gdk_pixbuf_get_height(pixbuf)));
}

std::expected<std::shared_ptr<Image>, std::string> image_arg(const Invoke& call, ServiceContext& ctx) {
  auto rid = call.arg<std::uint64_t>("rid");
  if (!rid) return std::unexpected(rid.error());
  std::shared_ptr<Image> image;
  if (*rid <= std::numeric_limits<ResourceTable::Id>::max()) {
    image = ctx.resources().get_as<Image>(static_cast<ResourceTable::Id>(*rid));
  }
  if (!image) return std::unexpected("resource id " + std::to_string(*rid) + " is not an image");
  return image;
}

bool decodable(GdkPixbuf* pixbuf) {
  return gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
         (gdk_pixbuf_get_n_channels(pixbuf) == 3 || gdk_pixbuf_get_n_channels(pixbuf) == 4);
}

void cmd_new(Invoke call, ServiceContext& ctx) {
  auto rgba = bytes_arg(call, "rgba");
  if (!rgba) return call.responder.reject(rgba.error());
  auto width = call.arg<std::uint64_t>("width");
  if (!width) return call.responder.reject(width.error());
  auto height = call.arg<std::uint64_t>("height");
  if (!height) return call.responder.reject(height.error());
  if (*width == 0 || *height == 0 || *width > 65535 || *height > 65535 || rgba->size() != *width * *height * 4) {
    return call.responder.reject("the image's pixels do not match its size: " + std::to_string(rgba->size()) +
                                 " bytes for " + std::to_string(*width) + " by " + std::to_string(*height));
  }
  auto id = ctx.resources().add(std::make_shared<Image>(std::move(*rgba), static_cast<std::uint32_t>(*width),
                                                        static_cast<std::uint32_t>(*height)));
  if (!id) return call.responder.reject(id.error());
  call.responder.resolve(*id);
}

void cmd_from_bytes(Invoke call, ServiceContext& ctx) {
  auto bytes = bytes_arg(call, "bytes");
  if (!bytes) return call.responder.reject(bytes.error());
  GObjectPtr<GdkPixbufLoader> loader = adopt(gdk_pixbuf_loader_new());
  GError* raw = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), bytes->data(), bytes->size(), &raw);
  ok = gdk_pixbuf_loader_close(loader.get(), ok ? &raw : nullptr) && ok;
  GErrorPtr error(raw);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;  // owned by the loader
  if (pixbuf == nullptr || !decodable(pixbuf)) {
    return call.responder.reject(std::string("failed to decode the image: ") +
                                 (error ? error->message : "unknown format"));
  }
  auto id = keep(ctx, pixbuf);
  if (!id) return call.responder.reject(id.error());
  call.responder.resolve(*id);
}

// Only files the user handed over (the fs service's picks and drops) may be read.
void cmd_from_path(Invoke call, ServiceContext& ctx) {
  auto path = call.arg<std::string>("path");
  if (!path) return call.responder.reject(path.error());
  if (path->empty() || !ctx.fs_scope().is_allowed(*path)) return call.responder.reject("forbidden path: " + *path);
  GError* raw = nullptr;
  GObjectPtr<GdkPixbuf> pixbuf = adopt(gdk_pixbuf_new_from_file(normalize_path(*path).c_str(), &raw));
  GErrorPtr error(raw);
  if (!pixbuf || !decodable(pixbuf.get())) {
    return call.responder.reject("failed to read the image " + *path + ": " + (error ? error->message : "unknown format"));
  }
  auto id = keep(ctx, pixbuf.get());
  if (!id) return call.responder.reject(id.error());
  call.responder.resolve(*id);
}

}  // namespace

Service image_core_service() {
  std::map<std::string_view, CommandFn> handlers{
      {"new", cmd_new},
      {"from_bytes", cmd_from_bytes},
      {"from_path", cmd_from_path},
      {"rgba",
       [](Invoke call, ServiceContext& ctx) {
         auto image = image_arg(call, ctx);
         if (!image) return call.responder.reject(image.error());
         call.responder.resolve_bytes((*image)->rgba());
       }},
      {"size",
       [](Invoke call, ServiceContext& ctx) {
         auto image = image_arg(call, ctx);
         if (!image) return call.responder.reject(image.error());
         call.responder.resolve(Json{{"width", (*image)->width()}, {"height", (*image)->height()}});
       }},
  };
  return Service{"image", "", command_table(commands::image, handlers), {}};
}

}  // namespace shell
